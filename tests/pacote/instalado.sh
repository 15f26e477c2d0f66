#!/usr/bin/env bash
# The Debian package, installed: built with the test's key, root and server
# URL, installed with apt-get and the token preseeded in debconf (saved
# protected and tested against the local development server by the postinst,
# then gone from debconf's database), then used by ordinary accounts the way a
# desktop machine's users would: one saves the token through the settings
# window's writer, another runs the installed command in console mode against
# the local development server, an account outside the agent's group is kept
# out. A reinstall without preseeding asks nothing and keeps config.ini. Then
# the validators, remove (the data stays) and purge (nothing stays); apt's
# logs got no token on the way.
# Needs root: it installs a package and makes accounts (CI runs as root on a
# throwaway machine). Nothing is downloaded: the package's dependencies are
# already installed by scripts/deps.
set -euo pipefail

if [ "$(id -u)" -ne 0 ]; then
  echo "PULADO: este teste instala um pacote e cria contas; rode como root (a CI roda)"
  exit 77
fi
# The package and the accounts are the machine's: one run of this test at a
# time, whichever build tree it comes from.
exec 8>/run/lock/lorva-agente-teste-do-pacote.lock
if ! flock -n 8; then
  echo "outro teste do pacote roda nesta máquina; aguardando"
  flock 8
fi
: "${AGENTE_FONTE_DIR:?}" "${AGENTE_MATERIAL_DIR:?}" "${AGENTE_BUILD_DIR:?}" "${AGENTE_GRAVAR_CONFIG:?}"
PY=/usr/bin/python3
M="$AGENTE_MATERIAL_DIR"
TOKEN=tok-pacote
CONTAS=(lorvat-um lorvat-dois lorvat-fora)
export DEBIAN_FRONTEND=noninteractive

tmp="$(mktemp -d)"
# apt without any source: the dependencies must be installed already, and
# nothing is fetched from the network.
mkdir "$tmp/sem-fontes"
APT=(apt-get -q -y -o DPkg::Lock::Timeout=900 -o Dir::Etc::SourceList=/dev/null
     -o Dir::Etc::SourceParts="$tmp/sem-fontes")
