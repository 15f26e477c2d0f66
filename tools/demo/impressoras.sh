#!/usr/bin/env bash
# Três impressoras simuladas (snmpsim, SNMP v2c, community "public") em portas UDP
# de 127.0.0.1:
#   tools/demo/impressoras.sh [PORTA_MONO PORTA_COR PORTA_MULTI]   (padrão 16101 16102 16103)
# laser_mono, laser_cor e multifuncional respondem com os dados de
# tools/demo/impressoras/<nome>/public.snmprec. Escreve "impressoras prontas" quando
# as três respondem e fica em primeiro plano; Ctrl-C ou SIGTERM encerra as três.
set -euo pipefail

aqui="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
portas=("${1:-16101}" "${2:-16102}" "${3:-16103}")
nomes=(laser_mono laser_cor multifuncional)

command -v snmpsimd >/dev/null || { echo "snmpsimd não encontrado (pacote snmpsim; rode scripts/deps)" >&2; exit 1; }

cache=""
pids=()
encerrar() {
  trap - EXIT INT TERM
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  [ -z "$cache" ] || rm -rf "$cache"
}
trap encerrar EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

dados="$aqui/impressoras"
usuario=()
if [ "$(id -u)" -eq 0 ]; then
  # snmpsimd não roda como root: deixa os privilégios para nobody, que talvez
  # não alcance o checkout (uma pasta só de root, como /root). Os dados vão
  # para uma pasta temporária de nobody em /tmp, que nobody sempre alcança.
  usuario=(--process-user=nobody --process-group=nogroup)
  cache="$(mktemp -d /tmp/impressoras.XXXXXX)"
  cp -R "$aqui/impressoras" "$cache/dados"
  dados="$cache/dados"
  chown -R nobody:nogroup "$cache"
else
  cache="$(mktemp -d)"
fi

for i in 0 1 2; do
  mkdir -p "$cache/${nomes[$i]}"
  [ "$(id -u)" -ne 0 ] || chown nobody:nogroup "$cache/${nomes[$i]}"
  snmpsimd --data-dir="$dados/${nomes[$i]}" --cache-dir="$cache/${nomes[$i]}" \
    --agent-udpv4-endpoint="127.0.0.1:${portas[$i]}" --logging-method=null "${usuario[@]}" &
  pids+=($!)
done

# Espera as três responderem (sysDescr.0).
/usr/bin/python3 - "${portas[@]}" <<'EOF'
import sys, time
from pysnmp.hlapi import *
motor = SnmpEngine()
for porta in sys.argv[1:]:
    for _ in range(100):
        erro, status, _, _ = next(getCmd(motor, CommunityData("public", mpModel=1),
                                         UdpTransportTarget(("127.0.0.1", int(porta)), timeout=0.2, retries=0),
                                         ContextData(), ObjectType(ObjectIdentity("1.3.6.1.2.1.1.1.0"))))
        if not erro and not status:
            break
        time.sleep(0.1)
    else:
        sys.exit("impressora na porta %s não respondeu" % porta)
EOF

echo "impressoras prontas: laser_mono 127.0.0.1:${portas[0]}, laser_cor 127.0.0.1:${portas[1]}, multifuncional 127.0.0.1:${portas[2]}"
wait
