# Sourced by the tests that start an X display of their own (bash).
#   iniciar_xvfb GEOMETRIA LOG   starts Xvfb; sets XVFB_PID and XVFB_DISPLAY (":N")
# With -displayfd, Xvfb picks a free number but takes no lock: two servers
# starting at the same moment can both take the same number, and one ends,
# leaving a test to talk to another test's display. So the number is chosen
# here, at random, and the server's own lock decides: the display is this
# test's once /tmp/.XN-lock holds this server's pid; a server that finds the
# number taken ends, and the next number is tried. -noreset: a server resets
# when its last client leaves, and a client connecting just then is refused.
source "$(dirname "${BASH_SOURCE[0]}")/prazo.bash"
iniciar_xvfb() {
  local geometria="$1" log="$2" n i
  for _ in $(seq 20); do
    n=$((100 + RANDOM % 900))
    Xvfb ":$n" -screen 0 "$geometria" -nolisten tcp -noreset >> "$log" 2>&1 &
    XVFB_PID=$!
    for ((i = 0; i < $(prazo_teste 100); i++)); do
      kill -0 "$XVFB_PID" 2>/dev/null || break
      if [ "$(tr -dc 0-9 2>/dev/null < "/tmp/.X$n-lock")" = "$XVFB_PID" ] && [ -S "/tmp/.X11-unix/X$n" ]; then
        XVFB_DISPLAY=":$n"
        return 0
      fi
      sleep 0.1
    done
    kill "$XVFB_PID" 2>/dev/null || true
    wait "$XVFB_PID" 2>/dev/null || true
  done
  return 1
}
