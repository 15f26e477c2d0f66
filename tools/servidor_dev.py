#!/usr/bin/python3
"""Development server of the agent's service: HTTPS (or plain HTTP) on loopback.

Python 3 standard library only; run with /usr/bin/python3.

    /usr/bin/python3 tools/servidor_dev.py --cert servidor.pem --chave servidor.key \\
        --minisign-chave minisign.key --core nucleo.py --tokens tok1,tok2

Default routes (no script):
    GET  /api/print/agente/script   the --core file's text; X-Agente-Versao = the first VERSAO
                                    assignment of the text; X-Agente-Assinatura = the complete
                                    minisign signature file of the body, as one line of base64.
                                    401 when --tokens is given and the Bearer token is not in it.
    POST /api/print/checkin         {"ok": true, "cliente": --cliente} for a known token, 401
                                    otherwise. Without --tokens every non-empty token is known.

When ready it writes its port to DIR/porta (with --controle) and prints "porta N".

Scripted answers (--controle DIR). On every request the server reads DIR/roteiro.json, if present:
    {"METODO /caminho": answer-or-list, ...}
A list is used in order, its last answer repeating; a single object is always that answer
(a changed list starts again from its first answer). "/caminho" may include the query; the
path without the query is tried next. An answer holds any of:
    status          HTTP status (default 200, or 302 with "redirecionar")
    cabecalhos      {"Nome": "valor"} extra headers
    corpo           text, sent as UTF-8           corpo_b64      bytes, standard base64
    repetir         n: the body is the text (or bytes) repeated n times
    content_type    Content-Type (default "text/plain; charset=utf-8"; null = no header)
    assinar         true: X-Agente-Assinatura over the body bytes with --minisign-chave
    assinar_com     path of another minisign secret key to sign with
    legado          true: legacy "Ed" signature (minisign -S -l)
    versao          X-Agente-Versao
    gzip / deflate  true: the body is sent with that Content-Encoding
    atraso          seconds to wait before answering
    pausa_no_corpo  seconds to stall after sending the headers and half the body
    fechar          true: close the connection without answering
    sem_fim         true: no Content-Length; the body is sent again and again until the client
                    hangs up
    resetar         true: half the body, then the connection is reset (RST)
    gzip_truncado   true: gzip, and only the first half of the compressed bytes is sent
    redirecionar    Location (absolute URL or relative path)
Every request is appended to DIR/pedidos.jsonl as
    {"metodo", "caminho", "cabecalhos": [[nome, valor], ...] (as received, in order), "corpo"}
before it is answered.

Extending (the demo server does this): import this module, subclass Manipulador and add
routes to its table; each route is a function of the handler that answers the request.

    import servidor_dev

    def pagina(h):
        h.responder({"corpo": "olá", "content_type": "text/html; charset=utf-8"})

    class ManipuladorDemo(servidor_dev.Manipulador):
        ROTAS = {**servidor_dev.Manipulador.ROTAS, ("GET", "/"): pagina}

    parser = servidor_dev.criar_parser()
    parser.add_argument("--outra-opcao")
    servidor_dev.principal(parser.parse_args(), ManipuladorDemo)

Inside a route: h.command, h.caminho (path without the query), h.path, h.headers, h.corpo
(bytes), h.token() (the Bearer token or None), h.opcoes (the parsed options) and
h.responder(answer) with an answer as above.
"""

import argparse
import base64
import gzip
import http.server
import json
import os
import re
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import zlib

MINISIGN = "/usr/bin/minisign"
ROTA_CORE = "/api/print/agente/script"
ROTA_CHECKIN = "/api/print/checkin"
CABECALHO_VERSAO = "X-Agente-Versao"
CABECALHO_ASSINATURA = "X-Agente-Assinatura"
CONTENT_TYPE_PADRAO = "text/plain; charset=utf-8"

_RE_VERSAO = re.compile(r"VERSAO\s*=\s*[\"']([^\"']+)[\"']")


def versao_do_texto(texto):
    """The first VERSAO assignment of the core's text, or None."""
    m = _RE_VERSAO.search(texto)
    return m.group(1) if m else None


