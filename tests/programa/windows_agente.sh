#!/usr/bin/env bash
# The Windows program for real, under wine64 with its X11 driver on a virtual
# display of its own and trayer as the notification area, against the
# development server on loopback (on the port the program's built-in server
# names), with its data folder in the wine prefix's C:\ProgramData:
# - the icon docks; the first cycle downloads and verifies the signed core,
#   through Debian's squid asking for Basic with the credentials in
#   HTTPS_PROXY (none of them in the program's output), and writes the cache
#   there; the tray's worker runs the core in the Python runtime beside the
#   program, when the build has one (its request through _requisitar reaches
#   the server, then it waits while a file of the test's is there), and the
#   tray stays; the right button opens the menu, whose last entry, "Sair",
#   ends the process at once with status 0, while that core runs;
# - --config: "Salvar e conectar" writes config.ini with CR LF and the token
#   protected with DPAPI, and the connection test reaches the server with it;
# - --instalar-token, without a display: the token from standard input saved
#   with DPAPI as "Salvar e conectar" saves it, its connection test, and the
#   exit status of each outcome (accepted, refused, out of reach; nothing
#   saved: empty, two lines, a config.ini that cannot be replaced); the
#   console agent then sends the saved token;
# - two agents in one prefix: one collects, the other stands by and takes
#   over when the first ends;
# - --sobre shows the about window; without config.ini the first-run settings
#   window comes up.
source "$(dirname "${BASH_SOURCE[0]}")/comum.bash"
: "${AGENTE_WINE_PREFIXO:?}" "${AGENTE_PORTA:?}"

export WINEPREFIX="$AGENTE_WINE_PREFIXO"
WINE="$AGENTE_FONTE_DIR/cmake/wine-executar.sh"
WINESERVER=/usr/lib/wine/wineserver
dados="$WINEPREFIX/drive_c/ProgramData/VuvizOdudeAgente"
porta="$AGENTE_PORTA"

mkdir -p "$tmp/ctl"
cat > "$tmp/nucleo.py" <<'EOF'
VERSAO = "7.3"

import os
import time

def run_cycle(cfg, _log):
    _requisitar("GET", cfg["servidor"]["url"] + "/api/print/pelo-nucleo")
    _log("núcleo rodando")
    while os.path.exists(r"C:\ProgramData\VuvizOdudeAgente\nucleo-espera"):
        time.sleep(0.2)
    return {"enviados": 1}
EOF
$PY "$AGENTE_FONTE_DIR/tools/servidor_dev.py" --porta "$porta" --tokens tok-windows,tok-novo \
  --cert "$M/servidor.pem" --chave "$M/servidor.key" --minisign-chave "$M/minisign.key" \
  --core "$tmp/nucleo.py" --controle "$tmp/ctl" > "$tmp/servidor.log" 2>&1 &
pids+=($!)
esperar "o servidor não abriu a porta $porta" 100 test -s "$tmp/ctl/porta"

# Squid runs as Debian's proxy account when the test is root: it passes
# through $tmp to its own folder.
chmod 711 "$tmp"
senha_url='p%40ss%3Aw%2541rd'
mkdir "$tmp/squid"
$PY "$AGENTE_FONTE_DIR/tools/squid_teste.py" --controle "$tmp/squid" --esquemas basic --usuario maria \
  --senha 'p@ss:w%41rd' > "$tmp/squid.log" 2>&1 &
pids+=($!)
esperar "o squid não abriu a porta" 100 test -s "$tmp/squid/porta"

source "$AGENTE_FONTE_DIR/tests/apoio/xvfb.bash"
iniciar_xvfb 1024x768x24 "$tmp/xvfb.log" || falhar "o Xvfb não iniciou"
pids+=($XVFB_PID)
export DISPLAY="$XVFB_DISPLAY" AGENTE_WINE_DISPLAY="$XVFB_DISPLAY"
# The prefix's wine server belongs to this display: ended on the way out.
trap '$WINESERVER -k >/dev/null 2>&1 || true; encerrar' EXIT

