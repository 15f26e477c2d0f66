#!/usr/bin/env bash
# Runs a Windows program under wine64 with its X11 driver on an X display of
# its own (Xvfb), in a wine prefix kept for the programs that show windows:
#   wine-com-tela.sh programa.exe [args...]
# The prefix is WINEPREFIX, or wine-tela/ beside the build tree's wine/; its
# wine server is ended afterwards, so that the next program starts one on its
# own display. Programs of this kind run one at a time (the tests take the
# lock wine_tela).
set -euo pipefail
aqui="$(cd "$(dirname "$0")" && pwd)"
programa="$1"
shift
if [ -z "${WINEPREFIX:-}" ]; then
  pasta="$(cd "$(dirname "$programa")" && pwd)"
  while [ "$pasta" != / ] && [ ! -f "$pasta/CMakeCache.txt" ]; do pasta="$(dirname "$pasta")"; done
  export WINEPREFIX="$pasta/wine-tela"
fi
tmp="$(mktemp -d)"
xvfb=""
encerrar() {
  WINEPREFIX="$WINEPREFIX" /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
  rm -rf "$tmp"
}
trap encerrar EXIT
# shellcheck source=../tests/apoio/xvfb.bash
source "$aqui/../tests/apoio/xvfb.bash"
iniciar_xvfb 1024x768x24 "$tmp/xvfb.log" || { cat "$tmp/xvfb.log"; echo "Xvfb não iniciou" >&2; exit 1; }
xvfb="$XVFB_PID"
export AGENTE_WINE_DISPLAY="$XVFB_DISPLAY"
status=0
"$aqui/wine-executar.sh" "$programa" "$@" || status=$?
exit "$status"
