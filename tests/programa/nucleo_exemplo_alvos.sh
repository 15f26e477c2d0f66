#!/usr/bin/env bash
# The example core's two pure parts, without network: the target list it builds
# from ip_range (or the server's networks) and the counters it makes of the
# prtMarkerTable rows.
set -euo pipefail
: "${AGENTE_FONTE_DIR:?}"
exec /usr/bin/python3 - "$AGENTE_FONTE_DIR/tools/nucleo_exemplo.py" <<'EOF'
import sys
ns = {}
exec(compile(open(sys.argv[1], encoding="utf-8").read(), "agente_core", "exec"), ns)
falhas = []

alvos = [  # ip_range, targets, how many lines logged
    ("", [], 0),
    (" 10.0.0.7 ", [("10.0.0.7", 161)], 0),
    ("127.0.0.1:16101,127.0.0.1:16102", [("127.0.0.1", 16101), ("127.0.0.1", 16102)], 0),
    ("10.0.0.0/30", [("10.0.0.1", 161), ("10.0.0.2", 161)], 0),
    ("10.0.0.0/31:1161, 10.0.0.9/32", [("10.0.0.0", 1161), ("10.0.0.1", 1161), ("10.0.0.9", 161)], 0),
    ("10.0.0.5, 10.0.0.5:161", [("10.0.0.5", 161)], 0),
    ("impressora.local:1161", [("impressora.local", 1161)], 0),
    ("[::1]:16101, [::1], ::1", [("::1", 16101), ("::1", 161)], 0),
    ("10.0.0.0/8, 10.0.0.1", [("10.0.0.1", 161)], 1),
    ("10.0.0.1:porta, ,10.0.0.2", [("10.0.0.2", 161)], 1),
]
for texto, esperado, avisos in alvos:
    linhas = []
    obtido = ns["expandir_alvos"](texto, linhas.append)
    if obtido != esperado or len(linhas) != avisos:
        falhas.append("alvos %r: %r %r" % (texto, obtido, linhas))

IMP, FOLHAS, CM = 7, 8, 3   # prtMarkerCounterUnit
contadores = [  # rows (unit, life count, process colorants, spot colorants), expected
    ([(IMP, 48213, 1, 0)], {"total": 48213, "mono": 48213, "cor": 0}),
    ([(IMP, 20417, 1, 0), (IMP, 12088, 4, 0)], {"total": 32505, "mono": 20417, "cor": 12088}),
    ([(FOLHAS, 900, 1, 0), (FOLHAS, 100, 1, 1)], {"total": 1000, "mono": 900, "cor": 100}),
    ([(FOLHAS, 75340, 4, 0)], {"total": 75340, "mono": None, "cor": None}),
    ([(CM, 123456, 1, 0), (IMP, 10, 1, 0)], {"total": 10, "mono": 10, "cor": 0}),
    ([(CM, 123456, 1, 0)], {"total": None, "mono": None, "cor": None}),
    ([(IMP, 10, None, None)], {"total": 10, "mono": 10, "cor": 0}),
]
for linhas, esperado in contadores:
    obtido = ns["contadores"](linhas)
    if obtido != esperado:
        falhas.append("contadores %r: %r" % (linhas, obtido))

print("\n".join(falhas) or "ok")
sys.exit(1 if falhas else 0)
EOF