# The prefix is made by the first program run in it.
"$WINE" cmd /c exit >/dev/null 2>&1 || falhar "o prefixo do wine não pôde ser criado"
mkdir -p "$dados"
rm -rf "${dados:?}"/*
escrever_config() {
  printf '[servidor]\r\nurl = https://127.0.0.1:%s\r\ntoken = tok-windows\r\n\r\n[coleta]\r\nintervalo_min = 60\r\n' \
    "$porta" > "$dados/config.ini"
}
escrever_config

trayer --widthtype pixel --width 120 --heighttype pixel --height 32 > "$tmp/trayer.log" 2>&1 &
pids+=($!)
esperar "o trayer não abriu o painel" 100 xdotool search --name '^panel$'
painel="$(xdotool search --name '^panel$' | head -1)"

# --- The tray agent ----------------------------------------------------------
# The core waits while this file is there: "Sair" comes while it runs.
: > "$dados/nucleo-espera"
HTTPS_PROXY="http://maria:$senha_url@127.0.0.1:$(cat "$tmp/squid/porta")" \
  "$WINE" "$AGENTE_BINARIO_TESTE" > "$tmp/agente.log" 2>&1 &
agente_pid=$!
pids+=($agente_pid)

# Docked: trayer holds the icon window wine's tray makes (class explorer.exe).
icone_no_painel() { xwininfo -id "$painel" -tree | awk '/\("explorer.exe" "explorer.exe"\)/ {print $1; exit}'; }
esperar "o ícone não apareceu no trayer" 900 bash -c "xwininfo -id $painel -tree | grep -q '(\"explorer.exe\" \"explorer.exe\")'"
icone="$(icone_no_painel)"
esperar "o núcleo não foi gravado no cache" 300 test -s "$dados/agente_core_cache.py"
grep -q '"Authorization", "Bearer tok-windows"' "$tmp/ctl/pedidos.jsonl" || falhar "o pedido do núcleo não levou o token"
grep -q '^VERSAO = "7.3"' "$dados/agente_core_cache.py" || falhar "o cache não tem o núcleo servido"
if [ -f "$(dirname "$AGENTE_BINARIO_TESTE")/python311.dll" ]; then
  esperar "o núcleo não rodou no trabalhador da bandeja" 600 grep -q '/api/print/pelo-nucleo' "$tmp/ctl/pedidos.jsonl"
fi
# Squid writes a tunnel's line when it closes.
esperar "o núcleo não veio pelo squid com o usuário maria" 100 \
  awk '$4 == "TCP_TUNNEL/200" && $8 == "maria" {achou = 1} END {exit !achou}' "$tmp/squid/squid/access.log"
sleep 2
kill -0 "$agente_pid" 2>/dev/null || falhar "o agente terminou sozinho"
# The windowed program's log lines go to the account's own log, never to the
# data folder.
log_da_conta=("$WINEPREFIX"/drive_c/users/*/AppData/Local/VuvizOdudeAgente/agente.log)
if grep -q "Bandeja indisponível" "$tmp/agente.log" "${log_da_conta[@]}" 2>/dev/null; then falhar "a bandeja não iniciou"; fi
[ ! -e "$dados/agente.log" ] || falhar "o agente escreveu agente.log na pasta de dados"
for segredo in "$senha_url" 'p@ss' maria; do
  if grep -qF -- "$segredo" "$tmp/agente.log" "${log_da_conta[@]}" 2>/dev/null; then
    falhar "credencial '$segredo' na saída do agente"
  fi
done

# The right button opens the menu (a window of the program's); "Sair", the
# last entry, ends the process at once.
menu_aberto() { xdotool search --onlyvisible --classname lorva-agente >/dev/null 2>&1; }
xdotool mousemove --window "$icone" 5 5 click 3
esperar "o menu não abriu" 100 menu_aberto
sleep 0.5
xdotool key Up Return
for ((i = 0; i < $(prazo_teste 100); i++)); do kill -0 "$agente_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$agente_pid" 2>/dev/null && falhar "Sair não encerrou o processo"
status=0; wait "$agente_pid" || status=$?
[ "$status" -eq 0 ] || falhar "Sair terminou com o status $status"
$WINESERVER -k >/dev/null 2>&1 || true
rm -f "$dados/nucleo-espera"

