# Sourced by the whole-program shell tests: the environment they need, a
# scratch folder, the processes to end on exit, and a failure that shows the
# logs the test wrote to $tmp/*.log.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../apoio/prazo.bash"

: "${AGENTE_FONTE_DIR:?}" "${AGENTE_MATERIAL_DIR:?}" "${AGENTE_BINARIO_TESTE:?}"
PY=/usr/bin/python3
M="$AGENTE_MATERIAL_DIR"
tmp="$(mktemp -d)"
pids=()
encerrar() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap encerrar EXIT
falhar() { echo "FALHA: $*" >&2; for f in "$tmp"/*.log; do echo "--- $f" >&2; cat "$f" >&2; done; exit 1; }
trap 'falhar "comando falhou na linha $LINENO"' ERR
# esperar MOTIVO N COMANDO...: runs the command every tenth of a second until
# it succeeds, for at most N tenths (times AGENTE_TESTE_FATOR); then fails
# with MOTIVO and what the command's last try printed.
esperar() {
  local motivo="$1" limite i
  limite="$(prazo_teste "$2")"
  shift 2
  for ((i = 0; i < limite; i++)); do "$@" >"$tmp/esperar.saida" 2>&1 && return 0; sleep 0.1; done
  # With DESCREVER naming a function, the failure also says the state it gives.
  [ -z "${DESCREVER:-}" ] || motivo+=" ($("$DESCREVER"))"
  falhar "$motivo (esperado por $((limite / 10)) s; última tentativa: $(tail -c 300 "$tmp/esperar.saida" | tr '\n' ' '))"
}
