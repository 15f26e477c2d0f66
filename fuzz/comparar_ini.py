#!/usr/bin/python3
"""Reads each file of LIST with configparser (the rules config.ini follows) and
compares the result with the agent's own reading, one JSON line per file in
OURS (written by fuzz_ini with AGENTE_FUZZ_JSON).

    comparar_ini.py LIST OURS
"""

import configparser
import json
import sys


def ler(caminho):
    c = configparser.ConfigParser(interpolation=None, strict=True)
    try:
        c.read(caminho, encoding="utf-8")
    except Exception:
        return "ERRO"
    return {"DEFAULT": [[k, v] for k, v in c.defaults().items()],
            "secoes": [[s, [[k, v] for k, v in c._sections[s].items()]] for s in c.sections()]}


def principal(lista, nossos):
    with open(lista, encoding="utf-8") as f:
        arquivos = [l.rstrip("\n") for l in f if l.strip()]
    with open(nossos, encoding="utf-8") as f:
        lidos = [json.loads(l) for l in f if l.strip()]
    if len(lidos) != len(arquivos):
        print("ini: %d arquivos, %d leituras do agente" % (len(arquivos), len(lidos)), file=sys.stderr)
        return 1
    diferentes = 0
    for caminho, nosso in zip(arquivos, lidos):
        python = ler(caminho)
        if python != nosso:
            diferentes += 1
            if diferentes <= 5:
                with open(caminho, "rb") as f:
                    print("ini: diferente em %s: %r\n  python: %s\n  agente: %s"
                          % (caminho, f.read()[:200], json.dumps(python, ensure_ascii=False),
                             json.dumps(nosso, ensure_ascii=False)), file=sys.stderr)
    print("ini: %d arquivos comparados com o configparser, %d diferentes" % (len(arquivos), diferentes))
    return 1 if diferentes else 0


if __name__ == "__main__":
    sys.exit(principal(sys.argv[1], sys.argv[2]))