# --- The settings window: "Salvar e conectar" -----------------------------------
janela() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1; }
ha_janela() { [ -n "$(janela "$1")" ]; }
"$WINE" "$AGENTE_BINARIO_TESTE" --config > "$tmp/config.log" 2>&1 &
pids+=($!)
esperar "a janela de configurações não abriu" 900 ha_janela '^LORVA Print Desktop$'
w="$(janela '^LORVA Print Desktop$')"
# The window driven as a keyboard user drives it: the keyboard given to the
# window, its focus starts in the token field (which shows the saved token),
# the new token typed over it, then Tab to "Salvar e conectar" and the space
# bar. No position inside the window is assumed: its layout follows the fonts.
xdotool windowfocus --sync "$w" 2>/dev/null || true
tem_teclado() { [ "$(xdotool getwindowfocus 2>/dev/null)" = "$w" ]; }
esperar "a janela de configurações não recebeu o teclado" 100 tem_teclado
xdotool key --delay 30 ctrl+a
xdotool type --delay 30 "tok-novo"
xdotool key --delay 30 Tab space
checkin_com_token() { grep '/api/print/checkin' "$tmp/ctl/pedidos.jsonl" | grep -q '"Bearer tok-novo"'; }
esperar "o teste de conexão não chegou ao servidor com o novo token" 300 checkin_com_token
esperar "o servidor não aceitou o novo token" 100 grep -q '"POST /api/print/checkin HTTP/1.1" 200' "$tmp/servidor.log"
grep -q 'lorva-protegido:dpapi:1:' "$dados/config.ini" || falhar "o token não foi gravado protegido"
if grep -q 'tok-novo' "$dados/config.ini"; then falhar "o token foi gravado em claro"; fi
[ "$(grep -c $'\r$' "$dados/config.ini")" -eq "$(wc -l < "$dados/config.ini")" ] || falhar "config.ini sem CR LF"
$WINESERVER -k >/dev/null 2>&1 || true

