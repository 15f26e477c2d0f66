"""The console cycle's lines for cores that fail, print or look at their
interpreter, the same on Linux and on Windows (under wine64, with the Python
runtime beside the program, when AGENTE_WINE_PREFIXO is given; there from a
copy of the program's folder without its window module, since wine gives the
windows platform a tray without a display): the table of cases is one, and where the systems differ (sys.executable, sys.path, the
runtime's own files) each says what it expects. Standard output goes to a
file, as when the agent's output is redirected."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from comum import ambiente_do_agente  # noqa: E402
from test_console import Servidor, config, core  # noqa: E402

FONTE = os.environ["AGENTE_FONTE_DIR"]
AGENTE = os.environ["AGENTE_BINARIO_TESTE"]
PREFIXO = os.environ.get("AGENTE_WINE_PREFIXO")
WINDOWS = bool(PREFIXO)
LINHA = re.compile(r"^\[\d\d:\d\d:\d\d\] (.*)$")
INDISPONIVEL = "núcleo: interpretador Python indisponível ({})"


def janelas(caminho):
    """The path as the Windows program sees it under wine (drive Z:)."""
    return "Z:" + os.path.abspath(caminho).replace("/", "\\")


class Programa:
    """The agent in a folder of its own, run for one console cycle."""

    # On Windows, the copy of the program's folder the cases start from.
    base = None

    def __init__(self, pasta=None):
        self.pasta = pasta or Programa.base or os.path.dirname(AGENTE)
        self.exe = os.path.join(self.pasta, os.path.basename(AGENTE))

    @staticmethod
    def copia(raiz, sem=()):
        """A copy of the folder (of the base one, when there is one) without
        the files `sem`."""
        pasta = os.path.join(raiz, "programa")
        shutil.copytree(Programa.base or os.path.dirname(AGENTE), pasta, symlinks=False)
        for nome in sem:
            os.remove(os.path.join(pasta, nome))
        return Programa(pasta)

    def rodar(self, dados, saida, **extra):
        env = ambiente_do_agente(dados, **extra)
        comando = [self.exe]
        if WINDOWS:
            # The data folder is the prefix's own C:\ProgramData.
            for nome in ("PROGRAMDATA", "XDG_STATE_HOME"):
                env.pop(nome, None)
            env["WINEPREFIX"] = PREFIXO
            comando = [os.path.join(FONTE, "cmake", "wine-executar.sh"), self.exe]
        with open(saida, "w") as f:
            p = subprocess.run(comando, env=env, stdout=f, stderr=subprocess.STDOUT, timeout=300)
        with open(saida, encoding="utf-8", errors="replace") as f:
            return p.returncode, f.read().splitlines()


class LinhasDoNucleo(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if WINDOWS:
            cls.pasta_base = tempfile.mkdtemp(prefix="linhas-programa-")
            Programa.base = Programa.copia(cls.pasta_base, sem=["lorva-agente-gui.dll"]).pasta

    @classmethod
    def tearDownClass(cls):
        if WINDOWS:
            # Whatever the prefix still runs (a program a timeout left).
            subprocess.run(["/usr/lib/wine/wineserver", "-k"], env=dict(os.environ, WINEPREFIX=PREFIXO))
            shutil.rmtree(cls.pasta_base, ignore_errors=True)

    def setUp(self):
        self.raiz = tempfile.mkdtemp(prefix="linhas-")
        self.servidores = []
        if WINDOWS:
            self.dados = os.path.join(PREFIXO, "drive_c", "ProgramData")
        else:
            self.dados = os.path.join(self.raiz, "dados")

    def tearDown(self):
        for s in self.servidores:
            s.fechar()
        shutil.rmtree(self.raiz, ignore_errors=True)

    def ciclo(self, codigo, programa=None, **extra):
        """One console cycle of `codigo`; the exit status, the log lines
        (without their time) and the lines printed by the core."""
        s = Servidor(core(codigo))
        self.servidores.append(s)
        pasta = os.path.join(self.dados, "VuvizOdudeAgente")
        os.makedirs(pasta, exist_ok=True)
        for nome in os.listdir(pasta):
            os.remove(os.path.join(pasta, nome))
        with open(os.path.join(pasta, "config.ini"), "w", encoding="utf-8") as f:
            f.write(config(s.url, "0"))
        status, linhas = (programa or Programa()).rodar(self.dados, os.path.join(self.raiz, "saida.txt"), **extra)
        registro = [m.group(1) for m in map(LINHA.match, linhas) if m]
        impresso = [l for l in linhas if not LINHA.match(l)]
        return status, registro, impresso

    def test_falhas_e_saidas_do_nucleo(self):
        quebrado = "def run_cycle(cfg, _log):\n    raise RuntimeError('falhou')"
        casos = [
            # (name, core, last log line, printed line)
            ("levanta", quebrado, "Erro ao executar o núcleo: falhou", None),
            ("sem run_cycle", "# def run_cycle\nx = 1", "Erro ao executar o núcleo: 'run_cycle'", None),
            ("imprime", "def run_cycle(cfg, _log):\n    print('dito pelo núcleo', flush=True)\n    _log('depois')\n"
                        "    return {'enviados': 1}", "depois", "dito pelo núcleo"),
            ("registra", "def run_cycle(cfg, _log):\n    _log('ação concluída')\n    return {}", "ação concluída", None),
        ]
        for nome, codigo, ultima, impressa in casos:
            with self.subTest(nome):
                status, registro, impresso = self.ciclo(codigo)
                self.assertEqual(status, 0, registro + impresso)
                self.assertEqual(registro[-2:], ["núcleo atualizado do servidor (v1.0)", ultima], impresso)
                if impressa:
                    self.assertIn(impressa, impresso)

    def test_interpretador_do_agente(self):
        # sys.executable; on Windows sys.path, whatever the environment's
        # PYTHONPATH and PYTHONHOME say (Linux's interpreter is the system's,
        # and takes them).
        codigo = ("import sys\ndef run_cycle(cfg, _log):\n    _log('executavel=' + repr(sys.executable))\n"
                  "    _log('caminho=' + repr(sys.path))\n    return {}")
        alheio = os.path.join(self.raiz, "alheio")
        os.makedirs(alheio)
        # Another python3 first on PATH: never the agent's interpreter.
        falso = os.path.join(alheio, "python3")
        with open(falso, "w") as f:
            f.write("#!/bin/sh\nexit 3\n")
        os.chmod(falso, 0o755)
        extra = {"PATH": alheio + os.pathsep + os.environ["PATH"]}
        if WINDOWS:
            extra.update(PYTHONPATH=janelas(alheio), PYTHONHOME=janelas(alheio))
        status, registro, impresso = self.ciclo(codigo, **extra)
        self.assertEqual(status, 0, registro + impresso)
        executavel = [l for l in registro if l.startswith("executavel=")]
        caminho = [l for l in registro if l.startswith("caminho=")]
        if WINDOWS:
            pasta = janelas(Programa.base)
            self.assertEqual(executavel, ["executavel=" + repr(pasta + "\\python.exe")])
            self.assertEqual(caminho, ["caminho=" + repr([pasta + "\\python311.zip", pasta,
                                                          pasta + "\\Lib\\site-packages"])])
        else:
            self.assertEqual(executavel, ["executavel='/usr/bin/python3'"])

    @unittest.skipUnless(WINDOWS, "the runtime's own files are Windows's")
    def test_arquivos_do_runtime(self):
        codigo = "import sys\ndef run_cycle(cfg, _log):\n    _log('executavel=' + repr(sys.executable))\n    return {}"
        sem_exe = Programa.copia(os.path.join(self.raiz, "sem-exe"), sem=["python.exe"])
        sem_dll = Programa.copia(os.path.join(self.raiz, "sem-dll"), sem=["python311.dll"])
        sem_pysnmp = Programa.copia(os.path.join(self.raiz, "sem-pysnmp"))
        with open(os.path.join(sem_pysnmp.pasta, "Lib", "site-packages", "pysnmp", "__init__.py"), "w") as f:
            f.write("raise ImportError('biblioteca SNMP quebrada')\n")
        casos = [
            ("sem python.exe", sem_exe, "executavel=''"),
            ("sem python311.dll", sem_dll,
             INDISPONIVEL.format("python311.dll não encontrado em " + janelas(sem_dll.pasta))),
            ("pysnmp quebrado", sem_pysnmp,
             INDISPONIVEL.format("não foi possível carregar pysnmp.hlapi: biblioteca SNMP quebrada")),
        ]
        for nome, programa, ultima in casos:
            with self.subTest(nome):
                status, registro, impresso = self.ciclo(codigo, programa)
                self.assertEqual(status, 0, registro + impresso)
                self.assertEqual(registro[-2:], ["núcleo atualizado do servidor (v1.0)", ultima], impresso)


if __name__ == "__main__":
    unittest.main()
