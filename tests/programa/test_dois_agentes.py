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


class ComDoisAgentes(unittest.TestCase):
    """The development server, a data folder with its config.ini, agents started on it."""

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

class DoisAgentes(ComDoisAgentes):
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


# What another account of the machine may leave in the data folder, before the
# agents start or while they run: each row's change, and whether it stops
# collection on purpose (with the line each agent logs) instead of leaving
# exactly one collector at the pace of the interval.
def _renomear_trava(pasta):
    os.rename(os.path.join(pasta, "coletor.lock"), os.path.join(pasta, ".x"))


def _trava_0000(pasta):
    caminho = os.path.join(pasta, "coletor.lock")
    if not os.path.exists(caminho):
        open(caminho, "w").close()
    os.chmod(caminho, 0)


def _trava_link_pendente(pasta):
    caminho = os.path.join(pasta, "coletor.lock")
    if os.path.lexists(caminho):
        os.remove(caminho)
    os.symlink(os.path.join(pasta, "nada"), caminho)


def _estado(texto):
    def escrever(pasta):
        with open(os.path.join(pasta, "coletor.estado"), "w") as f:
            f.write(texto % {"agora": int(time.time() * 1000)})
    return escrever


def _pasta_em_config(pasta):
    os.remove(os.path.join(pasta, "config.ini"))
    os.makedirs(os.path.join(pasta, "config.ini", "x"))


LINHA_CONFIG_PASTA = ("config.ini não pode ser lido (não foi possível abrir %s/config.ini: é uma pasta); "
                      "usando configuração vazia")
# name, change before the agents start, change once both run, the row's line
# (None: one collector at the interval's pace), a flag writer alongside, and
# whether the holder is then killed (-9), so that the other takes over with
# what the row left in the status file.
LINHAS_DA_TABELA = [
    ("trava renomeada", None, _renomear_trava, None, False, False),
    ("trava 0000", None, _trava_0000, None, False, False),
    ("trava 0000 antes", _trava_0000, None, None, False, False),
    ("trava link pendente", _trava_link_pendente, None, None, False, False),
    ("estado com intervalo enorme", None, _estado("fim_ms=%(agora)d\nintervalo_min=5256000\nstatus=x\n"), None,
     False, True),
    ("estado com fim no futuro", None, _estado("fim_ms=%(agora)d999\nintervalo_min=5256000\nstatus=x\n"), None,
     False, True),
    ("estado com o menor inteiro de 64 bits", None,
     _estado("fim_ms=-9223372036854775808\nintervalo_min=-9223372036854775808\nstatus=x\n"), None, False, True),
    ("pasta em config.ini", _pasta_em_config, None, LINHA_CONFIG_PASTA, False, False),
    ("flag a cada meio segundo", None, None, None, True, False),
]
# The agents' wait step.
PASSO_S = 2.0
# How long each row is watched after its first reading (or its agents' start).
JANELA_S = 9.0


