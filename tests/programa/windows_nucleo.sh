#!/usr/bin/env bash
# The Windows program's console cycle under wine64, with the Python runtime
# beside it (scripts/mingw-python-runtime), against the demo: three simulated
# printers on loopback and the demo server serving the signed example core.
# From a copy of the program's folder without its window module, so that no
# tray can start (wine gives the windows platform a tray without a display):
# the console loop runs one cycle (intervalo_min 0), its standard output to a
# file.
# - the example core is downloaded, verified, cached, imported and run; it
#   reads the printers through pysnmp and its readings reach the server;
# - sys.executable is the runtime's python.exe, sys.path exactly the
#   ._pth's folders, PYTHONPATH and PYTHONHOME of the environment ignored;
# - without python.exe, sys.executable is empty; without python311.dll the
#   cycle's line names it.
source "$(dirname "${BASH_SOURCE[0]}")/comum.bash"
source "$(dirname "${BASH_SOURCE[0]}")/demo_comum.bash"
: "${AGENTE_WINE_PREFIXO:?}"

export WINEPREFIX="$AGENTE_WINE_PREFIXO"
WINE="$AGENTE_FONTE_DIR/cmake/wine-executar.sh"
WINESERVER=/usr/lib/wine/wineserver
trap '$WINESERVER -k >/dev/null 2>&1 || true; encerrar' EXIT
"$WINE" cmd /c exit >/dev/null 2>&1 || falhar "o prefixo do wine não pôde ser criado"
dados="$WINEPREFIX/drive_c/ProgramData/VuvizOdudeAgente"
mkdir -p "$dados"

escolher_fonte
iniciar_demo "$fonte" tok-windows
programa="$tmp/programa"
cp -R "$(dirname "$AGENTE_BINARIO_TESTE")" "$programa"
rm -f "$programa/lorva-agente-gui.dll"

# rodar PASTA LOG: one console cycle of the program in PASTA, its standard
# output to LOG (a file: the interpreter's standard streams must start on it).
rodar() {
  rm -f "$dados"/*
  cp "$tmp/dados/VuvizOdudeAgente/config.ini" "$dados/config.ini"
  local status=0
  PYTHONPATH='C:\nada' PYTHONHOME='C:\nada' timeout 300 "$WINE" "$1/$(basename "$AGENTE_BINARIO_TESTE")" \
    > "$2" 2>&1 || status=$?
  [ "$status" -eq 0 ] || falhar "o ciclo terminou com o status $status ($2)"
}

# --- The whole road ---------------------------------------------------------------
rodar "$programa" "$tmp/agente.log"
grep -q '^VERSAO = "1.0"' "$dados/agente_core_cache.py" || falhar "o núcleo de exemplo não foi para o cache"
if grep -q "interpretador Python indisponível\|Erro" "$tmp/agente.log"; then falhar "o ciclo falhou"; fi
for modelo in "MonoLaser ML-4020dn" "ColorLaser"; do
  grep -qF "$modelo" "$tmp/leituras.jsonl" || falhar "sem a leitura de $modelo no servidor"
done
