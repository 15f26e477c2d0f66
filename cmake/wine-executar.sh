#!/usr/bin/env bash
# Runs a Windows program under Debian's wine64 with a private, quiet prefix:
#   wine-executar.sh programa.exe [args...]
# The prefix is WINEPREFIX, or wine/ beside the program's build tree (the
# folder holding CMakeCache.txt above the program). It is made once; later
# runs reuse it. AGENTE_VIGIA_PID tells helpers started on the Unix side by
# the program (tests/apoio) which process to outlive no longer.
set -euo pipefail
programa="$1"
shift

if [ -z "${WINEPREFIX:-}" ]; then
  pasta="$(cd "$(dirname "$programa")" && pwd)"
  while [ "$pasta" != / ] && [ ! -f "$pasta/CMakeCache.txt" ]; do pasta="$(dirname "$pasta")"; done
  [ "$pasta" = / ] && pasta="$(cd "$(dirname "$programa")" && pwd)"
  export WINEPREFIX="$pasta/wine"
fi
export WINEDEBUG=-all
export WINEARCH=win64
# No Mono or Gecko install dialogs, no crash dialog.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# No display unless the caller gives one (AGENTE_WINE_DISPLAY: an X server of
# its own, for the windows and the tray).
export DISPLAY="${AGENTE_WINE_DISPLAY:-}"
# The mingw runtime DLLs and the Qt DLLs, for the test programs; the agent's
# own programs have theirs beside them.
runtime="$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)")"
export WINEPATH="$runtime;/usr/x86_64-w64-mingw32/lib${AGENTE_WINE_PATH:+;$AGENTE_WINE_PATH}"
WINE=/usr/lib/wine/wine64

if [ ! -f "$WINEPREFIX/.pronto" ]; then
  mkdir -p "$WINEPREFIX"
  # One initialisation at a time, when CTest starts several tests at once.
  exec 9>"$WINEPREFIX.trava"
  flock 9
  if [ ! -f "$WINEPREFIX/.pronto" ]; then
    "$WINE" wineboot -i >/dev/null 2>&1
    "$WINE" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
    /usr/lib/wine/wineserver -w
    touch "$WINEPREFIX/.pronto"
  fi
  flock -u 9
  exec 9>&-
fi

export AGENTE_VIGIA_PID=$$
"$WINE" "$programa" "$@"