# What the accounts run or read lives apart, open to them.
pub="$(mktemp -d)"
chmod 755 "$pub"
pids=()
pacote_instalado_aqui=""
encerrar() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if [ -n "$pacote_instalado_aqui" ]; then "${APT[@]}" purge "$pacote_instalado_aqui" >/dev/null 2>&1 || true; fi
  for c in "${CONTAS[@]}"; do userdel "$c" >/dev/null 2>&1 || true; done
  rm -rf "$tmp" "$pub"
}
trap encerrar EXIT
falhar() { echo "FALHA: $*" >&2; for f in "$tmp"/*.log; do echo "--- $f" >&2; cat "$f" >&2; done; exit 1; }
trap 'falhar "comando falhou na linha $LINENO"' ERR

# Runs a command as an ordinary account, with a clean environment (no
# PROGRAMDATA, no display) and the account's groups.
como() {
  local conta="$1"
  shift
  setpriv --reuid="$conta" --regid="$conta" --init-groups -- \
    env -i PATH=/usr/bin:/bin HOME=/ LANG=C.UTF-8 "$@"
}
dono() { stat -c '%U:%G' "$1"; }

# --- The package, with the test's values ---------------------------------------
porta="$($PY -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
url="https://127.0.0.1:$porta"
construcao="$AGENTE_BUILD_DIR/pacote-teste"
inicio=$SECONDS
BUILD_DIR="$construcao" "$AGENTE_FONTE_DIR/scripts/pacote" \
  -DAGENTE_CHAVE_PUBLICA="$(grep '^RW' "$M/minisign.pub")" -DAGENTE_CA_BUNDLE="$M/ca.pem" \
  -DAGENTE_SERVIDOR_URL="$url" > "$tmp/pacote.log" 2>&1 || falhar "scripts/pacote falhou"
deb="$(tail -1 "$tmp/pacote.log")"
echo "pacote construído em $((SECONDS - inicio)) s: $deb"
# shellcheck source=/dev/null
source "$construcao/packaging/instalacao.env"
cp "$deb" "$pub/"
deb="$pub/$(basename "$deb")"
chmod 644 "$deb"

lintian --fail-on error,warning "$deb" > "$tmp/lintian.log" 2>&1 || falhar "lintian"

# A plain `cmake --install` of the same build puts the same files in place.
DESTDIR="$tmp/instalacao" cmake --install "$construcao" > "$tmp/cmake-install.log" 2>&1 || falhar "cmake --install"
diff <(cd "$tmp/instalacao" && find . ! -type d | sort) \
     <(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort) > "$tmp/diferenca.log" \
  || falhar "o pacote e cmake --install não instalam os mesmos arquivos"

if dpkg-query -W -f='${Status}' "$AGENTE_PACOTE" 2>/dev/null | grep -q 'ok installed\|config-files'; then
  falhar "$AGENTE_PACOTE já está instalado nesta máquina; remova-o (apt-get purge $AGENTE_PACOTE) antes do teste"
fi
for c in "${CONTAS[@]}"; do userdel "$c" >/dev/null 2>&1 || true; done

cat > "$tmp/nucleo.py" <<EOF
VERSAO = "pacote-1"

def run_cycle(cfg, _log):
    _log("núcleo do pacote: token " + ("certo" if cfg["servidor"]["token"] == "$TOKEN" else "errado"))
    return {"enviados": 1, "intervalo_min": -1}  # negative: the console loop ends
EOF
mkdir -p "$tmp/servidor"
$PY "$AGENTE_FONTE_DIR/tools/servidor_dev.py" --porta "$porta" \
  --cert "$M/servidor.pem" --chave "$M/servidor.key" --minisign-chave "$M/minisign.key" \
  --core "$tmp/nucleo.py" --tokens "$TOKEN" --controle "$tmp/servidor" > "$tmp/servidor.log" 2>&1 &
pids+=($!)
until grep -q "^porta " "$tmp/servidor.log"; do
  kill -0 "${pids[-1]}" 2>/dev/null || falhar "o servidor não iniciou"
  sleep 0.1
done

# apt's own logs, which the group adm may read: what this test adds to them
# must hold no token (debconf's traces would put the answer there).
eval "$(apt-config shell LOG_TERMINAL Dir::Log::Terminal/f LOG_HISTORICO Dir::Log::History/f)"
logs_apt=("$LOG_TERMINAL" "$LOG_HISTORICO" /var/log/dpkg.log)
declare -A inicio_do_log
for f in "${logs_apt[@]}"; do inicio_do_log[$f]="$(stat -c %s "$f" 2>/dev/null || echo 0)"; done
acrescido_ao_log() { tail -c +"$(( ${inicio_do_log[$1]} + 1 ))" "$1" 2>/dev/null || true; }

# Whether the configuration script asked the token's question. The answer is
# preseeded unseen and debconf's non-interactive front end marks a question
# it was given as seen (DEBCONF_NONINTERACTIVE_SEEN): seen afterwards means
# asked. No debug trace: debconf's would hold the answer.
export DEBCONF_NONINTERACTIVE_SEEN=true
pergunta_vista() { echo "fget $AGENTE_PACOTE/token seen" | debconf-communicate "$AGENTE_PACOTE" | grep -qx '0 true'; }

# The token preseeded, as a non-interactive deployment gives it.
echo "$AGENTE_PACOTE $AGENTE_PACOTE/token password $TOKEN" | debconf-set-selections --unseen
! pergunta_vista || falhar "a pergunta do token já estava vista antes da instalação"
pacote_instalado_aqui="$AGENTE_PACOTE"
"${APT[@]}" install "$deb" > "$tmp/apt-install.log" 2>&1 \
  || falhar "apt-get install (faltam dependências? rode scripts/deps)"
dpkg -L "$AGENTE_PACOTE" > "$tmp/arquivos.txt"

# --- The preseeded token ---------------------------------------------------------
config="$AGENTE_PASTA_DADOS/config.ini"
pergunta_vista || falhar "a pergunta do token não foi feita"
grep -q "^token = lorva-protegido:1:" "$config" || falhar "o token preconfigurado não foi gravado protegido"
! grep -q "$TOKEN" "$config" || falhar "o token está em claro no config.ini"
[ "$(dono "$config")" = "root:$AGENTE_GRUPO" ] || falhar "config.ini de $(dono "$config")"
[ "$(cat "$AGENTE_PASTA_DADOS/coletar.flag")" = 1 ] || falhar "sem coletar.flag depois da conexão aceita"
grep '/api/print/checkin' "$tmp/servidor/pedidos.jsonl" | grep -q "\"Bearer $TOKEN\"" \
  || falhar "o postinst não testou o token com o servidor"
! grep -rqF "$TOKEN" /var/cache/debconf/ || falhar "o token ficou no banco do debconf: $(grep -rlF "$TOKEN" /var/cache/debconf/)"
! debconf-show "$AGENTE_PACOTE" 2>&1 | grep -qF "$TOKEN" || falhar "debconf-show mostra o token"

# --- What the package put in place -----------------------------------------
[ "$(command -v lorva-agente)" = /usr/bin/lorva-agente ] || falhar "lorva-agente não está no PATH"
[ -x "$AGENTE_PROGRAMA_INSTALADO" ] || falhar "sem $AGENTE_PROGRAMA_INSTALADO"
[ "$(stat -c '%U:%G %a' "$AGENTE_PASTA_DADOS")" = "root:$AGENTE_GRUPO 2770" ] \
  || falhar "pasta de dados: $(stat -c '%U:%G %a' "$AGENTE_PASTA_DADOS")"
IFS=: read -r _ _ uid _ _ _ shell < <(getent passwd "$AGENTE_USUARIO")
[ "$uid" -lt 1000 ] && [ "$shell" = /usr/sbin/nologin ] || falhar "conta do serviço: uid $uid, shell $shell"

for entrada in "$AGENTE_DIR_AUTOSTART/$AGENTE_PACOTE.desktop" \
               /usr/share/applications/"$AGENTE_PACOTE"-config.desktop \
               /usr/share/applications/"$AGENTE_PACOTE"-sobre.desktop; do
  desktop-file-validate "$entrada" > "$tmp/desktop.log" 2>&1 || falhar "desktop-file-validate $entrada"
  [ ! -s "$tmp/desktop.log" ] || falhar "desktop-file-validate $entrada avisou"
done
grep -qx "Exec=$AGENTE_PACOTE --config" /usr/share/applications/"$AGENTE_PACOTE"-config.desktop || falhar "entrada --config"
grep -qx "Exec=$AGENTE_PACOTE --sobre" /usr/share/applications/"$AGENTE_PACOTE"-sobre.desktop || falhar "entrada --sobre"

unidade="$AGENTE_DIR_UNIDADES/$AGENTE_PACOTE.service"
# The unit's Documentation= is checked too, unless this machine keeps no manuals.
manual=()
man -w lorva-agente >/dev/null 2>&1 || manual=(--man=no)
systemd-analyze verify "${manual[@]}" "$unidade" > "$tmp/systemd-analyze.log" 2>&1 || falhar "systemd-analyze verify"
grep -q "^ReadWritePaths=$AGENTE_PROGRAMDATA$" "$unidade" || falhar "a unidade não pode escrever a pasta de dados"
exposicao="$(systemd-analyze security --offline=true "$unidade" 2>/dev/null \
  | sed -n 's/.*Overall exposure level for .*: \([0-9.]*\).*/\1/p')"
awk -v e="$exposicao" 'BEGIN { exit !(e != "" && e + 0 <= 2.0) }' || falhar "exposição da unidade: ${exposicao:-?} (no máximo 2.0)"

$PY - <<'EOF' || falhar "ícones"
import struct
for lado in (16, 22, 24, 32, 48, 64, 128, 256):
    with open("/usr/share/icons/hicolor/%dx%d/apps/lorva-agente.png" % (lado, lado), "rb") as f:
        cabeca = f.read(24)
    assert cabeca[:8] == b"\x89PNG\r\n\x1a\n", lado
    assert struct.unpack(">II", cabeca[16:24]) == (lado, lado), lado
EOF

# --- Ordinary accounts -----------------------------------------------------------
for c in "${CONTAS[@]}"; do useradd --no-create-home --user-group --shell /usr/sbin/nologin "$c"; done
usermod -a -G "$AGENTE_GRUPO" lorvat-um
usermod -a -G "$AGENTE_GRUPO" lorvat-dois

# The saved file reads back: the service's account, as the unit runs it,
# hands the token to the core.
status=0
setpriv --reuid="$AGENTE_USUARIO" --regid="$AGENTE_GRUPO" --init-groups -- \
  env -i PATH=/usr/bin:/bin PROGRAMDATA="$AGENTE_PROGRAMDATA" "$AGENTE_PROGRAMA_INSTALADO" \
  > "$tmp/servico-preconfigurado.log" 2>&1 || status=$?
[ "$status" -eq 0 ] && grep -q "núcleo do pacote: token certo" "$tmp/servico-preconfigurado.log" \
  || falhar "o token preconfigurado não chegou ao núcleo: $status"
rm -f "$AGENTE_PASTA_DADOS/$AGENTE_NOME_CACHE" "$AGENTE_PASTA_DADOS/coletar.flag"

# One account saves the token through the settings window's writer.
cp "$AGENTE_GRAVAR_CONFIG" "$pub/gravar_config"
chmod 755 "$pub/gravar_config"
gravado="$(echo "$TOKEN" | como lorvat-um PROGRAMDATA="$AGENTE_PROGRAMDATA" "$pub/gravar_config" "$url")" \
  || falhar "gravar_config"
[ "$gravado" = "$config" ] || falhar "config.ini gravado em $gravado"
[ "$(dono "$config")" = "lorvat-um:$AGENTE_GRUPO" ] || falhar "config.ini de $(dono "$config")"
! grep -q "$TOKEN" "$config" || falhar "o token está em claro no config.ini"

# An account outside the group can neither read the settings nor run the agent.
! como lorvat-fora cat "$config" >/dev/null 2>&1 || falhar "uma conta de fora leu o config.ini"
status=0
como lorvat-fora lorva-agente > "$tmp/fora.log" 2>&1 || status=$?
[ "$status" -eq 1 ] && grep -q "adduser lorvat-fora $AGENTE_GRUPO" "$tmp/fora.log" \
  || falhar "a conta de fora: status $status"
# Started from the desktop (standard error read by nobody), the same message
# comes in a window, and the command ends once it is closed; on a terminal,
# no window.
source "$AGENTE_FONTE_DIR/tests/apoio/xvfb.bash"
iniciar_xvfb 800x600x24 "$tmp/xvfb.log" || falhar "o Xvfb não iniciou"
pids+=($XVFB_PID)
tela="$XVFB_DISPLAY"
caixa() { DISPLAY="$tela" xdotool search --onlyvisible --name '^LORVA Print Desktop$' 2>/dev/null | head -1; }
como lorvat-fora DISPLAY="$tela" lorva-agente > /dev/null 2> "$tmp/fora-desktop.log" &
fora_pid=$!
pids+=($fora_pid)
for ((i = 0; i < $(prazo_teste 200); i++)); do [ -n "$(caixa)" ] && break; sleep 0.1; done
[ -n "$(caixa)" ] || falhar "a conta de fora, pelo desktop: a mensagem não apareceu numa janela"
sleep 0.5
DISPLAY="$tela" xdotool windowfocus --sync "$(caixa)" key Return
status=0
for ((i = 0; i < $(prazo_teste 100); i++)); do kill -0 "$fora_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$fora_pid" 2>/dev/null && falhar "a conta de fora, pelo desktop: a janela fechada não encerrou o comando"
wait "$fora_pid" || status=$?
[ "$status" -eq 1 ] && grep -q "adduser lorvat-fora $AGENTE_GRUPO" "$tmp/fora-desktop.log" \
  || falhar "a conta de fora, pelo desktop: status $status"
status=0
como lorvat-fora DISPLAY="$tela" timeout "$(prazo_teste 60)" script -qec lorva-agente /dev/null > "$tmp/fora-terminal.log" 2>&1 || status=$?
[ "$status" -eq 1 ] && grep -q "adduser lorvat-fora $AGENTE_GRUPO" "$tmp/fora-terminal.log" \
  || falhar "a conta de fora, num terminal: status $status"

# Another account runs the installed command: the data folder is the
# package's, the token is the one the first account saved.
rodar() {  # conta log
  local status=0
  como "$1" lorva-agente > "$tmp/$2" 2>&1 || status=$?
  [ "$status" -eq 0 ] || falhar "lorva-agente como $1 terminou com $status"
  grep -q "núcleo atualizado do servidor (vpacote-1)" "$tmp/$2" || falhar "$1 não baixou o núcleo"
  grep -q "núcleo do pacote: token certo" "$tmp/$2" || falhar "o núcleo de $1 não recebeu o token"
  [ "$(dono "$AGENTE_PASTA_DADOS/$AGENTE_NOME_CACHE")" = "$1:$AGENTE_GRUPO" ] || falhar "cache não gravado por $1"
}
rodar lorvat-dois agente-dois.log
grep -q "\"Bearer $TOKEN\"" "$tmp/servidor/pedidos.jsonl" || falhar "o servidor não recebeu o token"
pasta_programa="$(dirname "$AGENTE_PROGRAMA_INSTALADO")"
[ -z "$(comm -23 <(ls -A "$pasta_programa" | sort) <(dpkg -L "$AGENTE_PACOTE" | sed -n "s|^$pasta_programa/||p" | sort))" ] \
  || falhar "o agente escreveu ao lado do executável"
# The first account replaces the cache the second one wrote.
rodar lorvat-um agente-um.log

# --- What one account of the group puts in the data folder for another ---------
# lorvat-um puts at the names of the data folder a link to a file of
# lorvat-dois's, a dangling link into lorvat-dois's folder, or a folder (a hard
# link to another's file the kernel refuses already): lorvat-dois's agent and
# settings writer never reach the file outside nor create anything there, say
# why in one line, and go on.
casa_dois="$pub/dois"
mkdir "$casa_dois"
echo "de lorvat-dois" > "$casa_dois/notas"
chown -R lorvat-dois "$casa_dois"
chmod 700 "$casa_dois"
chmod 600 "$casa_dois/notas"
fora_intacto() {
  [ "$(cat "$casa_dois/notas")" = "de lorvat-dois" ] && [ "$(ls -A "$casa_dois")" = notas ] \
    || falhar "$1: o arquivo de lorvat-dois mudou ou algo foi criado na pasta dele"
}
cache="$AGENTE_PASTA_DADOS/$AGENTE_NOME_CACHE"
# config.ini a link to lorvat-dois's file: the start-up says so, the cycle
# goes on with empty settings (until the wait, where SIGTERM ends it).
como lorvat-um ln -sf "$casa_dois/notas" "$config.novo"
como lorvat-um mv -f "$config.novo" "$config"
# A plain command in the background (not through como): $! is the agent.
setpriv --reuid=lorvat-dois --regid=lorvat-dois --init-groups -- \
  env -i PATH=/usr/bin:/bin HOME=/ LANG=C.UTF-8 lorva-agente > "$tmp/hostil-config.log" 2>&1 &
hostil=$!
pids+=($hostil)
for ((i = 0; i < $(prazo_teste 200); i++)); do grep -q "Aguardando" "$tmp/hostil-config.log" && break; sleep 0.1; done
kill -TERM "$hostil"
status=0; wait "$hostil" || status=$?
[ "$status" -eq 143 ] || falhar "config.ini link: status $status"
grep -q "config.ini não pode ser lido (não foi possível abrir $config: é um link)" "$tmp/hostil-config.log" \
  || falhar "config.ini link: o agente não disse por quê"
! grep -q "de lorvat-dois" "$tmp/hostil-config.log" || falhar "config.ini link: o agente leu o arquivo de lorvat-dois"
fora_intacto "config.ini link"
# The next runs start anew: without the status this agent left, whose
# interval would put their first cycle off by an hour.
rm -f "$AGENTE_PASTA_DADOS/$AGENTE_NOME_ESTADO"
# The settings writer replaces the link itself.
echo "$TOKEN" | como lorvat-dois PROGRAMDATA="$AGENTE_PROGRAMDATA" "$pub/gravar_config" "$url" > /dev/null \
  || falhar "gravar_config sobre o link"
[ -f "$config" ] && [ ! -L "$config" ] || falhar "config.ini continua um link"
fora_intacto "gravar_config sobre o link"
# The cache: a link (to the file, or dangling) is replaced by the new cache;
# a folder cannot be replaced, and the downloaded core runs all the same.
for forma in link quebrado pasta; do
  rm -rf "$cache"
  case "$forma" in
    link) como lorvat-um ln -s "$casa_dois/notas" "$cache" ;;
    quebrado) como lorvat-um ln -s "$casa_dois/novo" "$cache" ;;
    pasta) como lorvat-um mkdir "$cache" ;;
  esac
  if [ "$forma" = pasta ]; then
    status=0
    como lorvat-dois lorva-agente > "$tmp/hostil-cache.log" 2>&1 || status=$?
    [ "$status" -eq 0 ] && grep -q "núcleo do pacote: token certo" "$tmp/hostil-cache.log" \
      && grep -q "núcleo recebido do servidor (vpacote-1), mas o cache não foi gravado (" "$tmp/hostil-cache.log" \
      || falhar "cache pasta: status $status"
    [ -d "$cache" ] || falhar "cache pasta: a pasta sumiu"
  else
    rodar lorvat-dois "hostil-cache-$forma.log"
    [ -f "$cache" ] && [ ! -L "$cache" ] || falhar "cache $forma: continua um link"
  fi
  fora_intacto "cache $forma"