# --- The token command, without a display ----------------------------------------
# instalar NAME INPUT STATUS MESSAGE SAVED [VAR=VALUE...]: one case, from an
# empty data folder; SAVED is "sim" (a new config.ini, and the flag when the
# status is 0) or "nao" (the data folder as it was).
instalar() {
  local nome="$1" entrada="$2" esperado="$3" mensagem="$4" gravado="$5" status=0
  shift 5
  rm -rf "${dados:?}"/*
  [ "$nome" != "pasta no lugar de config.ini" ] || mkdir -p "$dados/config.ini/x"
  local antes
  antes="$(ls -A "$dados")"
  printf '%b' "$entrada" | env AGENTE_WINE_DISPLAY= "$@" "$WINE" "$AGENTE_BINARIO_TESTE" --instalar-token \
    > "$tmp/instalar.out" 2> "$tmp/instalar.err" || status=$?
  local saida
  saida="$(tr -d '\r' < "$tmp/instalar.out")$(tr -d '\r' < "$tmp/instalar.err")"
  [ "$status" -eq "$esperado" ] || falhar "$nome: status $status ($saida)"
  [[ "$saida" == "$mensagem"* ]] || falhar "$nome: $saida"
  if [ "$gravado" = sim ]; then
    grep -q '^token = lorva-protegido:dpapi:1:' "$dados/config.ini" || falhar "$nome: o token não foi gravado protegido"
    if grep -q 'tok-' "$dados/config.ini"; then falhar "$nome: o token foi gravado em claro"; fi
    [ "$(grep -c $'\r$' "$dados/config.ini")" -eq "$(wc -l < "$dados/config.ini")" ] || falhar "$nome: sem CR LF"
    if [ "$esperado" -eq 0 ]; then [ "$(cat "$dados/coletar.flag")" = 1 ] || falhar "$nome: sem coletar.flag"
    else [ ! -e "$dados/coletar.flag" ] || falhar "$nome: coletar.flag sem conexão aceita"; fi
  else
    [ "$(ls -A "$dados")" = "$antes" ] || falhar "$nome: a pasta de dados mudou: $(ls -A "$dados")"
  fi
}
informe="Informe o token do agente (você recebe da Tavessa Informática)."
instalar "recusado" 'tok-errado\r\n' 2 "Token inválido ou cliente inativo." sim
instalar "fora de alcance" 'tok-windows\n' 2 "Sem conexão com o servidor (" sim AGENTE_SERVIDOR_URL_TESTE=https://127.0.0.1:9
instalar "vazio" '' 1 "$informe" nao
instalar "duas linhas" 'tok-windows\ntok-novo\n' 1 "O token deve vir numa só linha da entrada padrão." nao
# A folder another account put at config.ini is renamed aside, and said so.
instalar "pasta no lugar de config.ini" 'tok-windows\n' 0 \
  "Conectado — Cliente Demo. O que estava no lugar de config.ini não era um arquivo e foi renomeado para config.ini.antigo-" sim
ls -d "$dados"/config.ini.antigo-*/x >/dev/null || falhar "pasta no lugar de config.ini: não foi posta ao lado"
rm -rf "$dados"/config.ini.antigo-*
instalar "aceito" ' tok-windows \n' 0 "Conectado — Cliente Demo." sim
# The console agent (no display, so no tray) reads the saved token back and
# sends it; anew, without the status the tray agent above left.
rm -f "$dados/coletor.estado"
pedidos_antes="$(wc -l < "$tmp/ctl/pedidos.jsonl")"
AGENTE_WINE_DISPLAY= "$WINE" "$AGENTE_BINARIO_TESTE" > "$tmp/console.log" 2>&1 &
pids+=($!)
nucleo_pedido() {
  tail -n +"$((pedidos_antes + 1))" "$tmp/ctl/pedidos.jsonl" | grep '/api/print/agente/script' \
    | grep -q '"Authorization", "Bearer tok-windows"'
}
esperar "o agente não pediu o núcleo com o token gravado" 600 nucleo_pedido
$WINESERVER -k >/dev/null 2>&1 || true

# --- The about window, and the first run ---------------------------------------
"$WINE" "$AGENTE_BINARIO_TESTE" --sobre > "$tmp/sobre.log" 2>&1 &
pids+=($!)
esperar "a janela sobre não abriu" 900 ha_janela '^Sobre / Ajuda$'
$WINESERVER -k >/dev/null 2>&1 || true

rm -f "$dados/config.ini"
"$WINE" "$AGENTE_BINARIO_TESTE" > "$tmp/primeira.log" 2>&1 &
pids+=($!)
esperar "a janela de configurações não abriu na primeira execução" 900 ha_janela '^LORVA Print Desktop$'
[ ! -e "$dados/config.ini" ] || falhar "a primeira execução escreveu config.ini sem ser salva"
$WINESERVER -k >/dev/null 2>&1 || true
escrever_config

# --- Two log-ons, one collector -------------------------------------------------
# Two processes of the program in one prefix (the second as another log-on
# starts it): the first collects, the second stands by; after "Sair" of the
# first the second takes over and answers the flag file.
pedidos_do_core() { grep -c '"caminho": "/api/print/agente/script"' "$tmp/ctl/pedidos.jsonl" || true; }
mais_pedidos_que() { [ "$(pedidos_do_core)" -gt "$1" ]; }
# Anew: no earlier collector's status, no flag left by the settings window.
rm -f "$dados/coletor.estado" "$dados/coletar.flag"
antes="$(pedidos_do_core)"
"$WINE" "$AGENTE_BINARIO_TESTE" > "$tmp/agente1.log" 2>&1 &
primeiro=$!
pids+=($primeiro)
esperar "o primeiro agente não coletou" 900 mais_pedidos_que "$antes"
esperar "o ícone do primeiro agente não apareceu" 300 bash -c "xwininfo -id $painel -tree | grep -q '(\"explorer.exe\" \"explorer.exe\")'"
icone1="$(icone_no_painel)"
coletas="$(pedidos_do_core)"
"$WINE" "$AGENTE_BINARIO_TESTE" > "$tmp/agente2.log" 2>&1 &
segundo=$!
pids+=($segundo)
sleep 8
kill -0 "$segundo" 2>/dev/null || falhar "o segundo agente terminou"
[ "$(pedidos_do_core)" -eq "$coletas" ] || falhar "o segundo agente coletou ao lado do primeiro"
xdotool mousemove --window "$icone1" 5 5 click 3
esperar "o menu do primeiro agente não abriu" 100 menu_aberto
sleep 0.5
xdotool key Up Return
for ((i = 0; i < $(prazo_teste 100); i++)); do kill -0 "$primeiro" 2>/dev/null || break; sleep 0.1; done
kill -0 "$primeiro" 2>/dev/null && falhar "Sair não encerrou o primeiro agente"
# The take-over within a wait step; the next cycle only when asked (the
# interval, 60 minutes, has not passed), and a minute after the first
# agent's cycle at the soonest (the flag's pace).
sleep 4
[ "$(pedidos_do_core)" -eq "$coletas" ] || falhar "o segundo agente coletou ao assumir, antes do intervalo"
printf 1 > "$dados/coletar.flag"
esperar "o segundo agente não assumiu a coleta" 900 mais_pedidos_que "$coletas"
kill -0 "$segundo" 2>/dev/null || falhar "o segundo agente terminou"
echo "ok"
