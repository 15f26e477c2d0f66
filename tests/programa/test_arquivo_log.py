"""The log file of the real agent program: with standard output closed, the
console's lines go to the account's own agente.log ($XDG_STATE_HOME/lorva-agente,
by default ~/.local/state/lorva-agente), never to the data folder; with
standard output leading anywhere (a pipe, /dev/null, a file), no agente.log
appears. Several agents at once rotating a full file leave whole files and
whole lines. A lock of the file held by another process costs each line a
bounded wait, and SIGTERM still ends the agent at once."""

import fcntl
import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from comum import ambiente_do_agente, prazo_teste
from test_console import AGENTE, BANDEJA, LINHA, Servidor, config, core

# LIMITE_ARQUIVO_LOG_BYTES of src/arquivo_log.h.
LIMITE = 1024 * 1024
CICLO = ["LORVA Print Desktop (bootstrapper) iniciado.", "núcleo atualizado do servidor (v1.0)", "lidas public"]


def fechar_saida():
    os.close(1)


class ArquivoLog(unittest.TestCase):
    def setUp(self):
        self.servidores = []

    def tearDown(self):
        for s in self.servidores:
            s.fechar()

    def pasta_de_dados(self, config_ini=None):
        """(PROGRAMDATA, the data folder, the folder of the account's log as ambiente_do_agente sets it)."""
        dados = tempfile.mkdtemp(prefix="dados-")
        self.addCleanup(shutil.rmtree, dados, True)
        pasta = os.path.join(dados, "VuvizOdudeAgente")
        os.makedirs(pasta)
        if config_ini is not None:
            with open(os.path.join(pasta, "config.ini"), "w", encoding="utf-8") as f:
                f.write(config_ini)
        return dados, pasta, os.path.join(dados, "estado", "lorva-agente")

    def mensagens(self, texto):
        """The messages of log lines (the tray's absence left out); every line must have its time."""
        msgs = []
        for linha in texto.split("\n")[:-1]:
            m = LINHA.match(linha)
            self.assertIsNotNone(m, "linha sem hora: %r" % linha)
            if not BANDEJA.match(m.group(4)):
                msgs.append(m.group(4))
        self.assertTrue(texto.endswith("\n"), repr(texto[-200:]))
        return msgs

    def ler_log(self, pasta):
        with open(os.path.join(pasta, "agente.log"), encoding="utf-8") as f:
            return f.read()

    def test_so_a_saida_fechada_leva_ao_arquivo(self):
        s = Servidor(core("def run_cycle(cfg, _log):\n    _log('lidas ' + cfg['coleta']['community'])\n"
                          "    return {'enviados': 2}"))
        self.servidores.append(s)
        for nome in ("fechada", "pipe", "/dev/null", "arquivo"):
            with self.subTest(nome):
                dados, pasta, log = self.pasta_de_dados(config(s.url, "0"))
                with open(os.path.join(dados, "saida.txt"), "w") as arquivo:
                    saida = {"fechada": {"preexec_fn": fechar_saida}, "pipe": {"stdout": subprocess.PIPE},
                             "/dev/null": {"stdout": subprocess.DEVNULL}, "arquivo": {"stdout": arquivo}}[nome]
                    p = subprocess.run([AGENTE], env=ambiente_do_agente(dados), stdin=subprocess.DEVNULL,
                                       stderr=subprocess.PIPE, text=True, timeout=prazo_teste(120), **saida)
                self.assertEqual(p.returncode, 0, p.stderr)
                self.assertFalse(os.path.exists(os.path.join(pasta, "agente.log")))
                if nome == "fechada":
                    self.assertEqual(self.mensagens(self.ler_log(log)), CICLO)
                    self.assertEqual(os.stat(log).st_mode & 0o777, 0o700)
                else:
                    self.assertFalse(os.path.exists(os.path.join(log, "agente.log")))
                if nome == "pipe":
                    self.assertEqual(self.mensagens(p.stdout), CICLO)
                if nome == "arquivo":
                    with open(os.path.join(dados, "saida.txt"), encoding="utf-8") as f:
                        self.assertEqual(self.mensagens(f.read()), CICLO)

    def test_varios_agentes_rodando_o_arquivo_cheio(self):
        # agente.log a few bytes short of the limit: the first line of every
        # agent would take it past, so all of them race for the rotation.
        dados, pasta, log = self.pasta_de_dados()
        os.makedirs(log)
        antigo = "".join("[08:00:00] antiga %06d\n" % i for i in range(LIMITE // 25 + 1)).encode()[:LIMITE - 4]
        with open(os.path.join(log, "agente.log"), "wb") as f:
            f.write(antigo)
        agentes = [subprocess.Popen([AGENTE], env=ambiente_do_agente(dados), stdin=subprocess.DEVNULL,
                                    stderr=subprocess.PIPE, preexec_fn=fechar_saida) for _ in range(8)]
        for a in agentes:
            _, erro = a.communicate(timeout=prazo_teste(120))
            self.assertEqual(a.returncode, 1, erro)

        with open(os.path.join(log, "agente.log.1"), "rb") as f:
            self.assertTrue(f.read() == antigo, "agente.log.1 não é o arquivo cheio inteiro")
        ausente = "config.ini não encontrado em " + os.path.join(pasta, "config.ini")
        self.assertEqual(self.mensagens(self.ler_log(log)), [ausente] * len(agentes))

    def test_onde_fica_o_log_da_conta(self):
        casos = [
            ("XDG_STATE_HOME", lambda casa, estado: {"XDG_STATE_HOME": estado, "HOME": casa},
             lambda casa, estado: os.path.join(estado, "lorva-agente")),
            ("sem XDG_STATE_HOME", lambda casa, estado: {"HOME": casa},
             lambda casa, estado: os.path.join(casa, ".local", "state", "lorva-agente")),
            ("XDG_STATE_HOME relativo", lambda casa, estado: {"XDG_STATE_HOME": "relativo", "HOME": casa},
             lambda casa, estado: os.path.join(casa, ".local", "state", "lorva-agente")),
        ]
        for nome, variaveis, esperada in casos:
            with self.subTest(nome):
                dados, pasta, _ = self.pasta_de_dados()
                casa, estado = os.path.join(dados, "casa"), os.path.join(dados, "estado-xdg")
                env = ambiente_do_agente(dados)
                del env["XDG_STATE_HOME"]
                env.update(variaveis(casa, estado))
                p = subprocess.run([AGENTE], env=env, stdin=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                   preexec_fn=fechar_saida, cwd=dados, timeout=prazo_teste(120))
                self.assertEqual(p.returncode, 1, p.stderr)
                ausente = "config.ini não encontrado em " + os.path.join(pasta, "config.ini")
                self.assertEqual(self.mensagens(self.ler_log(esperada(casa, estado))), [ausente])
                self.assertFalse(os.path.exists(os.path.join(pasta, "agente.log")))
                self.assertFalse(os.path.exists(os.path.join(dados, "relativo")))

    def test_trava_presa_por_outro_processo(self):
        # Another process holds the log's lock for the whole run: every line
        # is dropped after a bounded wait, the cycle runs (the core leaves a
        # mark), and SIGTERM ends the agent at once with 143.
        dados, pasta, log = self.pasta_de_dados()
        marca = os.path.join(dados, "rodou")
        s = Servidor(core("def run_cycle(cfg, _log):\n    open(%r, 'w').close()\n    _log('rodou')\n"
                          "    return {'enviados': 1}" % marca))
        self.servidores.append(s)
        with open(os.path.join(pasta, "config.ini"), "w", encoding="utf-8") as f:
            f.write(config(s.url, "60"))
        os.makedirs(log)
        caminho = os.path.join(log, "agente.log")
        with open(caminho, "ab") as preso:
            fcntl.flock(preso, fcntl.LOCK_EX)
            inicio = time.monotonic()
            agente = subprocess.Popen([AGENTE], env=ambiente_do_agente(dados), stdin=subprocess.DEVNULL,
                                      stderr=subprocess.PIPE, preexec_fn=fechar_saida)
            try:
                limite = inicio + prazo_teste(30)
                while not os.path.exists(marca) and agente.poll() is None and time.monotonic() < limite:
                    time.sleep(0.05)
                self.assertTrue(os.path.exists(marca), "o ciclo não rodou com a trava presa")
                # The lines after the core's ("Aguardando 60 min...") have
                # their bounded wait too; then the agent sleeps.
                time.sleep(0.5)
                self.assertIsNone(agente.poll())
                enviado = time.monotonic()
                agente.send_signal(signal.SIGTERM)
                _, erro = agente.communicate(timeout=prazo_teste(30))
                self.assertLess(time.monotonic() - enviado, prazo_teste(1.0))
                self.assertEqual(agente.returncode, 143, erro)
            finally:
                if agente.poll() is None:
                    agente.kill()
                    agente.wait()
        self.assertEqual(os.path.getsize(caminho), 0)


if __name__ == "__main__":
    unittest.main()
