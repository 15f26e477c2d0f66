#!/usr/bin/env bash
# Install prefixes: one with a space or a character a shell, a systemd unit or
# a desktop entry treats specially is refused when configuring, with a message
# that says why; an unusual but plain one gives maintainer scripts that,
# run with stand-in commands, touch exactly the package's paths, each as one
# argument.
set -euo pipefail
: "${AGENTE_FONTE_DIR:?}" "${AGENTE_MATERIAL_DIR:?}"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
falhar() { echo "FALHA: $*" >&2; for f in "$tmp"/*.log; do echo "--- $f" >&2; cat "$f" >&2; done; exit 1; }

chave="$(grep '^RW' "$AGENTE_MATERIAL_DIR/minisign.pub")"
configurar() {  # pasta prefixo
  cmake -S "$AGENTE_FONTE_DIR" -B "$tmp/$1" -G Ninja -DAGENTE_TESTES=OFF -DAGENTE_GUI=OFF -DAGENTE_INTERPRETADOR=OFF \
    -DAGENTE_CHAVE_PUBLICA="$chave" -DCMAKE_INSTALL_PREFIX="$2" > "$tmp/$1.log" 2>&1
}

n=0
for prefixo in "/opt/pre fixo" '/opt/pre$fixo' '/opt/pre;fixo' '/opt/pre`x`' "/opt/pre'fixo" '/opt/pre"fixo' \
               '/opt/pre%fixo'; do
  n=$((n + 1))
  ! configurar recusado$n "$prefixo" || falhar "configurou com o prefixo $prefixo"
  texto="$(tr -s ' \n' ' ' < "$tmp/recusado$n.log")"
  [[ "$texto" == *"has a character the installed scripts and unit cannot carry"* ]] \
    || falhar "o prefixo $prefixo foi recusado sem a mensagem"
  rm -rf "$tmp/recusado$n" "$tmp/recusado$n.log"
done

# A plain prefix: the maintainer scripts, with every command they call
# replaced by one that records its arguments, one per line.
prefixo=/opt/lorva+agente_2.0
configurar aceito "$prefixo" || falhar "não configurou com o prefixo $prefixo"
# shellcheck source=/dev/null
source "$tmp/aceito/packaging/instalacao.env"
[[ "$AGENTE_PROGRAMA_INSTALADO" == "$prefixo/"* ]] || falhar "o programa fora do prefixo: $AGENTE_PROGRAMA_INSTALADO"
mkdir "$tmp/bin"
for comando in rm userdel groupdel getent addgroup adduser install systemctl deb-systemd-helper deb-systemd-invoke; do
  printf '#!/bin/sh\nprintf "%%s\\n" "%s" "$@" "--" >> "%s/chamadas.txt"\n' "$comando" "$tmp" > "$tmp/bin/$comando"
  chmod +x "$tmp/bin/$comando"
done
# debconf, which the scripts load, with a database of its own and no questions.
cat > "$tmp/debconf.conf" <<EOF
Config: configdb
Templates: templatedb

Name: configdb
Driver: File
Filename: $tmp/debconf-config.dat

Name: templatedb
Driver: File
Filename: $tmp/debconf-templates.dat
EOF
export DEBCONF_SYSTEMRC="$tmp/debconf.conf" DEBIAN_FRONTEND=noninteractive
PATH="$tmp/bin:/usr/bin:/bin" sh "$tmp/aceito/packaging/postrm" purge || falhar "postrm purge falhou"
grep -qx -- "$AGENTE_PROGRAMDATA" "$tmp/chamadas.txt" || falhar "postrm purge não removeu a pasta de dados: $(cat "$tmp/chamadas.txt" 2>&1)"
awk '$0 == "rm" {getline; getline a; getline b; print a; print b}' "$tmp/chamadas.txt" > "$tmp/rm.txt"
[ "$(cat "$tmp/rm.txt")" = "$AGENTE_PROGRAMDATA
--" ] || falhar "postrm purge removeu mais que a pasta de dados: $(cat "$tmp/chamadas.txt")"
: > "$tmp/chamadas.txt"
PATH="$tmp/bin:/usr/bin:/bin" sh "$tmp/aceito/packaging/postinst" configure || falhar "postinst configure falhou"
grep -qx -- "$AGENTE_PASTA_DADOS" "$tmp/chamadas.txt" \
  || falhar "postinst configure não criou a pasta de dados: $(cat "$tmp/chamadas.txt")"
grep -qxF "ExecStart=$AGENTE_PROGRAMA_INSTALADO" "$tmp/aceito/packaging/lorva-agente.service" \
  || falhar "ExecStart da unidade"
grep -qF "\"$AGENTE_PROGRAMA_INSTALADO\"" "$tmp/aceito/packaging/lorva-agente" || falhar "o lançador"
echo "ok: prefixos com espaço ou caracteres especiais recusados; um prefixo simples nos scripts como um só argumento"
