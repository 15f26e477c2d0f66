#!/usr/bin/python3
"""Servidor da demonstração: o servidor de desenvolvimento (tools/servidor_dev.py) com a
parte do serviço que o núcleo de coleta usa. Só escuta em loopback.

    /usr/bin/python3 tools/demo/servidor_demo.py --cert servidor.pem --chave servidor.key \\
        --minisign-chave minisign.key --core tools/nucleo_exemplo.py --tokens demo \\
        --redes 127.0.0.1:16101,127.0.0.1:16102,127.0.0.1:16103 --leituras leituras.jsonl

Rotas, além das do servidor de desenvolvimento (núcleo e check-in):
    GET  /api/print/redes      {"redes": [...]}: os alvos de --redes (401 sem token conhecido)
    POST /api/print/leituras   {"versao_nucleo": "1.0", "leituras": [{...}, ...]}
                               -> {"recebidas": n}; 400 se o corpo não tem essa forma,
                               401 sem token conhecido. Cada leitura vai, com "recebido_em",
                               numa linha de --leituras (JSON Lines) ou só para a memória.
    GET  /                     página com a última leitura de cada impressora
"""

import html
import json
import os
import sys
import threading
from datetime import datetime, timezone

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import servidor_dev  # noqa: E402

CAMPOS_LEITURA = ("ip", "porta", "serial", "modelo", "total", "mono", "cor", "lido_em")


class Leituras:
    """As leituras recebidas, em memória e, com um arquivo, também no disco (JSON Lines)."""

    def __init__(self, arquivo=None):
        self.arquivo = arquivo
        self.trava = threading.Lock()
        self.todas = []
        if arquivo and os.path.exists(arquivo):
            with open(arquivo, encoding="utf-8") as f:
                self.todas = [json.loads(linha) for linha in f if linha.strip()]

    def guardar(self, novas):
        with self.trava:
            self.todas.extend(novas)
            if self.arquivo:
                with open(self.arquivo, "a", encoding="utf-8") as f:
                    for leitura in novas:
                        f.write(json.dumps(leitura, ensure_ascii=False) + "\n")

    def ultimas(self):
        """A leitura mais recente de cada impressora (pelo número de série, ou endereço)."""
        with self.trava:
            por_impressora = {}
            for leitura in self.todas:
                chave = leitura.get("serial") or "%s:%s" % (leitura.get("ip"), leitura.get("porta"))
                por_impressora[chave] = leitura
            return list(por_impressora.values())


def token_conhecido(h):
    token = h.token()
    return token in h.opcoes.tokens if h.opcoes.tokens else bool(token)


def responder_json(h, corpo, status=200):
    h.responder({"status": status, "corpo": json.dumps(corpo, ensure_ascii=False),
                 "content_type": "application/json"})


def rota_redes(h):
    if not token_conhecido(h):
        responder_json(h, {"erro": "token inválido"}, 401)
        return
    responder_json(h, {"redes": h.opcoes.redes})


def ler_corpo_leituras(corpo):
    """As leituras do corpo do POST, ou None quando ele não tem a forma combinada."""
    try:
        dados = json.loads(corpo.decode("utf-8"))
    except (UnicodeDecodeError, ValueError):
        return None
    leituras = dados.get("leituras") if isinstance(dados, dict) else None
    if not isinstance(leituras, list) or not all(isinstance(x, dict) for x in leituras):
        return None
    return leituras


def rota_leituras(h):
    if not token_conhecido(h):
        responder_json(h, {"erro": "token inválido"}, 401)
        return
    leituras = ler_corpo_leituras(h.corpo)
    if leituras is None:
        responder_json(h, {"erro": "esperado {\"leituras\": [...]}"}, 400)
        return
    agora = datetime.now(timezone.utc).isoformat(timespec="seconds")
    h.leituras.guardar([{**{c: x.get(c) for c in CAMPOS_LEITURA}, "recebido_em": agora}
                               for x in leituras])
    responder_json(h, {"recebidas": len(leituras)})


def celula(valor):
    return "<td>%s</td>" % ("—" if valor is None else html.escape(str(valor)))


def rota_pagina(h):
    linhas = "\n".join(
        "<tr>%s</tr>" % "".join(celula(x.get(c)) for c in
                                ("serial", "modelo", "total", "mono", "cor", "ip", "porta", "recebido_em"))
        for x in h.leituras.ultimas())
    pagina = """<!doctype html>
<html lang="pt-BR"><head><meta charset="utf-8"><meta http-equiv="refresh" content="10">
<title>LORVA WEB (demonstração): leituras</title>
<style>body{font-family:sans-serif;background:#0c1124;color:#e2e8f0;margin:2em}
th,td{padding:.3em .8em;text-align:left;border-bottom:1px solid #94a3b8}th{color:#22d3ee}
td:nth-child(3),td:nth-child(4),td:nth-child(5){text-align:right}</style></head>
<body><h1>Leituras recebidas</h1>
<table><tr><th>Série</th><th>Modelo</th><th>Total</th><th>Mono</th><th>Cor</th>
<th>IP</th><th>Porta</th><th>Recebida em (UTC)</th></tr>
%s
</table><p>%s</p></body></html>
""" % (linhas, "Nenhuma leitura ainda: o agente envia a cada ciclo." if not linhas else "")
    h.responder({"corpo": pagina, "content_type": "text/html; charset=utf-8"})


class ManipuladorDemo(servidor_dev.Manipulador):
    leituras = Leituras()
    ROTAS = {**servidor_dev.Manipulador.ROTAS,
             ("GET", "/api/print/redes"): rota_redes,
             ("POST", "/api/print/leituras"): rota_leituras,
             ("GET", "/"): rota_pagina}


def criar_parser():
    p = servidor_dev.criar_parser()
    p.add_argument("--redes", type=lambda s: [r.strip() for r in s.split(",") if r.strip()], default=[],
                   help="alvos que /api/print/redes entrega, separados por vírgula")
    p.add_argument("--leituras", help="arquivo JSON Lines onde as leituras ficam guardadas")
    return p


if __name__ == "__main__":
    import signal

    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    opcoes = criar_parser().parse_args()
    ManipuladorDemo.leituras = Leituras(opcoes.leituras)
    servidor_dev.principal(opcoes, ManipuladorDemo)
