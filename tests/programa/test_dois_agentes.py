"""Two console agents (the soak build: a minute of 20 ms) on one data folder,
cycle after cycle against the development server: both keep working, every
cycle of each downloads and caches the core and runs it, and neither crashes
nor sees a torn cache."""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import unittest

from comum import ambiente_do_agente

FONTE = os.environ["AGENTE_FONTE_DIR"]
MATERIAL = os.environ["AGENTE_MATERIAL_DIR"]
AGENTE = os.environ["AGENTE_BINARIO_SOAK"]
CICLOS = 150
CORE = "VERSAO = '3.1'\n\ndef run_cycle(cfg, _log):\n    _log('núcleo 3.1 rodou')\n    return {'enviados': 1}\n"


class DoisAgentes(unittest.TestCase):
    def test_dois_consoles_na_mesma_pasta(self):
        pasta = tempfile.mkdtemp(prefix="dois-agentes-")
        core = os.path.join(pasta, "core.py")
        with open(core, "w", encoding="utf-8") as f:
            f.write(CORE)
        servidor = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(FONTE, "tools", "servidor_dev.py"), "--porta", "0",
             "--cert", os.path.join(MATERIAL, "servidor.pem"), "--chave", os.path.join(MATERIAL, "servidor.key"),
             "--minisign-chave", os.path.join(MATERIAL, "minisign.key"), "--core", core],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        try:
            porta = int(servidor.stdout.readline().split()[1])
            dados = os.path.join(pasta, "dados")
            os.makedirs(os.path.join(dados, "VuvizOdudeAgente"))
            with open(os.path.join(dados, "VuvizOdudeAgente", "config.ini"), "w") as f:
                f.write("[servidor]\nurl = https://127.0.0.1:%d\ntoken = tok\n\n[coleta]\nintervalo_min = 1\n\n" % porta)
            env = ambiente_do_agente(dados)
            agentes = [subprocess.Popen([AGENTE], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                       for _ in range(2)]
            resultados = [None, None]

            def ler(i):
                ciclo, estranhas, ciclos = [], [], 0
                for bruta in agentes[i].stdout:
                    msg = bruta.rstrip("\n").split("] ", 1)[-1]
                    if msg.startswith("Bandeja indisponível") or msg.endswith("(bootstrapper) iniciado."):
                        continue
                    if msg != "Aguardando 1 min...":
                        ciclo.append(msg)
                        continue
                    if ciclo != ["núcleo atualizado do servidor (v3.1)", "núcleo 3.1 rodou"]:
                        estranhas.append(ciclo)
                    ciclo, ciclos = [], ciclos + 1
                    if ciclos == CICLOS:
                        break
                resultados[i] = (ciclos, estranhas)

            leitores = [threading.Thread(target=ler, args=(i,)) for i in range(2)]
            for t in leitores:
                t.start()
            for t in leitores:
                t.join(timeout=300)
            for a in agentes:
                a.send_signal(signal.SIGTERM)
            for i, a in enumerate(agentes):
                self.assertEqual(a.wait(timeout=30), 128 + signal.SIGTERM, a.stderr.read()[-2000:])
                a.stdout.close()
                a.stderr.close()
                ciclos, estranhas = resultados[i]
                self.assertEqual(ciclos, CICLOS, "agente %d" % i)
                self.assertEqual(estranhas, [], "agente %d" % i)
            restos = [n for n in os.listdir(os.path.join(dados, "VuvizOdudeAgente")) if ".novo-" in n]
            self.assertEqual(restos, [])
        finally:
            servidor.kill()
            servidor.wait()
            servidor.stdout.close()
            shutil.rmtree(pasta, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
