"""The administrator's command, lorva-agente --instalar-token, against the
local development server: the token from standard input, saved protected as
"Salvar e conectar" saves it, tested, and the exit status that tells the
outcomes apart. The program's built-in server is pointed at the local one."""

import os
import shutil
import subprocess
import tempfile
import unittest

from comum import ambiente_do_agente, prazo_teste

FONTE = os.environ["AGENTE_FONTE_DIR"]
MATERIAL = os.environ["AGENTE_MATERIAL_DIR"]
AGENTE = os.environ["AGENTE_BINARIO_TESTE"]
TOKEN = "tok-instalado"
# The core of the read-back: it shows the token it was handed and ends the agent.
NUCLEO = ('VERSAO = "1.0"\nimport sys\ndef run_cycle(cfg, _log):\n'
          '    _log("token " + cfg["servidor"]["token"])\n    sys.exit(0)\n')


class InstalarToken(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.controle = tempfile.mkdtemp(prefix="servidor-")
        nucleo = os.path.join(cls.controle, "nucleo.py")
        with open(nucleo, "w", encoding="utf-8") as f:
            f.write(NUCLEO)
        cls.servidor = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(FONTE, "tools", "servidor_dev.py"), "--porta", "0",
             "--cert", os.path.join(MATERIAL, "servidor.pem"), "--chave", os.path.join(MATERIAL, "servidor.key"),
             "--minisign-chave", os.path.join(MATERIAL, "minisign.key"), "--core", nucleo,
             "--controle", cls.controle, "--tokens", TOKEN, "--cliente", "Gráfica Azul"],
            stdout=subprocess.PIPE, text=True)
        cls.url = "https://127.0.0.1:%d" % int(cls.servidor.stdout.readline().split()[1])

    @classmethod
    def tearDownClass(cls):
        cls.servidor.kill()
        cls.servidor.wait()
        cls.servidor.stdout.close()
        shutil.rmtree(cls.controle)

    def setUp(self):
        self.dados = tempfile.mkdtemp(prefix="dados-")
        os.chmod(self.dados, 0o755)
        self.pasta = os.path.join(self.dados, "VuvizOdudeAgente")
        os.makedirs(self.pasta)
        self.addCleanup(shutil.rmtree, self.dados)

    def arquivo(self, nome):
        return os.path.join(self.pasta, nome)

    def instalar(self, entrada, url=None, como=()):
        env = ambiente_do_agente(self.dados, AGENTE_SERVIDOR_URL_TESTE=url or self.url)
        p = subprocess.run(list(como) + [AGENTE, "--instalar-token"], input=entrada.encode(), env=env,
                           capture_output=True, timeout=prazo_teste(120))
        return p.returncode, p.stdout.decode(), p.stderr.decode()

    def token_gravado(self):
        with open(self.arquivo("config.ini"), encoding="utf-8") as f:
            linhas = [l for l in f.read().splitlines() if l.startswith("token = ")]
        self.assertEqual(len(linhas), 1)
        return linhas[0][len("token = "):]

    def test_gravado_e_testado(self):
        casos = [
            # name, input, server, status, message, flag written
            ("aceito", TOKEN + "\n", None, 0, "Conectado — Gráfica Azul.\n", True),
            ("aceito, sem fim de linha e com espaços", "  " + TOKEN + " \r\n", None, 0,
             "Conectado — Gráfica Azul.\n", True),
            ("recusado", "tok-outro\n", None, 2, "Token inválido ou cliente inativo.\n", False),
            ("inalcançável", TOKEN + "\n", "https://127.0.0.1:9", 2, "Sem conexão com o servidor (", False),
        ]
        for nome, entrada, url, status, mensagem, flag in casos:
            with self.subTest(nome):
                for f in os.listdir(self.pasta):
                    os.remove(self.arquivo(f))
                codigo, saida, erro = self.instalar(entrada, url)
                self.assertEqual(codigo, status, erro)
                self.assertTrue(saida.startswith(mensagem), saida)
                self.assertEqual(erro, "")
                token = self.token_gravado()
                self.assertTrue(token.startswith("lorva-protegido:1:"), token)
                self.assertNotIn(entrada.strip(), open(self.arquivo("config.ini"), encoding="utf-8").read())
                self.assertEqual(os.path.exists(self.arquivo("coletar.flag")), flag)
                self.assertFalse([f for f in os.listdir(self.pasta) if f not in ("config.ini", "coletar.flag")])

    def test_pasta_ou_pipe_no_lugar_de_config_ini(self):
        # Another account's folder or pipe at the name: renamed aside in the
        # same folder, the token saved, and the message says so.
        for nome, criar in (("pasta", lambda p: os.makedirs(os.path.join(p, "x"))), ("pipe", os.mkfifo)):
            with self.subTest(nome):
                for f in os.listdir(self.pasta):
                    shutil.rmtree(self.arquivo(f)) if os.path.isdir(self.arquivo(f)) else os.remove(self.arquivo(f))
                criar(self.arquivo("config.ini"))
                codigo, saida, erro = self.instalar(TOKEN + "\n")
                self.assertEqual(codigo, 0, erro)
                afastados = [f for f in os.listdir(self.pasta) if f.startswith("config.ini.antigo-")]
                self.assertEqual(len(afastados), 1, os.listdir(self.pasta))
                self.assertEqual(saida, "Conectado — Gráfica Azul. O que estava no lugar de config.ini não era um "
                                 "arquivo e foi renomeado para %s.\n" % afastados[0])
                self.assertTrue(self.token_gravado().startswith("lorva-protegido:1:"))

    def test_o_agente_le_o_token_gravado(self):
        codigo, _, erro = self.instalar(TOKEN + "\n")
        self.assertEqual(codigo, 0, erro)
        env = ambiente_do_agente(self.dados, AGENTE_SERVIDOR_URL_TESTE=self.url)
        p = subprocess.run([AGENTE], env=env, capture_output=True, text=True, timeout=prazo_teste(120))
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertTrue(p.stdout.rstrip("\n").endswith("] token " + TOKEN), p.stdout)
        with open(os.path.join(self.controle, "pedidos.jsonl"), encoding="utf-8") as f:
            self.assertIn('["Authorization", "Bearer %s"]' % TOKEN, f.read())

    def test_nada_gravado(self):
        casos = [
            ("vazio", "", "Informe o token do agente (você recebe da Tavessa Informática).\n"),
            ("só espaços", " \t\n", "Informe o token do agente (você recebe da Tavessa Informática).\n"),
            ("duas linhas", TOKEN + "\n" + TOKEN + "\n", "O token deve vir numa só linha da entrada padrão.\n"),
            ("linha em branco depois", TOKEN + "\n\n", "O token deve vir numa só linha da entrada padrão.\n"),
            ("longo demais", "x" * 5000, "Token longo demais (mais de 4096 bytes).\n"),
        ]
        for nome, entrada, mensagem in casos:
            with self.subTest(nome):
                codigo, saida, erro = self.instalar(entrada)
                self.assertEqual((codigo, saida, erro), (1, "", mensagem))
                self.assertEqual(os.listdir(self.pasta), [])

    def test_pasta_de_dados_sem_escrita(self):
        # The data folder of an account that may not write it: as root, the
        # command runs as another account (root writes anywhere).
        como = ()
        if os.geteuid() == 0:
            como = ("setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--")
        else:
            os.chmod(self.pasta, 0o555)
            self.addCleanup(os.chmod, self.pasta, 0o755)
        codigo, saida, erro = self.instalar(TOKEN + "\n", como=como)
        self.assertEqual((codigo, saida), (1, ""), erro)
        self.assertTrue(erro.startswith("Não consegui salvar a configuração ("), erro)
        self.assertEqual(os.listdir(self.pasta), [])


if __name__ == "__main__":
    unittest.main()
