#!/usr/bin/python3
"""The reference whole console run: what a console agent does from start to
exit, written plainly in Python 3, for the whole-run rows of the benchmark.

Imports pysnmp.hlapi (as the agent does before anything else), reads
config.ini from the data folder that PROGRAMDATA places, writes the start line,
runs one cycle of referencia.py (download over HTTPS trusting only --ca,
minisign check, atomic cache write, compile, exec, run_cycle) with the log
lines on standard output, and ends, as the agent does when intervalo_min is 0.

    execucao_referencia.py --chave-pub minisign.pub --ca ca.pem
"""

import configparser
import os
import ssl
import sys
import time

import pysnmp.hlapi  # noqa: F401  (the floor both programs pay)

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import referencia  # noqa: E402

def log(mensagem):
    sys.stdout.write("[%s] %s\n" % (time.strftime("%H:%M:%S"), mensagem))
    sys.stdout.flush()


def main():
    argumentos = referencia.argumentos_de_execucao()
    pasta = os.path.join(os.environ["PROGRAMDATA"], referencia.PASTA)
    cfg = configparser.ConfigParser(interpolation=None)
    if not cfg.read(os.path.join(pasta, "config.ini"), encoding="utf-8"):
        log("config.ini não encontrado")
        return 1
    intervalo = cfg.getint("coleta", "intervalo_min", fallback=60)
    log("LORVA Print Desktop (bootstrapper) iniciado.")

    opcoes = referencia.opcoes_da_config(cfg, pasta)
    contexto = ssl.create_default_context(cafile=argumentos.ca)
    chave = referencia.chave_publica(argumentos.chave_pub)
    try:
        resultado = referencia.ciclo(opcoes, contexto, chave, log)
        if isinstance(resultado, dict) and resultado.get("intervalo_min"):
            intervalo = int(resultado["intervalo_min"])
    except Exception as e:  # noqa: BLE001  (the loop reports every failure)
        log("Erro: %s" % e)
    if intervalo > 0:
        log("Aguardando %d min..." % intervalo)
    return 0


if __name__ == "__main__":
    sys.exit(main())
