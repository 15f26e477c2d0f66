"""Two console agents (the soak build: a minute of 20 ms) on one data folder
against the development server: one collects, the other stands by. The
server sees one script request per cycle and never two close together;
after kill -9 of the holder the other takes over, and its first request
comes one interval after the holder's last, not at once."""

import os
import queue
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import unittest

from comum import ambiente_do_agente, prazo_teste

FONTE = os.environ["AGENTE_FONTE_DIR"]
MATERIAL = os.environ["AGENTE_MATERIAL_DIR"]
AGENTE = os.environ["AGENTE_BINARIO_SOAK"]
CORE = "VERSAO = '3.1'\n\ndef run_cycle(cfg, _log):\n    _log('núcleo 3.1 rodou')\n    return {'enviados': 1}\n"
# 200 minutes of 20 ms: 4 seconds, twice the 2-second wait step.
INTERVALO_MIN = 200
INTERVALO_S = 4.0
# A cycle's own time (the download, the core) and the scheduling's slack.
FOLGA_S = prazo_teste(1.5)
EM_ESPERA = "Outra sessão deste computador já coleta; aguardando a vez."
ASSUMIU = "A coleta passou para esta sessão."
AGUARDANDO = "Aguardando %d min..." % INTERVALO_MIN


class DoisAgentes(unittest.TestCase):
    def setUp(self):
        self.pasta = tempfile.mkdtemp(prefix="dois-agentes-")
        self.addCleanup(shutil.rmtree, self.pasta, True)
        core = os.path.join(self.pasta, "core.py")
        with open(core, "w", encoding="utf-8") as f:
            f.write(CORE)
        self.eventos = queue.Queue()
        self.servidor = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(FONTE, "tools", "servidor_dev.py"), "--porta", "0",
             "--cert", os.path.join(MATERIAL, "servidor.pem"), "--chave", os.path.join(MATERIAL, "servidor.key"),
             "--minisign-chave", os.path.join(MATERIAL, "minisign.key"), "--core", core],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.addCleanup(self._parar, self.servidor)
        self.porta = int(self.servidor.stdout.readline().split()[1])
        self._ler(self.servidor.stderr, "servidor")
        self.dados = os.path.join(self.pasta, "dados")
        os.makedirs(os.path.join(self.dados, "VuvizOdudeAgente"))
        with open(os.path.join(self.dados, "VuvizOdudeAgente", "config.ini"), "w") as f:
            f.write("[servidor]\nurl = https://127.0.0.1:%d\ntoken = tok\n\n[coleta]\nintervalo_min = %d\n\n"
                    % (self.porta, INTERVALO_MIN))

    def _parar(self, p):
        if p.poll() is None:
            p.kill()
        p.wait()
        for s in (p.stdout, p.stderr):
            if s:
                s.close()

    def _ler(self, fluxo, quem):
        def ler():
            for bruta in fluxo:
                self.eventos.put((time.monotonic(), quem, bruta.rstrip("\n").split("] ", 1)[-1]))
        threading.Thread(target=ler, daemon=True).start()

    def _agente(self, i):
        p = subprocess.Popen([AGENTE], env=ambiente_do_agente(self.dados), stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(self._parar, p)
        self._ler(p.stdout, i)
        return p

    def _proximo(self, condicao, limite=30):
        """Events until one meets `condicao`; every script request and agent line is kept."""
        fim = time.monotonic() + prazo_teste(limite)
        while True:
            resta = fim - time.monotonic()
            self.assertGreater(resta, 0, "nada esperado chegou; visto: %r" % self.vistos[-10:])
            try:
                evento = self.eventos.get(timeout=resta)
            except queue.Empty:
                continue
            t, quem, texto = evento
            if quem == "servidor":
                if "/api/print/agente/script" not in texto:
                    continue
                self.pedidos.append(t)
            self.vistos.append(evento)
            if condicao(evento):
                return evento

    def test_um_coleta_o_outro_assume_no_intervalo(self):
        self.pedidos, self.vistos = [], []
        agentes = [self._agente(0), self._agente(1)]
        # The holder runs three cycles; the other says once that it stands by.
        fins = []
        while len(fins) < 3:
            fins.append(self._proximo(lambda e: e[1] != "servidor" and e[2] == AGUARDANDO))
        dono = fins[0][1]
        self.assertEqual({f[1] for f in fins}, {dono})
        outro = 1 - dono
        linhas_do_outro = [e[2] for e in self.vistos if e[1] == outro]
        self.assertEqual(linhas_do_outro[-1], EM_ESPERA, linhas_do_outro)
        self.assertNotIn("núcleo 3.1 rodou", linhas_do_outro)

        # kill -9 of the holder after its third cycle: the other takes over
        # within a wait step, and collects one interval after the last cycle.
        agentes[dono].send_signal(signal.SIGKILL)
        agentes[dono].wait()
        morte = time.monotonic()
        assumiu = self._proximo(lambda e: e[1] == outro and e[2] == ASSUMIU)
        self.assertLess(assumiu[0] - morte, 2 + FOLGA_S)
        for _ in range(2):
            self._proximo(lambda e: e[1] == outro and e[2] == "núcleo 3.1 rodou")

        ciclos = [e for e in self.vistos if e[1] != "servidor" and e[2] == "núcleo 3.1 rodou"]
        self.assertEqual(len(ciclos), 5)
        self.assertEqual(len(self.pedidos), 5, "um pedido por ciclo")
        intervalos = [b - a for a, b in zip(self.pedidos, self.pedidos[1:])]
        for i, intervalo in enumerate(intervalos):
            self.assertGreater(intervalo, INTERVALO_S - 0.3, "pedidos %d e %d: %r" % (i, i + 1, intervalos))
            self.assertLess(intervalo, INTERVALO_S + FOLGA_S, "pedidos %d e %d: %r" % (i, i + 1, intervalos))

        agentes[outro].send_signal(signal.SIGTERM)
        self.assertEqual(agentes[outro].wait(timeout=prazo_teste(30)), 128 + signal.SIGTERM)
        pasta = os.path.join(self.dados, "VuvizOdudeAgente")
        self.assertEqual([n for n in os.listdir(pasta) if ".novo-" in n], [])


if __name__ == "__main__":
    unittest.main()
