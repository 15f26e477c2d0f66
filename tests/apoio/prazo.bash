# Sourced by the shell tests (through comum.bash, xvfb.bash): their bounds.
#   prazo_teste N   N (a count of seconds, or of tenths of a second in a
#                   polling loop) times AGENTE_TESTE_FATOR, rounded up.
# AGENTE_TESTE_FATOR (1 when unset; a slower or busier machine raises it) makes
# every bound of the tests that many times longer, as in the Python and C++
# tests.
AGENTE_TESTE_FATOR="${AGENTE_TESTE_FATOR:-1}"
if ! awk -v f="$AGENTE_TESTE_FATOR" 'BEGIN { exit !(f ~ /^[0-9]+(\.[0-9]+)?$/ && f >= 1) }'; then
  echo "AGENTE_TESTE_FATOR deve ser um número a partir de 1, não '$AGENTE_TESTE_FATOR'" >&2
  exit 2
fi
prazo_teste() {
  awk -v n="$1" -v f="$AGENTE_TESTE_FATOR" 'BEGIN { p = n * f; i = int(p); if (i < p) i++; print i }'
}
