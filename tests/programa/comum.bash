# Sourced by the whole-program shell tests: the environment they need, a
# scratch folder, the processes to end on exit, and a failure that shows the
# logs the test wrote to $tmp/*.log.
set -euo pipefail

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
