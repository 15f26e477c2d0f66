"""The real agent program in console mode against the local development
server: exact log lines and exit statuses."""

import os
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from comum import ambiente_do_agente, prazo_teste

FONTE = os.environ["AGENTE_FONTE_DIR"]
MATERIAL = os.environ["AGENTE_MATERIAL_DIR"]
AGENTE = os.environ["AGENTE_BINARIO_TESTE"]
LINHA = re.compile(r"^\[(\d\d):(\d\d):(\d\d)\] (.*)$")
BANDEJA = re.compile(r"^Bandeja indisponível \(.*\); rodando em modo console\.$")


class Servidor:
    """tools/servidor_dev.py serving one core, on loopback."""

    def __init__(self, core):
        self.pasta = tempfile.mkdtemp(prefix="servidor-")
        arquivo = os.path.join(self.pasta, "core.py")
        with open(arquivo, "w", encoding="utf-8") as f:
            f.write(core)
        self.processo = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(FONTE, "tools", "servidor_dev.py"), "--porta", "0",
             "--cert", os.path.join(MATERIAL, "servidor.pem"), "--chave", os.path.join(MATERIAL, "servidor.key"),
             "--minisign-chave", os.path.join(MATERIAL, "minisign.key"), "--core", arquivo,
             "--controle", self.pasta],
            stdout=subprocess.PIPE, text=True)
        linha = self.processo.stdout.readline()
        self.url = "https://127.0.0.1:%d" % int(linha.split()[1])

    def fechar(self):
        self.processo.kill()
        self.processo.wait()
        self.processo.stdout.close()


def config(url, intervalo="60"):
    return ("[servidor]\nurl = %s\ntoken = tok-1\n\n[coleta]\ncommunity = public\nip_range = \n"
            "intervalo_min = %s\ntimeout = 2\nworkers = 64\n\n" % (url, intervalo))


def core(corpo, versao="1.0"):
    return 'VERSAO = "%s"\n%s\n' % (versao, corpo)