def assinar(corpo, chave, legado=False):
    """The complete minisign signature file of `corpo` (bytes), made with Debian's minisign."""
    with tempfile.TemporaryDirectory() as pasta:
        arquivo = os.path.join(pasta, "corpo")
        with open(arquivo, "wb") as f:
            f.write(corpo)
        cmd = [MINISIGN, "-S", "-s", chave, "-m", arquivo, "-x", arquivo + ".minisig"]
        if legado:
            cmd.append("-l")
        subprocess.run(cmd, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        with open(arquivo + ".minisig", "rb") as f:
            return f.read()


def rota_core(h):
    if h.opcoes.tokens and h.token() not in h.opcoes.tokens:
        h.responder({"status": 401, "corpo": "token inválido"})
        return
    if not h.opcoes.core:
        h.responder({"status": 404, "corpo": "sem núcleo"})
        return
    with open(h.opcoes.core, encoding="utf-8", newline="") as f:  # line ends kept as they are
        texto = f.read()
    resposta = {"corpo": texto, "assinar": True}
    versao = versao_do_texto(texto)
    if versao is not None:
        resposta["versao"] = versao
    h.responder(resposta)


def rota_checkin(h):
    token = h.token()
    conhecido = token in h.opcoes.tokens if h.opcoes.tokens else bool(token)
    if conhecido:
        corpo = {"ok": True, "cliente": h.opcoes.cliente}
        h.responder({"corpo": json.dumps(corpo, ensure_ascii=False), "content_type": "application/json"})
    else:
        h.responder({"status": 401, "corpo": json.dumps({"ok": False}), "content_type": "application/json"})


class Manipulador(http.server.BaseHTTPRequestHandler):
    """One request: record it, answer from the script if it names the route, else from ROTAS."""

    protocol_version = "HTTP/1.1"
    timeout = 120
    ROTAS = {("GET", ROTA_CORE): rota_core, ("POST", ROTA_CHECKIN): rota_checkin}

    @property
    def opcoes(self):
        return self.server.opcoes

    # --- connection ----------------------------------------------------------

    def setup(self):
        # The TLS handshake runs here, on the request's own thread.
        if self.server.contexto_tls is not None:
            self.request.settimeout(self.timeout)
            self.request = self.server.contexto_tls.wrap_socket(self.request, server_side=True)
        super().setup()

    def log_message(self, formato, *args):
        sys.stderr.write("%s %s\n" % (self.address_string(), formato % args))

    # --- request -------------------------------------------------------------

    def _tratar(self):
        tamanho = int(self.headers.get("Content-Length") or 0)
        self.corpo = self.rfile.read(tamanho) if tamanho > 0 else b""
        self.caminho = urllib.parse.urlsplit(self.path).path
        self._registrar()
        resposta = self._do_roteiro()
        if resposta is not None:
            self.responder(resposta)
            return
        rota = self.ROTAS.get((self.command, self.caminho))
        if rota is None:
            self.responder({"status": 404, "corpo": "não encontrado"})
        else:
            rota(self)

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = _tratar

    def token(self):
        valor = self.headers.get("Authorization") or ""
        return valor[len("Bearer "):] if valor.startswith("Bearer ") else None

    def _registrar(self):
        if not self.opcoes.controle:
            return
        linha = json.dumps({"metodo": self.command, "caminho": self.path,
                            "cabecalhos": [[n, v] for n, v in self.headers.items()],
                            "corpo": self.corpo.decode("utf-8", errors="replace")}, ensure_ascii=False)
        with self.server.trava:
            with open(os.path.join(self.opcoes.controle, "pedidos.jsonl"), "a", encoding="utf-8") as f:
                f.write(linha + "\n")

    def _do_roteiro(self):
        if not self.opcoes.controle:
            return None
        arquivo = os.path.join(self.opcoes.controle, "roteiro.json")
        try:
            with open(arquivo, encoding="utf-8") as f:
                roteiro = json.load(f)
        except FileNotFoundError:
            return None
        for chave in ("%s %s" % (self.command, self.path), "%s %s" % (self.command, self.caminho)):
            if chave in roteiro:
                respostas = roteiro[chave]
                if isinstance(respostas, dict):
                    return respostas
                with self.server.trava:
                    marca = (chave, json.dumps(respostas, sort_keys=True))
                    n = self.server.contagem.get(marca, 0)
                    self.server.contagem[marca] = n + 1
                return respostas[min(n, len(respostas) - 1)] if respostas else None
        return None

    # --- answer --------------------------------------------------------------

    def responder(self, r):
        """Sends one answer described as in the module's documentation."""
        if r.get("atraso"):
            time.sleep(float(r["atraso"]))
        if r.get("fechar"):
            self.close_connection = True
            try:
                self.request.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            return
        if "corpo_b64" in r:
            corpo = base64.b64decode(r["corpo_b64"])
        else:
            corpo = str(r.get("corpo", "")).encode("utf-8")
        if r.get("repetir"):
            corpo = corpo * int(r["repetir"])
        cabecalhos = []
        content_type = r.get("content_type", CONTENT_TYPE_PADRAO)
        if content_type is not None:
            cabecalhos.append(("Content-Type", content_type))
        if r.get("versao") is not None:
            cabecalhos.append((CABECALHO_VERSAO, str(r["versao"])))
        if r.get("assinar") or r.get("assinar_com"):
            chave = r.get("assinar_com") or self.opcoes.minisign_chave
            assinatura = assinar(corpo, chave, bool(r.get("legado")))
            cabecalhos.append((CABECALHO_ASSINATURA, base64.b64encode(assinatura).decode("ascii")))
        if r.get("redirecionar") is not None:
            cabecalhos.append(("Location", r["redirecionar"]))
        if r.get("gzip") or r.get("gzip_truncado"):
            corpo = gzip.compress(corpo)
            if r.get("gzip_truncado"):
                corpo = corpo[: len(corpo) // 2]
            cabecalhos.append(("Content-Encoding", "gzip"))
        elif r.get("deflate"):
            corpo = zlib.compress(corpo)
            cabecalhos.append(("Content-Encoding", "deflate"))
        for nome, valor in (r.get("cabecalhos") or {}).items():
            cabecalhos.append((nome, str(valor)))
        status = int(r.get("status", 302 if r.get("redirecionar") is not None else 200))

        self.send_response(status)
        for nome, valor in cabecalhos:
            self.send_header(nome, valor)
        if r.get("sem_fim"):
            self._sem_fim(corpo or b"x")
            return
        self.send_header("Content-Length", str(len(corpo)))
        self.end_headers()
        if self.command == "HEAD":
            return
        if r.get("resetar"):
            self.wfile.write(corpo[: len(corpo) // 2])
            self.wfile.flush()
            self._resetar()
            return
        pausa = r.get("pausa_no_corpo")
        if pausa:
            metade = len(corpo) // 2
            self.wfile.write(corpo[:metade])
            self.wfile.flush()
            time.sleep(float(pausa))
            corpo = corpo[metade:]
        self.wfile.write(corpo)
        self.wfile.flush()


    def _sem_fim(self, pedaco):
        self.close_connection = True
        self.end_headers()
        bloco = pedaco * max(1, 65536 // len(pedaco))
        try:
            while True:
                self.wfile.write(bloco)
        except OSError:
            pass

    def _resetar(self):
        self.close_connection = True
        bruto = self.connection
        try:
            bruto.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        except OSError:
            pass
        try:
            socket.socket.close(bruto) if isinstance(bruto, ssl.SSLSocket) else bruto.close()
        except OSError:
            pass


class ServidorDev(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, opcoes, manipulador=Manipulador):
        self.opcoes = opcoes
        self.trava = threading.Lock()
        self.contagem = {}
        self.contexto_tls = None
        if not opcoes.http:
            if not (opcoes.cert and opcoes.chave):
                raise SystemExit("HTTPS precisa de --cert e --chave (ou use --http)")
            self.contexto_tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            self.contexto_tls.load_cert_chain(opcoes.cert, opcoes.chave)
        super().__init__((opcoes.host, opcoes.porta), manipulador)

    def handle_error(self, request, client_address):
        # A client that refuses our certificate or hangs up is not news.
        sys.stderr.write("%s: %s\n" % (client_address, sys.exc_info()[1]))


def criar_parser():
    p = argparse.ArgumentParser(description="Servidor de desenvolvimento do agente (loopback).")
    p.add_argument("--porta", type=int, default=0, help="0 = qualquer porta livre")
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--cert", help="certificado do servidor (PEM)")
    p.add_argument("--chave", help="chave do certificado")
    p.add_argument("--http", action="store_true", help="HTTP simples em vez de HTTPS")
    p.add_argument("--minisign-chave", help="chave secreta minisign (sem senha) para assinar")
    p.add_argument("--controle", help="pasta de roteiro.json, pedidos.jsonl e porta")
    p.add_argument("--core", help="arquivo do núcleo servido em " + ROTA_CORE)
    p.add_argument("--tokens", type=lambda s: [t for t in s.split(",") if t], default=[],
                   help="tokens aceitos, separados por vírgula")
    p.add_argument("--cliente", default="Cliente Demo", help="nome do cliente no check-in")
    return p


def _verificar_loopback(host):
    try:
        infos = socket.getaddrinfo(host, None)
    except socket.gaierror as e:
        raise SystemExit("host inválido: %s" % e)
    for info in infos:
        endereco = info[4][0]
        if not (endereco.startswith("127.") or endereco == "::1"):
            raise SystemExit("o servidor de desenvolvimento só escuta em loopback, não em %s" % host)


def principal(opcoes, manipulador=Manipulador):
    _verificar_loopback(opcoes.host)
    if ":" in opcoes.host:
        ServidorDev.address_family = socket.AF_INET6
    servidor = ServidorDev(opcoes, manipulador)
    porta = servidor.server_address[1]
    if opcoes.controle:
        os.makedirs(opcoes.controle, exist_ok=True)
        destino = os.path.join(opcoes.controle, "porta")
        with open(destino + ".tmp", "w") as f:
            f.write("%d\n" % porta)
        os.replace(destino + ".tmp", destino)
    print("porta %d" % porta, flush=True)
    try:
        servidor.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        servidor.server_close()


if __name__ == "__main__":
    import signal

    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    principal(criar_parser().parse_args())
