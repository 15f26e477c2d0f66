#!/usr/bin/python3
"""Runs one Unix program for a Windows test binary under wine, which can
start a Unix program but neither wait for it nor stop it:

    filho_unix.py PASTA VIGIA SAIDA -- PROGRAMA [ARGUMENTOS...]

PROGRAMA gets stdin from /dev/null and appends stdout and stderr to SAIDA.
When it ends, its exit status is written to PASTA/fim (-1 for a signal). It is
ended (SIGTERM) when the file PASTA/parar appears, or when the process VIGIA
(the test's wine wrapper) is gone."""

import os
import signal
import subprocess
import sys
import time


def vivo(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        pass
    return True


def main():
    pasta, vigia, saida = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    programa = sys.argv[5:]
    try:
        with open(os.devnull, "rb") as nulo, open(saida, "ab") as out:
            filho = subprocess.Popen(programa, stdin=nulo, stdout=out, stderr=subprocess.STDOUT)
    except OSError as e:
        with open(saida, "a") as out:
            out.write("%s: %s\n" % (programa[0] if programa else "?", e))
        escrever_fim(pasta, 127)
        return
    parar = os.path.join(pasta, "parar")
    while True:
        try:
            status = filho.wait(timeout=0.02)
            break
        except subprocess.TimeoutExpired:
            pass
        if os.path.exists(parar) or not vivo(vigia):
            filho.send_signal(signal.SIGTERM)
            try:
                status = filho.wait(timeout=10)
            except subprocess.TimeoutExpired:
                filho.kill()
                status = filho.wait()
            break
    escrever_fim(pasta, status if status >= 0 else -1)


def escrever_fim(pasta, status):
    temporario = os.path.join(pasta, "fim.tmp")
    with open(temporario, "w") as f:
        f.write("%d\n" % status)
    os.rename(temporario, os.path.join(pasta, "fim"))


if __name__ == "__main__":
    main()
