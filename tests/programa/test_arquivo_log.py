"""The log file of the real agent program: with standard output closed, the
console's lines go to agente.log in the data folder; with standard output
leading anywhere (a pipe, /dev/null, a file), no agente.log appears. Several
agents at once rotating a full file leave whole files and whole lines."""

import os
import shutil
import subprocess
import tempfile
import unittest

from comum import ambiente_do_agente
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
        dados = tempfile.mkdtemp(prefix="dados-")
        self.addCleanup(shutil.rmtree, dados, True)
        pasta = os.path.join(dados, "VuvizOdudeAgente")
        os.makedirs(pasta)
        if config_ini is not None:
            with open(os.path.join(pasta, "config.ini"), "w", encoding="utf-8") as f:
                f.write(config_ini)
        return dados, pasta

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
                dados, pasta = self.pasta_de_dados(config(s.url, "0"))
                with open(os.path.join(dados, "saida.txt"), "w") as arquivo:
                    saida = {"fechada": {"preexec_fn": fechar_saida}, "pipe": {"stdout": subprocess.PIPE},
                             "/dev/null": {"stdout": subprocess.DEVNULL}, "arquivo": {"stdout": arquivo}}[nome]
                    p = subprocess.run([AGENTE], env=ambiente_do_agente(dados), stdin=subprocess.DEVNULL,
                                       stderr=subprocess.PIPE, text=True, timeout=120, **saida)
                self.assertEqual(p.returncode, 0, p.stderr)
                if nome == "fechada":
                    self.assertEqual(self.mensagens(self.ler_log(pasta)), CICLO)
                else:
                    self.assertFalse(os.path.exists(os.path.join(pasta, "agente.log")))
                if nome == "pipe":
                    self.assertEqual(self.mensagens(p.stdout), CICLO)
                if nome == "arquivo":
                    with open(os.path.join(dados, "saida.txt"), encoding="utf-8") as f:
                        self.assertEqual(self.mensagens(f.read()), CICLO)

    def test_varios_agentes_rodando_o_arquivo_cheio(self):
        # agente.log a few bytes short of the limit: the first line of every
        # agent would take it past, so all of them race for the rotation.
        dados, pasta = self.pasta_de_dados()
        antigo = "".join("[08:00:00] antiga %06d\n" % i for i in range(LIMITE // 25 + 1)).encode()[:LIMITE - 4]
        with open(os.path.join(pasta, "agente.log"), "wb") as f:
            f.write(antigo)
        agentes = [subprocess.Popen([AGENTE], env=ambiente_do_agente(dados), stdin=subprocess.DEVNULL,
                                    stderr=subprocess.PIPE, preexec_fn=fechar_saida) for _ in range(8)]
        for a in agentes:
            _, erro = a.communicate(timeout=120)
            self.assertEqual(a.returncode, 1, erro)

        with open(os.path.join(pasta, "agente.log.1"), "rb") as f:
            self.assertTrue(f.read() == antigo, "agente.log.1 não é o arquivo cheio inteiro")
        ausente = "config.ini não encontrado em " + os.path.join(pasta, "config.ini")
        self.assertEqual(self.mensagens(self.ler_log(pasta)), [ausente] * len(agentes))


if __name__ == "__main__":
    unittest.main()