done
rm -rf "$cache"
rodar lorvat-um agente-um-de-novo.log

# The service's account, as the unit runs it.
status=0
setpriv --reuid="$AGENTE_USUARIO" --regid="$AGENTE_GRUPO" --init-groups -- \
  env -i PATH=/usr/bin:/bin PROGRAMDATA="$AGENTE_PROGRAMDATA" "$AGENTE_PROGRAMA_INSTALADO" \
  > "$tmp/servico.log" 2>&1 || status=$?
[ "$status" -eq 0 ] && grep -q "núcleo do pacote: token certo" "$tmp/servico.log" || falhar "conta do serviço: $status"

# --- A reinstall without preseeding: no question, config.ini kept ----------------
antes="$(sha256sum "$config")"
echo "fset $AGENTE_PACOTE/token seen false" | debconf-communicate "$AGENTE_PACOTE" > /dev/null
"${APT[@]}" install --reinstall "$deb" > "$tmp/apt-reinstall.log" 2>&1 \
  || falhar "apt-get install --reinstall"
! pergunta_vista || falhar "a reinstalação perguntou o token"
[ "$(sha256sum "$config")" = "$antes" ] || falhar "a reinstalação mudou o config.ini"

# --- Remove keeps the data, purge leaves nothing --------------------------------
"${APT[@]}" remove "$AGENTE_PACOTE" > "$tmp/apt-remove.log" 2>&1 || falhar "apt-get remove"
[ ! -e /usr/bin/lorva-agente ] || falhar "remove deixou o comando"
[ -f "$config" ] && [ -f "$AGENTE_PASTA_DADOS/$AGENTE_NOME_CACHE" ] || falhar "remove apagou os dados"

