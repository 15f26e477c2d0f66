"""The GUI module of the real agent program: a process that shows no window
never loads Qt, and a missing module turns into the usual fallbacks."""

import os
import shutil
import subprocess
import tempfile
import unittest

from comum import ambiente_do_agente, prazo_teste

AGENTE = os.environ["AGENTE_BINARIO_TESTE"]
MODULO = os.path.join(os.path.dirname(AGENTE), "lorva-agente-gui.so")
# Loopback, where nothing listens: each cycle fails at once and the loop waits.
URL_SEM_SERVIDOR = "https://127.0.0.1:1"


@unittest.skipUnless(os.path.exists(MODULO), "agente sem interface gráfica")
class ModuloGui(unittest.TestCase):
    def setUp(self):
        self.dados = tempfile.mkdtemp(prefix="dados-")
        pasta = os.path.join(self.dados, "VuvizOdudeAgente")
        os.makedirs(pasta)
        self.config = os.path.join(pasta, "config.ini")

    def tearDown(self):
        shutil.rmtree(self.dados, ignore_errors=True)

    def escrever_config(self, intervalo):
        with open(self.config, "w", encoding="utf-8") as f:
            f.write("[servidor]\nurl = %s\ntoken = tok-1\n\n[coleta]\nintervalo_min = %s\n"
                    % (URL_SEM_SERVIDOR, intervalo))

    def ambiente(self, **extra):
        return ambiente_do_agente(self.dados, **extra)

    def agente_sem_modulo(self):
        """A copy of the program in a folder of its own, without the module."""
        pasta = tempfile.mkdtemp(prefix="sem-modulo-")
        self.addCleanup(shutil.rmtree, pasta, True)
        copia = os.path.join(pasta, os.path.basename(AGENTE))
        shutil.copy2(AGENTE, copia)
        return copia

    def test_console_sem_tela_nao_carrega_qt(self):
        self.escrever_config("60")
        p = subprocess.Popen([AGENTE], env=self.ambiente(), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                             text=True)
        try:
            linhas = []
            for linha in p.stdout:
                linhas.append(linha)
                if "Aguardando 60 min..." in linha:
                    break
            self.assertIn("Aguardando 60 min...", "".join(linhas))
            with open("/proc/%d/maps" % p.pid, encoding="utf-8") as f:
                mapeados = f.read()
        finally:
            p.kill()
            p.wait()
            p.stdout.close()
        self.assertIn("(xcb: DISPLAY não definido)); rodando em modo console.", linhas[0])
        self.assertNotIn("libQt6", mapeados)
        self.assertNotIn(os.path.basename(MODULO), mapeados)

    def test_sem_modulo(self):
        copia = self.agente_sem_modulo()
        # Offscreen needs no display, so only the missing module stops the windows.
        env = self.ambiente(QT_QPA_PLATFORM="offscreen")
        for flag in ("--config", "--sobre"):
            with self.subTest(flag):
                self.escrever_config("0")
                p = subprocess.run([copia, flag], env=env, capture_output=True, text=True, timeout=prazo_teste(60))
                self.assertEqual(p.returncode, 0)
                self.assertEqual(p.stdout, "")
                self.assertTrue(p.stderr.startswith("módulo de janelas indisponível ("), p.stderr)
        with self.subTest("bandeja"):
            self.escrever_config("0")
            p = subprocess.run([copia], env=env, capture_output=True, text=True, timeout=prazo_teste(60))
            self.assertEqual(p.returncode, 0, p.stderr)
            primeira = p.stdout.splitlines()[0]
            self.assertRegex(primeira, r"^\[\d\d:\d\d:\d\d\] Bandeja indisponível \(módulo de janelas "
                                       r"indisponível \(.*\)\); rodando em modo console\.$")
            self.assertIn("LORVA Print Desktop (bootstrapper) iniciado.", p.stdout)
        with self.subTest("primeira execução"):
            # No config.ini: the settings window cannot open, and the strict read reports the file.
            os.remove(self.config)
            p = subprocess.run([copia], env=env, capture_output=True, text=True, timeout=prazo_teste(60))
            self.assertEqual(p.returncode, 1, p.stderr)
            self.assertIn("config.ini não encontrado em " + self.config, p.stdout)


if __name__ == "__main__":
    unittest.main()
