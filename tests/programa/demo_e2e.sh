#!/usr/bin/env bash
# The whole road on loopback, headless: the demo server serves the signed example
# core and the networks, three simulated printers answer SNMP, and the test build
# of the agent runs one console cycle (intervalo_min 0). The server must then hold
# the three readings with the counters of the printers' data files, and show them
# on its page.
source "$(dirname "${BASH_SOURCE[0]}")/comum.bash"
source "$(dirname "${BASH_SOURCE[0]}")/demo_comum.bash"

escolher_fonte
if [ "$(id -u)" -eq 0 ]; then
  [ "$(stat -c %a "$tmp")" = 700 ] || falhar "a pasta do teste não é só de root"
fi

iniciar_demo "$fonte" tok-e2e

# The core's own HTTPS calls trust the test root through SSL_CERT_FILE.
status=0
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u http_proxy -u https_proxy -u HTTP_PROXY -u HTTPS_PROXY \
  PROGRAMDATA="$tmp/dados" SSL_CERT_FILE="$M/ca.pem" \
  "$AGENTE_BINARIO_TESTE" > "$tmp/agente.log" 2>&1 || status=$?
[ "$status" -eq 0 ] || falhar "o agente terminou com $status"
grep -q "coleta: 3 leitura(s) enviada(s)" "$tmp/agente.log" || falhar "o núcleo não relatou as 3 leituras"

$PY - "$tmp/leituras.jsonl" "$porta" "$M/ca.pem" "$p1" "$p2" "$p3" <<'EOF' || falhar "leituras erradas"
import json, ssl, sys, urllib.request
arquivo, porta, ca, *portas = sys.argv[1:]
esperado = {  # serial: (porta, modelo, total, mono, cor), from tools/demo/impressoras/*/public.snmprec
    "ML4020A18273": (portas[0], "MonoLaser ML-4020dn", 48213, 48213, 0),
    "CL3500B55102": (portas[1], "ColorLaser CL-3500cdn", 32505, 20417, 12088),
    "MF6100C90311": (portas[2], "MultiOffice MF-6100 MFP", 75340, None, None),  # one colour marker: no split
}
leituras = [json.loads(l) for l in open(arquivo, encoding="utf-8")]
obtido = {x["serial"]: (str(x["porta"]), x["modelo"], x["total"], x["mono"], x["cor"]) for x in leituras}
if len(leituras) != 3 or obtido != esperado:
    sys.exit("esperado %r\nobtido %r" % (esperado, leituras))
pagina = urllib.request.urlopen("https://127.0.0.1:%s/" % porta,
                                context=ssl.create_default_context(cafile=ca)).read().decode("utf-8")
for serial, (_, modelo, total, _, _) in esperado.items():
    if serial not in pagina or modelo not in pagina or "<td>%d</td>" % total not in pagina:
        sys.exit("a página não mostra %s" % serial)
EOF
echo "ok: três leituras recebidas e mostradas"