class Console(unittest.TestCase):
    def setUp(self):
        self.dados = tempfile.mkdtemp(prefix="dados-")
        self.pasta = os.path.join(self.dados, "VuvizOdudeAgente")
        self.servidores = []

    def tearDown(self):
        for s in self.servidores:
            s.fechar()

    def servidor(self, codigo):
        s = Servidor(codigo)
        self.servidores.append(s)
        return s

    def ambiente(self, **extra):
        return ambiente_do_agente(self.dados, **extra)

    def escrever_config(self, texto):
        os.makedirs(self.pasta, exist_ok=True)
        with open(os.path.join(self.pasta, "config.ini"), "w", encoding="utf-8") as f:
            f.write(texto)
        # Each run starts anew: no status of an earlier collector, whose
        # interval would put off the first cycle.
        try:
            os.remove(os.path.join(self.pasta, "coletor.estado"))
        except FileNotFoundError:
            pass

    def rodar(self, **extra):
        p = subprocess.run([AGENTE], env=self.ambiente(**extra), capture_output=True, text=True,
                           timeout=prazo_teste(120))
        return p.returncode, self.mensagens(p.stdout), p.stderr

    def mensagens(self, saida):
        msgs = []
        for linha in saida.splitlines():
            m = LINHA.match(linha)
            self.assertIsNotNone(m, "linha sem hora: %r" % linha)
            self.assertTrue(int(m.group(1)) < 24 and int(m.group(2)) < 60 and int(m.group(3)) < 61)
            if not BANDEJA.match(m.group(4)):
                msgs.append(m.group(4))
        return msgs

    def test_sem_config_termina_com_1(self):
        status, msgs, _ = self.rodar()
        self.assertEqual(status, 1)
        self.assertEqual(msgs, ["config.ini não encontrado em " + os.path.join(self.pasta, "config.ini")])

    def test_config_que_nao_pode_ser_examinado(self):
        # A config.ini that cannot even be looked at (a link to itself) is a
        # link, never followed: the start-up says so instead of aborting, and
        # the loop goes on with empty settings.
        os.makedirs(self.pasta)
        caminho = os.path.join(self.pasta, "config.ini")
        os.symlink("config.ini", caminho)
        with subprocess.Popen([AGENTE], env=self.ambiente(), stdout=subprocess.PIPE, text=True) as p:
            linhas = []
            while not linhas or "Erro: " not in linhas[-1]:
                linhas.append(p.stdout.readline())
                self.assertNotEqual(linhas[-1], "", linhas)
            p.send_signal(signal.SIGTERM)
            self.assertEqual(p.wait(timeout=prazo_teste(30)), 143)
        self.assertEqual(self.mensagens("".join(linhas)),
                         ["config.ini não pode ser lido (não foi possível abrir %s: é um link); "
                          "usando configuração vazia" % caminho,
                          "LORVA Print Desktop (bootstrapper) iniciado.",
                          "Erro: config.ini sem a seção [servidor]"])

    def test_intervalo_zero_roda_um_ciclo(self):
        s = self.servidor(core("def run_cycle(cfg, _log):\n    _log('lidas ' + cfg['coleta']['community'])\n"
                               "    return {'enviados': 2}"))
        self.escrever_config(config(s.url + "/", "0"))
        status, msgs, _ = self.rodar()
        self.assertEqual(status, 0)
        self.assertEqual(msgs, ["LORVA Print Desktop (bootstrapper) iniciado.",
                                "núcleo atualizado do servidor (v1.0)", "lidas public"])
        self.assertTrue(os.path.exists(os.path.join(self.pasta, "agente_core_cache.py")))

    def test_intervalo_do_nucleo(self):
        casos = [
            ("texto zero termina", "'0'", "60", 0, []),
            ("negativo termina", "-3", "60", 0, []),
            ("número zero não muda: a configuração 0 termina", "0", "0", 0, []),
        ]
        for nome, valor, cfg_intervalo, status_esperado, extra in casos:
            with self.subTest(nome):
                s = self.servidor(core("def run_cycle(cfg, _log):\n    return {'intervalo_min': %s}" % valor))
                self.escrever_config(config(s.url, cfg_intervalo))
                status, msgs, _ = self.rodar()
                self.assertEqual(status, status_esperado)
                self.assertEqual(msgs, ["LORVA Print Desktop (bootstrapper) iniciado.",
                                        "núcleo atualizado do servidor (v1.0)"] + extra)

    def test_pedido_de_saida_do_nucleo(self):
        s = self.servidor(core("import sys\ndef run_cycle(cfg, _log):\n    sys.exit(7)"))
        self.escrever_config(config(s.url))
        status, msgs, _ = self.rodar()
        self.assertEqual(status, 7)
        self.assertEqual(msgs[-1], "núcleo atualizado do servidor (v1.0)")

    def test_falhas_do_ciclo_seguem_para_a_espera(self):
        # No [servidor] section: each cycle reports it and the loop goes on.
        self.escrever_config("[coleta]\nintervalo_min = 0\n")
        status, msgs, _ = self.rodar()
        self.assertEqual(status, 0)
        self.assertEqual(len(msgs), 2)
        self.assertTrue(msgs[1].startswith("Erro: "), msgs)

    def test_intervalo_invalido_na_configuracao(self):
        s = self.servidor(core("def run_cycle(cfg, _log):\n    return {'intervalo_min': -1}"))
        self.escrever_config(config(s.url, "5 ; minutos"))
        status, msgs, _ = self.rodar()
        self.assertEqual(status, 0)
        self.assertEqual(len(msgs), 3, msgs)
        self.assertIn("60", msgs[0])
        self.assertEqual(msgs[1], "LORVA Print Desktop (bootstrapper) iniciado.")

    def test_config_ilegivel_nao_derruba_o_inicio(self):
        self.escrever_config("\ufeff[servidor]\nurl = x\n")
        with subprocess.Popen([AGENTE], env=self.ambiente(), stdout=subprocess.PIPE, text=True) as p:
            linhas = []
            while not linhas or "Erro: " not in linhas[-1]:
                linhas.append(p.stdout.readline())
                self.assertNotEqual(linhas[-1], "", linhas)
            p.send_signal(signal.SIGTERM)
            self.assertEqual(p.wait(timeout=prazo_teste(30)), 143)
        msgs = self.mensagens("".join(linhas))
        self.assertTrue(msgs[0].startswith("config.ini inválido ("), msgs)
        self.assertEqual(msgs[1:], ["LORVA Print Desktop (bootstrapper) iniciado.", msgs[2]])

    def esperar_linha(self, p, texto):
        """Reads p's lines until one holds texto; at the bound, p is killed and
        the failure names the last lines read."""
        vigia = threading.Timer(prazo_teste(60), p.kill)
        vigia.start()
        lidas = []
        try:
            while True:
                linha = p.stdout.readline()
                if not linha:
                    prazo = " (esperado por %g s)" % prazo_teste(60) if vigia.finished.is_set() else ""
                    self.fail("o agente terminou antes de '%s'%s; últimas linhas: %r" % (texto, prazo, lidas[-5:]))
                lidas.append(linha)
                if texto in linha:
                    return
        finally:
            vigia.cancel()

    def test_sinais_terminam_durante_a_espera_e_durante_o_nucleo(self):
        casos = [
            ("Ctrl-C na espera", signal.SIGINT, 130, "return {}", "Aguardando 60 min..."),
            ("SIGTERM na espera", signal.SIGTERM, 143, "return {}", "Aguardando 60 min..."),
            ("Ctrl-C no núcleo", signal.SIGINT, 130, "_log('dormindo')\n    import time; time.sleep(60)",
             "dormindo"),
            ("SIGTERM no núcleo", signal.SIGTERM, 143, "_log('dormindo')\n    import time; time.sleep(60)",
             "dormindo"),
        ]
        for nome, sinal, esperado, corpo, gatilho in casos:
            with self.subTest(nome):
                s = self.servidor(core("def run_cycle(cfg, _log):\n    " + corpo))
                self.escrever_config(config(s.url))
                with subprocess.Popen([AGENTE], env=self.ambiente(), stdout=subprocess.PIPE, text=True) as p:
                    self.esperar_linha(p, gatilho)
                    p.send_signal(sinal)
                    self.assertEqual(p.wait(timeout=prazo_teste(30)), esperado)
                    self.assertNotIn("Erro", p.stdout.read())

    def test_sinais_terminam_durante_o_primeiro_download(self):
        # The first download runs while the interpreter starts: a signal cuts
        # it short as before, with no line of its own.
        for nome, sinal, esperado in [("Ctrl-C", signal.SIGINT, 130), ("SIGTERM", signal.SIGTERM, 143)]:
            with self.subTest(nome):
                s = self.servidor(core("def run_cycle(cfg, _log):\n    return {}"))
                with open(os.path.join(s.pasta, "roteiro.json"), "w", encoding="utf-8") as f:
                    f.write('{"GET /api/print/agente/script": {"atraso": 120}}')
                self.escrever_config(config(s.url))
                pedidos = os.path.join(s.pasta, "pedidos.jsonl")
                with subprocess.Popen([AGENTE], env=self.ambiente(), stdout=subprocess.PIPE, text=True) as p:
                    prazo = time.monotonic() + prazo_teste(60)
                    while not os.path.exists(pedidos):
                        self.assertIsNone(p.poll(), "o agente terminou antes de pedir o núcleo")
                        self.assertLess(time.monotonic(), prazo)
                        time.sleep(0.05)
                    p.send_signal(sinal)
                    self.assertEqual(p.wait(timeout=prazo_teste(30)), esperado)
                    self.assertEqual(self.mensagens(p.stdout.read()), ["LORVA Print Desktop (bootstrapper) iniciado."])

    def test_sem_pysnmp_cada_ciclo_relata(self):
        # The interpreter starts with the first cycle: the agent runs, and the
        # cycle says why no core could run.
        falso = tempfile.mkdtemp(prefix="pysnmp-falso-")
        os.makedirs(os.path.join(falso, "pysnmp"))
        with open(os.path.join(falso, "pysnmp", "__init__.py"), "w") as f:
            f.write("raise ImportError('biblioteca SNMP quebrada')\n")
        s = self.servidor(core("def run_cycle(cfg, _log):\n    return {}"))
        self.escrever_config(config(s.url, "0"))
        p = subprocess.run([AGENTE], env=self.ambiente(PYTHONPATH=falso), capture_output=True, text=True,
                           timeout=prazo_teste(60))
        self.assertEqual(p.returncode, 0, p.stderr)
        linhas = [l.split("] ", 1)[1] for l in p.stdout.splitlines()]
        self.assertIn("LORVA Print Desktop (bootstrapper) iniciado.", linhas)
        falha = [l for l in linhas if l.startswith("núcleo: interpretador Python indisponível (")]
        self.assertEqual(len(falha), 1, p.stdout)
        self.assertIn("não foi possível carregar pysnmp.hlapi: biblioteca SNMP quebrada", falha[0])
        # The interpreter started beside the download; its failure still
        # follows the download's line.
        self.assertEqual(linhas[-2:], ["núcleo atualizado do servidor (v1.0)", falha[0]])


if __name__ == "__main__":
    unittest.main()
