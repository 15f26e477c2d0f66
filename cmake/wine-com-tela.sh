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
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$tmp/display" >"$tmp/xvfb.log" 2>&1 &
xvfb=$!
encerrar() {
  WINEPREFIX="$WINEPREFIX" /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
  rm -rf "$tmp"
}
trap encerrar EXIT
for _ in $(seq 100); do [ -s "$tmp/display" ] && break; sleep 0.1; done
[ -s "$tmp/display" ] || { cat "$tmp/xvfb.log"; echo "Xvfb não iniciou" >&2; exit 1; }
export AGENTE_WINE_DISPLAY=":$(cat "$tmp/display")"
status=0
"$aqui/wine-executar.sh" "$programa" "$@" || status=$?
exit "$status"
