#!/usr/bin/env bash
# The tray mode for real, on a virtual X display with trayer as the tray host:
# the icon docks, the first cycle runs against the local test server, a left
# click opens nothing, the menu's "Coletar agora" starts a cycle at once and
# "Sair" ends the process with status 0 while a long cycle runs. Then, with no
# tray host (and with no display at all), the agent prints the fallback line
# and runs its cycles in console mode; a tray that appears later takes the
# agent over. A core asking the interpreter to end in tray mode ends the
# process with its status.
source "$(dirname "${BASH_SOURCE[0]}")/comum.bash"
ciclos() { ls "$tmp/marcas" | wc -l; }
ha_ciclos() { [ "$(ciclos)" -ge "$1" ]; }
pedidos_do_core() { grep -c '"GET", "caminho": "/api/print/agente/script"' "$tmp/ctl/pedidos.jsonl" 2>/dev/null || true; }

# The core: one mark per cycle; the cycle numbered BANDEJA_CICLO_LONGO lasts
# long; with BANDEJA_SAIDA it asks the interpreter to end with that status.
mkdir -p "$tmp/ctl" "$tmp/marcas" "$tmp/dados/VuvizOdudeAgente"
cat > "$tmp/nucleo.py" <<'EOF'
import os, time
VERSAO = "9.1"

def run_cycle(cfg, _log):
    pasta = os.environ["BANDEJA_MARCAS"]
    n = len(os.listdir(pasta)) + 1
    open(os.path.join(pasta, "ciclo%d" % n), "w").close()
    _log("ciclo %d do núcleo de teste" % n)
    if os.environ.get("BANDEJA_SAIDA"):
        raise SystemExit(int(os.environ["BANDEJA_SAIDA"]))
    if n == int(os.environ.get("BANDEJA_CICLO_LONGO", "0")):
        time.sleep(300)
    return {"enviados": n}
EOF

$PY "$AGENTE_FONTE_DIR/tools/servidor_dev.py" --porta 0 \
  --cert "$M/servidor.pem" --chave "$M/servidor.key" --minisign-chave "$M/minisign.key" \
  --core "$tmp/nucleo.py" --controle "$tmp/ctl" > "$tmp/servidor.log" 2>&1 &
pids+=($!)
esperar "o servidor não abriu a porta" 100 test -s "$tmp/ctl/porta"
porta="$(cat "$tmp/ctl/porta")"

escrever_config() {
  cat > "$tmp/dados/VuvizOdudeAgente/config.ini" <<EOF
[servidor]
url = https://127.0.0.1:$porta
token = tok-bandeja

[coleta]
intervalo_min = $1
EOF
}

# A display of our own (Xvfb picks a free number).
source "$AGENTE_FONTE_DIR/tests/apoio/xvfb.bash"
iniciar_xvfb 800x600x24 "$tmp/xvfb.log" || falhar "o Xvfb não iniciou"
pids+=($XVFB_PID)
export DISPLAY="$XVFB_DISPLAY"

