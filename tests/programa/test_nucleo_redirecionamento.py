"""The example core's requests to the server and redirects: the token goes
along only to the same origin (scheme, host and port), as the agent's own
client does; a redirect to another port, host or scheme gets no
Authorization. Local servers only: the service's HTTPS server on loopback
answering with redirects, and the listeners the redirects point at, which
record what they receive.
"""

import http.server
import os
import ssl
import threading
import unittest

FONTE = os.environ["AGENTE_FONTE_DIR"]
MATERIAL = os.environ["AGENTE_MATERIAL_DIR"]
TOKEN = "tok-redirecionamento"


class Registro(http.server.BaseHTTPRequestHandler):
    """Answers {} and keeps each request's Authorization (None when absent)."""

    def do_GET(self):
        self.server.recebidos.append(self.headers.get("Authorization"))
        corpo = b"{}"
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(corpo)))
        self.end_headers()
        self.wfile.write(corpo)

    def log_message(self, *_):
        pass


class Redireciona(Registro):
    """/ir?para=URL answers 302 to URL; anything else as Registro."""

    def do_GET(self):
        if self.path.startswith("/ir?para="):
            self.server.recebidos.append(self.headers.get("Authorization"))
            self.send_response(302)
            self.send_header("Location", self.path[len("/ir?para="):])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        super().do_GET()


def servidor(classe, tls):
    s = http.server.ThreadingHTTPServer(("127.0.0.1", 0), classe)
    s.recebidos = []
    if tls:
        contexto = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        contexto.load_cert_chain(os.path.join(MATERIAL, "servidor.pem"), os.path.join(MATERIAL, "servidor.key"))
        s.socket = contexto.wrap_socket(s.socket, server_side=True)
    threading.Thread(target=s.serve_forever, daemon=True).start()
    return s


class Redirecionamento(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.environ["SSL_CERT_FILE"] = os.path.join(MATERIAL, "ca.pem")
        cls.ns = {}
        with open(os.path.join(FONTE, "tools", "nucleo_exemplo.py"), encoding="utf-8") as f:
            exec(compile(f.read(), "agente_core", "exec"), cls.ns)
        cls.origem = servidor(Redireciona, tls=True)
        cls.outra_https = servidor(Registro, tls=True)
        cls.http = servidor(Registro, tls=False)

    @classmethod
    def tearDownClass(cls):
        for s in (cls.origem, cls.outra_https, cls.http):
            s.shutdown()
            s.server_close()

    def test_token_so_na_mesma_origem(self):
        porta = self.origem.server_address[1]
        casos = [  # where the redirect points, the server that answers it, whether the token goes along
            ("https://127.0.0.1:%d/api/print/outra" % porta, self.origem, True),
            ("http://127.0.0.1:%d/api/print/redes" % self.http.server_address[1], self.http, False),
            ("https://127.0.0.1:%d/api/print/redes" % self.outra_https.server_address[1], self.outra_https, False),
            ("https://localhost:%d/api/print/redes" % porta, self.origem, False),
        ]
        for destino, alvo, leva_token in casos:
            with self.subTest(destino=destino):
                for s in (self.origem, self.outra_https, self.http):
                    s.recebidos.clear()
                resposta = self.ns["pedir_json"]("https://127.0.0.1:%d/ir?para=%s" % (porta, destino), TOKEN)
                self.assertEqual(resposta, {})
                self.assertEqual(self.origem.recebidos[0], "Bearer " + TOKEN)
                self.assertEqual(alvo.recebidos[-1], "Bearer " + TOKEN if leva_token else None)

    def test_sem_redirecionamento_leva_o_token(self):
        self.origem.recebidos.clear()
        self.assertEqual(self.ns["pedir_json"]("https://127.0.0.1:%d/api/print/x" % self.origem.server_address[1],
                                               TOKEN), {})
        self.assertEqual(self.origem.recebidos, ["Bearer " + TOKEN])


if __name__ == "__main__":
    unittest.main()
