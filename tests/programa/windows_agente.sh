#!/usr/bin/env bash
# The Windows program for real, under wine64 with its X11 driver on a virtual
# display of its own and trayer as the notification area, against the
# development server on loopback, with its data folder in the wine prefix's
# C:\ProgramData: the icon docks, the first cycle downloads and verifies the
# signed core and writes the cache there, and the process goes on (no Python
# runtime is to be had here: the cycle's run fails, the tray stays). Then --sobre shows the cached core's version in a window of its
# own, and without config.ini the first-run settings window comes up.
source "$(dirname "${BASH_SOURCE[0]}")/comum.bash"
: "${AGENTE_WINE_PREFIXO:?}"

esperar() {
  local motivo="$1" limite="$2"; shift 2
  for ((i = 0; i < limite; i++)); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  falhar "$motivo"
}

export WINEPREFIX="$AGENTE_WINE_PREFIXO"
WINE="$AGENTE_FONTE_DIR/cmake/wine-executar.sh"
dados="$WINEPREFIX/drive_c/ProgramData/VuvizOdudeAgente"

mkdir -p "$tmp/ctl"
cat > "$tmp/nucleo.py" <<'EOF'
VERSAO = "7.3"

def run_cycle(cfg, _log):
    _log("este núcleo nunca roda sem Python")
    return {"enviados": 1}
EOF
$PY "$AGENTE_FONTE_DIR/tools/servidor_dev.py" --porta 0 \
  --cert "$M/servidor.pem" --chave "$M/servidor.key" --minisign-chave "$M/minisign.key" \
  --core "$tmp/nucleo.py" --controle "$tmp/ctl" > "$tmp/servidor.log" 2>&1 &
pids+=($!)
esperar "o servidor não abriu a porta" 100 test -s "$tmp/ctl/porta"
porta="$(cat "$tmp/ctl/porta")"

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3> "$tmp/display" > "$tmp/xvfb.log" 2>&1 &
pids+=($!)
esperar "o Xvfb não iniciou" 100 test -s "$tmp/display"
export DISPLAY=":$(cat "$tmp/display")" AGENTE_WINE_DISPLAY=":$(cat "$tmp/display")"
# The prefix's wine server belongs to this display: ended on the way out.
trap '/usr/lib/wine/wineserver -k >/dev/null 2>&1 || true; encerrar' EXIT

# The prefix is made by the first program run in it.
"$WINE" cmd /c exit >/dev/null 2>&1 || falhar "o prefixo do wine não pôde ser criado"
mkdir -p "$dados"
rm -f "$dados"/*
printf '[servidor]\r\nurl = https://127.0.0.1:%s\r\ntoken = tok-windows\r\n\r\n[coleta]\r\nintervalo_min = 60\r\n' \
  "$porta" > "$dados/config.ini"
/usr/lib/wine/wineserver -k >/dev/null 2>&1 || true

trayer --widthtype pixel --width 120 --heighttype pixel --height 32 > "$tmp/trayer.log" 2>&1 &
pids+=($!)
esperar "o trayer não abriu o painel" 100 xdotool search --name '^panel$'
painel="$(xdotool search --name '^panel$' | head -1)"

"$WINE" "$AGENTE_BINARIO_TESTE" > "$tmp/agente.log" 2>&1 &
agente_pid=$!
pids+=($agente_pid)

# Docked: trayer holds a window of the agent's.
esperar "o ícone não apareceu no trayer" 600 bash -c "[ \"\$(xwininfo -id $painel -children | grep -c '^ *0x')\" -ge 1 ]"
esperar "o núcleo não foi gravado no cache" 300 test -s "$dados/agente_core_cache.py"
grep -q '"Authorization", "Bearer tok-windows"' "$tmp/ctl/pedidos.jsonl" || falhar "o pedido do núcleo não levou o token"
grep -q '^VERSAO = "7.3"' "$dados/agente_core_cache.py" || falhar "o cache não tem o núcleo servido"
sleep 2
kill -0 "$agente_pid" 2>/dev/null || falhar "o agente terminou sozinho"
if grep -q "Bandeja indisponível" "$tmp/agente.log" "$dados/agente.log" 2>/dev/null; then falhar "a bandeja não iniciou"; fi
/usr/lib/wine/wineserver -k >/dev/null 2>&1 || true
wait "$agente_pid" 2>/dev/null || true

# The about window, in a process of its own: the cached core's version.
janela_com() { xdotool search --onlyvisible --name "$1" >/dev/null 2>&1; }
"$WINE" "$AGENTE_BINARIO_TESTE" --sobre > "$tmp/sobre.log" 2>&1 &
pids+=($!)
esperar "a janela sobre não abriu" 900 janela_com "^Sobre / Ajuda$"
/usr/lib/wine/wineserver -k >/dev/null 2>&1 || true

# Without config.ini, the first run shows the settings window.
rm -f "$dados/config.ini"
"$WINE" "$AGENTE_BINARIO_TESTE" > "$tmp/primeira.log" 2>&1 &
pids+=($!)
esperar "a janela de configurações não abriu" 900 janela_com "^LORVA Print Desktop$"
[ ! -e "$dados/config.ini" ] || falhar "a primeira execução escreveu config.ini sem ser salva"
echo "ok"