# The agent as a user would start it, without a D-Bus session (the icon then
# docks through the X tray protocol). Arguments: more of env's (-u first).
# Started with "&", the function runs in a subshell of its own: exec there, so
# that $! is the agent itself and signals sent to it reach the agent.
agente() {
  local exec_=""
  (( BASH_SUBSHELL > 0 )) && exec_=exec
  $exec_ env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u DBUS_SESSION_BUS_ADDRESS \
    -u http_proxy -u https_proxy -u HTTP_PROXY -u HTTPS_PROXY \
    "$@" PROGRAMDATA="$tmp/dados" BANDEJA_MARCAS="$tmp/marcas" "$AGENTE_BINARIO_TESTE"
}
janelas_do_agente() { xdotool search --onlyvisible --classname lorva-agente 2>/dev/null | sort; }
# A case starts anew: no marks, and no status of an earlier collector, whose
# interval would put off the first cycle.
novo_inicio() { rm -f "$tmp/marcas"/* "$tmp/dados/VuvizOdudeAgente/coletor.estado"; }

# --- Tray mode -------------------------------------------------------------------
escrever_config 60
trayer --widthtype pixel --width 120 --heighttype pixel --height 32 > "$tmp/trayer.log" 2>&1 &
trayer_pid=$!
pids+=($trayer_pid)
# The panel gets its class before its name: wait for the name it is found by.
esperar "o trayer não abriu o painel" 100 xdotool search --name '^panel$'
painel="$(xdotool search --name '^panel$' | head -1)"

agente BANDEJA_CICLO_LONGO=2 > "$tmp/agente.log" 2>&1 &
agente_pid=$!
pids+=($agente_pid)

esperar "o ícone não apareceu no trayer" 200 bash -c "xwininfo -id $painel -tree | grep -q '(\"lorva-agente\" \"lorva-agente\")'"
icone="$(xwininfo -id "$painel" -tree | awk '/\("lorva-agente" "lorva-agente"\)/ {print $1; exit}')"
esperar "o primeiro ciclo não rodou" 300 ha_ciclos 1
[ "$(pedidos_do_core)" -ge 1 ] || falhar "o agente não pediu o núcleo ao servidor"
grep -q '"Authorization", "Bearer tok-bandeja"' "$tmp/ctl/pedidos.jsonl" || falhar "o pedido do núcleo não levou o token"

# A left click runs no entry and opens no menu.
antes="$(janelas_do_agente)"
xdotool mousemove --window "$icone" 5 5 click 1
sleep 1
[ "$(janelas_do_agente)" = "$antes" ] || falhar "o clique esquerdo abriu uma janela"
[ "$(ciclos)" -eq 1 ] || falhar "o clique esquerdo iniciou um ciclo"

# The right button opens the menu; "Coletar agora" (the first enabled entry)
# starts the next cycle at once instead of an hour later.
abrir_menu() {
  xdotool mousemove --window "$icone" 5 5 click 3
  esperar "o menu não abriu" 50 bash -c "[ \"\$(xdotool search --onlyvisible --classname lorva-agente | sort)\" != \"$antes\" ]"
  sleep 0.5  # the menu takes the keyboard once it is mapped
}
abrir_menu
xdotool key Down Return
esperar "Coletar agora não iniciou um ciclo" 100 ha_ciclos 2

# "Sair" (the last entry) during that long cycle ends the process at once, with 0.
abrir_menu
xdotool key Up Return
for ((i = 0; i < $(prazo_teste 100); i++)); do kill -0 "$agente_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$agente_pid" 2>/dev/null && falhar "Sair não encerrou o processo"
status=0; wait "$agente_pid" || status=$?
[ "$status" -eq 0 ] || falhar "Sair terminou com o status $status"
[ "$(ciclos)" -eq 2 ] || falhar "ciclos a mais depois de Sair"
! grep -q "Bandeja indisponível" "$tmp/agente.log" || falhar "a bandeja caiu para o modo console"

# A core that asks the interpreter to end: the icon goes away and the process
# ends with the core's status.
novo_inicio
status=0
agente BANDEJA_SAIDA=5 > "$tmp/agente.log" 2>&1 || status=$?
[ "$status" -eq 5 ] || falhar "SystemExit(5) do núcleo terminou com o status $status"
[ "$(ciclos)" -eq 1 ] || falhar "SystemExit: esperado um ciclo, houve $(ciclos)"
! xwininfo -id "$painel" -tree | grep -q '"lorva-agente"' || falhar "o ícone ficou no trayer"

# Ctrl-C or SIGTERM to the tray agent, here during a long cycle: the process
# ends at once with 128 + the signal.
for caso in TERM:143 INT:130; do
  sinal="${caso%%:*}" esperado="${caso##*:}"
  novo_inicio
  agente BANDEJA_CICLO_LONGO=1 > "$tmp/agente.log" 2>&1 &
  agente_pid=$!
  pids+=($agente_pid)
  esperar "SIG$sinal: o ícone não apareceu" 200 bash -c "xwininfo -id $painel -tree | grep -q '(\"lorva-agente\" \"lorva-agente\")'"
  esperar "SIG$sinal: o ciclo não começou" 300 ha_ciclos 1
  kill -s "$sinal" "$agente_pid"
  for ((i = 0; i < $(prazo_teste 50); i++)); do kill -0 "$agente_pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$agente_pid" 2>/dev/null && falhar "SIG$sinal não encerrou o agente da bandeja"
  status=0; wait "$agente_pid" || status=$?
  [ "$status" -eq "$esperado" ] || falhar "SIG$sinal terminou com o status $status"
  esperar "SIG$sinal: o ícone ficou no trayer" 100 bash -c "! xwininfo -id $painel -tree | grep -q '\"lorva-agente\"'"
done

# A window process ends on SIGTERM too.
env PROGRAMDATA="$tmp/dados" "$AGENTE_BINARIO_TESTE" --sobre > "$tmp/sobre.log" 2>&1 &
sobre_pid=$!
pids+=($sobre_pid)
esperar "a janela Sobre não abriu" 100 xdotool search --onlyvisible --name '^Sobre / Ajuda$'
kill -TERM "$sobre_pid"
status=0; wait "$sobre_pid" || status=$?
[ "$status" -eq 143 ] || falhar "SIGTERM na janela Sobre terminou com o status $status"

# --- No tray host: console mode ----------------------------------------------------
kill "$trayer_pid"
esperar "o trayer não terminou" 50 bash -c "! xdotool search --classname trayer"
escrever_config 0

for caso in sem_bandeja sem_display; do
  novo_inicio
  status=0
  if [ "$caso" = sem_display ]; then
    agente -u DISPLAY > "$tmp/console.log" 2>&1 || status=$?
  else
    agente > "$tmp/console.log" 2>&1 || status=$?
  fi
  [ "$status" -eq 0 ] || falhar "$caso: o agente terminou com $status"
  grep -Eq '^\[[0-9]{2}:[0-9]{2}:[0-9]{2}\] Bandeja indisponível \(.+\); rodando em modo console\.$' "$tmp/console.log" \
    || falhar "$caso: sem a linha da bandeja indisponível"
  grep -q "LORVA Print Desktop (bootstrapper) iniciado." "$tmp/console.log" || falhar "$caso: o modo console não iniciou"
  [ "$(ciclos)" -eq 1 ] || falhar "$caso: esperado um ciclo no console, houve $(ciclos)"
  cp "$tmp/console.log" "$tmp/console_$caso.log"
done
grep -q "nenhuma área de notificação disponível" "$tmp/console_sem_bandeja.log" || falhar "sem_bandeja: motivo errado"
rm -f "$tmp"/console_*.log "$tmp/console.log"

# --- A tray host that comes after the agent -----------------------------------------
# The console loop watches while it waits; when the tray appears, it starts
# the tray agent and ends, and the tray agent takes the collection over: one
# agent collects, the console's lines are the fallback's and nothing more.
escrever_config 60
novo_inicio
agente > "$tmp/console.log" 2> "$tmp/console_erros.log" &
console_pid=$!
pids+=($console_pid)
esperar "o console não começou" 200 grep -q "Aguardando 60 min" "$tmp/console.log"
[ "$(ciclos)" -eq 1 ] || falhar "tardia: esperado um ciclo no console, houve $(ciclos)"
trayer --widthtype pixel --width 120 --heighttype pixel --height 32 > "$tmp/trayer.log" 2>&1 &
pids+=($!)
esperar "o trayer não abriu o painel" 100 xdotool search --name '^panel$'
painel="$(xdotool search --name '^panel$' | head -1)"
esperar "o ícone não apareceu no trayer que chegou depois" 300 bash -c "xwininfo -id $painel -tree | grep -q '(\"lorva-agente\" \"lorva-agente\")'"
esperar "o console não terminou ao passar para a bandeja" 50 bash -c "! kill -0 $console_pid"
status=0; wait "$console_pid" || status=$?
[ "$status" -eq 0 ] || falhar "tardia: o console terminou com o status $status"
# Of this test's data folder: another test may run a late tray of the same binary.
bandeja_desta_pasta() {
  local p
  for p in $(pgrep -f -- "$AGENTE_BINARIO_TESTE --bandeja-tardia"); do
    if tr '\0' '\n' < "/proc/$p/environ" 2>/dev/null | grep -qxF "PROGRAMDATA=$tmp/dados"; then echo "$p"; fi
  done
}
bandeja_pid="$(bandeja_desta_pasta)"
[ -n "$bandeja_pid" ] || falhar "tardia: sem o agente da bandeja"
pids+=($bandeja_pid)
# It takes the collection over: no cycle before the console's interval has
# passed; the flag file (as the settings window writes it) asks for one, which
# comes a minute after the console's cycle at the soonest (the flag's pace).
sleep 4
[ "$(ciclos)" -eq 1 ] || falhar "tardia: a bandeja coletou ao assumir, antes do intervalo"
printf 1 > "$tmp/dados/VuvizOdudeAgente/coletar.flag"
esperar "o agente da bandeja não coletou" 900 ha_ciclos 2
sleep 2
[ "$(ciclos)" -eq 2 ] || falhar "tardia: $(ciclos) ciclos, esperados 2"
sed 's/^\[[0-9:]*\] //' "$tmp/console.log" > "$tmp/linhas.txt"
printf '%s\n' "Bandeja indisponível (nenhuma área de notificação disponível); rodando em modo console." \
  "LORVA Print Desktop (bootstrapper) iniciado." "núcleo atualizado do servidor (v9.1)" "ciclo 1 do núcleo de teste" \
  "Aguardando 60 min..." > "$tmp/esperadas.txt"
diff "$tmp/esperadas.txt" "$tmp/linhas.txt" > "$tmp/diferenca.log" || falhar "tardia: as linhas do console não são as do modo console"
kill "$bandeja_pid"
echo "ok: ícone na bandeja, Coletar agora, Sair, SystemExit; modo console sem bandeja e sem display; bandeja que chega depois"