"${APT[@]}" purge "$AGENTE_PACOTE" > "$tmp/apt-purge.log" 2>&1 || falhar "apt-get purge"
pacote_instalado_aqui=""
[ ! -e "$AGENTE_PROGRAMDATA" ] || falhar "purge deixou $AGENTE_PROGRAMDATA"
! dpkg-query -W "$AGENTE_PACOTE" >/dev/null 2>&1 || falhar "o dpkg ainda conhece o pacote"
acrescido_ao_log "$LOG_TERMINAL" | grep -q "$AGENTE_PACOTE" \
  || falhar "o log de terminal do apt ($LOG_TERMINAL) não registrou a instalação"
for f in "${logs_apt[@]}"; do
  ! acrescido_ao_log "$f" | grep -qF "$TOKEN" || falhar "o token ficou no log $f"
done
! getent passwd "$AGENTE_USUARIO" >/dev/null || falhar "purge deixou a conta $AGENTE_USUARIO"
! getent group "$AGENTE_GRUPO" >/dev/null || falhar "purge deixou o grupo $AGENTE_GRUPO"
while read -r caminho; do
  # Folders shared with other packages stay; files and the package's own folders go.
  if [ -e "$caminho" ] && { [ ! -d "$caminho" ] || [[ "$caminho" == *"$AGENTE_PACOTE"* ]]; }; then
    falhar "purge deixou $caminho"
  fi
done < "$tmp/arquivos.txt"

echo "ok: pacote instalado, usado por duas contas, removido e expurgado"