class OQueOutraContaDeixa(ComDoisAgentes):
    def _comecar(self):
        """Both agents, until one collects and the other stands by."""
        self.pedidos, self.vistos = [], []
        agentes = [self._agente(0), self._agente(1)]
        def visto(texto):
            return any(v[1] != "servidor" and v[2] == texto for v in self.vistos)
        self._proximo(lambda e: visto("núcleo 3.1 rodou") and visto(EM_ESPERA))
        return agentes

    def _observar(self, segundos):
        fim = time.monotonic() + segundos
        while time.monotonic() < fim:
            try:
                evento = self.eventos.get(timeout=max(0.01, fim - time.monotonic()))
            except queue.Empty:
                continue
            if evento[1] == "servidor":
                if "/api/print/agente/script" not in evento[2]:
                    continue
                self.pedidos.append(evento[0])
            self.vistos.append(evento)

    def test_tabela(self):
        pasta = os.path.join(self.dados, "VuvizOdudeAgente")
        with open(os.path.join(pasta, "config.ini")) as f:
            config = f.read()
        for nome, antes, durante, linha, flag, matar in LINHAS_DA_TABELA:
            with self.subTest(nome):
                # A data folder as the agents leave it, then the row's change.
                for f in os.listdir(pasta):
                    caminho = os.path.join(pasta, f)
                    shutil.rmtree(caminho) if os.path.isdir(caminho) and not os.path.islink(caminho) \
                        else os.remove(caminho)
                with open(os.path.join(pasta, "config.ini"), "w") as f:
                    f.write(config)
                while not self.eventos.empty():
                    self.eventos.get()
                if antes:
                    antes(pasta)
                if linha:
                    self._linha_que_para(pasta, linha % pasta)
                    continue
                agentes = self._comecar()
                try:
                    self._uma_linha(pasta, durante, flag, agentes if matar else None)
                    self._encerrar([p for p in agentes if p.poll() is None])
                finally:
                    self._encerrar_se_vivos(agentes)

    def _uma_linha(self, pasta, durante, flag, matar):
        """One collector at a time, at the interval's pace, through the row's
        change; with `matar`, the holder killed after it, the other taking
        over within its own interval."""
        inicio = self.pedidos[0]
        if matar:
            # The one standing by has read the holder's first end (at its
            # step): that is the last cycle it knows.
            self._observar(PASSO_S + 0.5 - (time.monotonic() - inicio))
        if durante:
            durante(pasta)
        if matar:
            dono = next(e[1] for e in self.vistos if e[1] != "servidor" and e[2] == "núcleo 3.1 rodou")
            matar[dono].send_signal(signal.SIGKILL)
            matar[dono].wait()
            morte = time.monotonic()
            # Again, the holder dead: its last status went over the row's.
            durante(pasta)
        parar = threading.Event()

        def escrever_flag():
            while not parar.wait(0.5):
                with open(os.path.join(pasta, "coletar.flag"), "w") as f:
                    f.write("1")
        escritor = threading.Thread(target=escrever_flag)
        if flag:
            escritor.start()
        try:
            self._observar(JANELA_S - (time.monotonic() - inicio) + (INTERVALO_S if matar else 0))
        finally:
            parar.set()
            if flag:
                escritor.join()
        coletas = [e for e in self.vistos if e[1] != "servidor" and e[2] == "núcleo 3.1 rodou"]
        quem = [e[1] for e in coletas]
        visto = "pedidos: %r; visto: %r" % ([round(t - inicio, 1) for t in self.pedidos], self.vistos[-12:])
        if matar:
            # The holder's readings, then the other's: one at a time.
            self.assertEqual(len(set(quem)), 2, visto)
            self.assertEqual(quem, sorted(quem, key=lambda q: q != dono), visto)
            depois = [t for t in self.pedidos if t > morte]
            self.assertTrue(depois, visto)
            # Standing by notices within a step; then at most its own interval.
            self.assertLess(depois[0] - morte, 2 + INTERVALO_S + FOLGA_S, visto)
        else:
            self.assertEqual(len(set(quem)), 1, visto)
            # A reading at the start, then one an interval.
            self.assertLessEqual(len(self.pedidos), int(JANELA_S / INTERVALO_S) + 1, visto)
            self.assertGreaterEqual(len(self.pedidos), int(JANELA_S / INTERVALO_S) - 1, visto)
        for a, b in zip(self.pedidos, self.pedidos[1:]):
            self.assertGreater(b - a, INTERVALO_S - 0.3, visto)
        self.assertFalse(os.path.lexists(os.path.join(pasta, "nada")))

    def _encerrar_se_vivos(self, agentes):
        for p in agentes:
            if p.poll() is None:
                p.kill()
                p.wait()

    def _linha_que_para(self, pasta, linha):
        """Both agents log the row's line; neither reads anything."""
        self.pedidos, self.vistos = [], []
        agentes = [self._agente(0), self._agente(1)]
        try:
            self._proximo(lambda e: all(any(v[1] == i and v[2] == linha for v in self.vistos) for i in (0, 1)))
            self._observar(JANELA_S)
            self.assertEqual(self.pedidos, [])
        finally:
            self._encerrar(agentes)

    def _encerrar(self, agentes):
        for p in agentes:
            p.send_signal(signal.SIGTERM)
        for p in agentes:
            self.assertEqual(p.wait(timeout=30), 128 + signal.SIGTERM)


class PartidaDepoisDeKill9(ComDoisAgentes):
    def test_coleta_ja(self):
        # An interval of 30 s: a start that waited for it would be seen.
        with open(os.path.join(self.dados, "VuvizOdudeAgente", "config.ini"), "w") as f:
            f.write("[servidor]\nurl = https://127.0.0.1:%d\ntoken = tok\n\n[coleta]\nintervalo_min = 1500\n\n"
                    % self.porta)
        self.pedidos, self.vistos = [], []
        primeiro = self._agente(0)
        self._proximo(lambda e: e[1] == 0 and e[2] == "Aguardando 1500 min...")
        primeiro.send_signal(signal.SIGKILL)
        primeiro.wait()
        partida = time.monotonic()
        segundo = self._agente(1)
        self._proximo(lambda e: e[1] == 1 and e[2] == "núcleo 3.1 rodou", limite=15)
        self.assertEqual(len(self.pedidos), 2)
        self.assertLess(self.pedidos[1] - partida, 15)
        segundo.send_signal(signal.SIGTERM)
        self.assertEqual(segundo.wait(timeout=30), 128 + signal.SIGTERM)


if __name__ == "__main__":
    unittest.main()
