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
    # The windows ask for "Segoe UI", the rest of their text takes the
    # system's dialog face ("MS Shell Dlg", which wine maps to Tahoma) and
    # the heading's printer symbol comes from a symbol face: wine has none of
    # them, and without a stand-in each falls back to whichever face the
    # host's fonts offer, so a window would be laid out differently on every
    # machine. Known stand-ins from scripts/deps (fonts-liberation2,
    # fonts-symbola), as wine's font replacements: those are families of
    # their own, which Qt's font list sees (a FontSubstitutes entry only
    # serves GDI's own lookups, not Qt's).
    substituir_fonte() {
      "$WINE" reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "$1" /t REG_SZ /d "$2" /f >/dev/null 2>&1
    }
    for face in 'Segoe UI' 'MS Shell Dlg' 'MS Shell Dlg 2' Tahoma; do substituir_fonte "$face" 'Liberation Sans'; done
    for face in 'Segoe UI Symbol' 'Segoe UI Emoji'; do substituir_fonte "$face" Symbola; done
    /usr/lib/wine/wineserver -w
    touch "$WINEPREFIX/.pronto"
  fi
  flock -u 9
  exec 9>&-
fi

export AGENTE_VIGIA_PID=$$
"$WINE" "$programa" "$@"
