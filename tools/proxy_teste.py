#!/usr/bin/python3
"""A tiny HTTP CONNECT proxy on loopback for the tests (standard library only).

    /usr/bin/python3 tools/proxy_teste.py --porta 0 --controle DIR

Each CONNECT target ("host:port") is appended to DIR/conexoes.txt and then tunnelled.
Only loopback targets are tunnelled; others get 403. Other methods get 405.
When ready it writes its port to DIR/porta and prints "porta N".
"""

import argparse
import os
import select
import socket
import socketserver
import sys
import threading

_trava = threading.Lock()


def _loopback(host):
    try:
        return all(i[4][0].startswith("127.") or i[4][0] == "::1" for i in socket.getaddrinfo(host, None))
    except socket.gaierror:
        return False


class Tunel(socketserver.StreamRequestHandler):
    timeout = 60

    def handle(self):
        linha = self.rfile.readline(65536).decode("latin-1").strip()
        while self.rfile.readline(65536) not in (b"\r\n", b"\n", b""):
            pass
        partes = linha.split()
        if len(partes) != 3 or partes[0] != "CONNECT":
            self.wfile.write(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
            return
        alvo = partes[1]
        with _trava:
            with open(os.path.join(self.server.controle, "conexoes.txt"), "a") as f:
                f.write(alvo + "\n")
        host, _, porta = alvo.rpartition(":")
        host = host.strip("[]")
        if not _loopback(host):
            self.wfile.write(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")
            return
        try:
            destino = socket.create_connection((host, int(porta)), timeout=10)
        except (OSError, ValueError):
            self.wfile.write(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
            return
        self.wfile.write(b"HTTP/1.1 200 Connection established\r\n\r\n")
        self.wfile.flush()
        self._encaminhar(self.connection, destino)

    @staticmethod
    def _encaminhar(a, b):
        with b:
            pares = {a: b, b: a}
            while True:
                prontos, _, _ = select.select(list(pares), [], [], 60)
                if not prontos:
                    return
                for s in prontos:
                    dados = s.recv(65536)
                    if not dados:
                        return
                    pares[s].sendall(dados)


class Proxy(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--porta", type=int, default=0)
    p.add_argument("--controle", required=True)
    opcoes = p.parse_args()
    servidor = Proxy(("127.0.0.1", opcoes.porta), Tunel)
    servidor.controle = opcoes.controle
    porta = servidor.server_address[1]
    destino = os.path.join(opcoes.controle, "porta")
    with open(destino + ".tmp", "w") as f:
        f.write("%d\n" % porta)
    os.replace(destino + ".tmp", destino)
    print("porta %d" % porta, flush=True)
    servidor.serve_forever()


if __name__ == "__main__":
    import signal

    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    main()
