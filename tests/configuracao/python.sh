#!/usr/bin/env bash
# Configuring picks Debian's interpreter even when another python3 comes
# first on PATH (as a pyenv installation does), and stops with a message that
# names the fix when told to use an interpreter without the SNMP library.
set -euo pipefail
: "${AGENTE_FONTE_DIR:?}" "${AGENTE_MATERIAL_DIR:?}"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
falhar() { echo "FALHA: $*" >&2; for f in "$tmp"/*.log; do echo "--- $f" >&2; cat "$f" >&2; done; exit 1; }

# The other interpreter: the same Python without Debian's site packages, so
# without pysnmp.
mkdir "$tmp/bin"
for nome in python3 python3.11 python; do
  printf '#!/bin/sh\nexec /usr/bin/python3 -S "$@"\n' > "$tmp/bin/$nome"
  chmod +x "$tmp/bin/$nome"
done
! "$tmp/bin/python3" -c "import pysnmp.hlapi" 2>/dev/null || falhar "o outro interpretador importa pysnmp"

chave="$(grep '^RW' "$AGENTE_MATERIAL_DIR/minisign.pub")"
configurar() {  # pasta [-D...]
  local pasta="$1"
  shift
  PATH="$tmp/bin:$PATH" cmake -S "$AGENTE_FONTE_DIR" -B "$tmp/$pasta" -G Ninja -DAGENTE_TESTES=OFF -DAGENTE_GUI=OFF \
    -DAGENTE_CHAVE_PUBLICA="$chave" "$@" > "$tmp/$pasta.log" 2>&1
}

configurar padrao || falhar "sem Python3_EXECUTABLE a configuração falhou"
# The interpreter FindPython settled on (its internal entry is always there).
escolhido="$(sed -n 's/^_Python3_EXECUTABLE:INTERNAL=//p' "$tmp/padrao/CMakeCache.txt")"
[ "$escolhido" = /usr/bin/python3 ] || falhar "escolheu '$escolhido'"

! configurar outro -DPython3_EXECUTABLE="$tmp/bin/python3" || falhar "configurou com um interpretador sem pysnmp"
texto="$(tr -s ' \n' ' ' < "$tmp/outro.log")"
[[ "$texto" == *"cannot import pysnmp.hlapi"* && "$texto" == *"-DPython3_EXECUTABLE=/usr/bin/python3"* ]] \
  || falhar "a mensagem não diz o que fazer"
echo "ok: o interpretador do Debian, ou uma mensagem com a correção"
