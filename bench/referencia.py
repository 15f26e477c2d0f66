#!/usr/bin/python3
"""The reference cycle: the agent's steps done by a plain Python 3 script.

Download the core over HTTPS (urllib, the test root only), check its minisign
signature (Ed25519, python3-nacl), write the cache atomically, compile, exec
in a fresh namespace and call run_cycle. Prints the time of each cycle.

    referencia.py --url URL --token T --chave-pub minisign.pub --ca ca.pem \\
                  --cache FILE --ciclos N [--aquecimento W]
"""

import argparse
import base64
import builtins
import configparser
import hashlib
import json
import os
import ssl
import time
import urllib.request

import nacl.signing

CAMINHO = "/api/print/agente/script"
PASTA = "VuvizOdudeAgente"


def chave_publica(arquivo):
    with open(arquivo, encoding="ascii") as f:
        linha = [l for l in f.read().splitlines() if l.startswith("RW")][0]
    bruto = base64.b64decode(linha)
    return bruto[2:10], nacl.signing.VerifyKey(bruto[10:42])


def verificar(corpo, assinatura, chave):
    """minisign: the signature of the body (prehashed with BLAKE2b-512 for
    "ED"), then the global signature over it and the trusted comment."""
    id_chave, verificador = chave
    linhas = assinatura.decode("utf-8").splitlines()
    sig = base64.b64decode(linhas[1])
    algoritmo, id_sig, valor = sig[:2], sig[2:10], sig[10:74]
    if id_sig != id_chave:
        raise ValueError("outra chave")
    mensagem = hashlib.blake2b(corpo, digest_size=64).digest() if algoritmo == b"ED" else corpo
    verificador.verify(mensagem, valor)
    comentario = linhas[2][len("trusted comment: "):].encode("utf-8")
    verificador.verify(valor + comentario, base64.b64decode(linhas[3]))


def gravar_atomico(destino, conteudo):
    pasta = os.path.dirname(destino) or "."
    temporario = destino + ".novo"
    with open(temporario, "wb") as f:
        f.write(conteudo)
        f.flush()
        os.fsync(f.fileno())
    os.replace(temporario, destino)
    fd = os.open(pasta, os.O_RDONLY)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)


def argumentos_de_execucao():
    """The arguments of the whole-run peers: --chave-pub and --ca."""
    p = argparse.ArgumentParser()
    p.add_argument("--chave-pub", required=True)
    p.add_argument("--ca", required=True)
    return p.parse_args()


def opcoes_da_config(cfg, pasta):
    """What ciclo needs, from a read config.ini and the data folder."""
    return argparse.Namespace(url=cfg.get("servidor", "url").rstrip("/"),
                              token=cfg.get("servidor", "token").strip(),
                              cache=os.path.join(pasta, "agente_core_cache.py"))


def ciclo(opcoes, contexto, chave, log):
    pedido = urllib.request.Request(opcoes.url + CAMINHO, headers={
        "Authorization": "Bearer " + opcoes.token, "Accept": "text/plain"})
    with urllib.request.urlopen(pedido, timeout=30, context=contexto) as r:
        corpo = r.read()
        assinatura = base64.b64decode(r.headers["X-Agente-Assinatura"].strip())
        versao = r.headers.get("X-Agente-Versao", "?")
    texto = corpo.decode("utf-8")
    if "def run_cycle" not in texto:
        raise ValueError("não é um núcleo")
    verificar(corpo, assinatura, chave)
    gravar_atomico(opcoes.cache, b"# agente-assinatura: " + base64.b64encode(assinatura) + b"\n" + corpo)
    log("núcleo atualizado do servidor (v%s)" % versao)

    cfg = configparser.ConfigParser(interpolation=None)
    cfg.read_dict({"servidor": {"url": opcoes.url, "token": opcoes.token},
                   "coleta": {"community": "public", "ip_range": "", "intervalo_min": "60"}})
    codigo = compile(texto, "agente_core", "exec")
    ns = {"__builtins__": builtins}
    exec(codigo, ns)
    return ns["run_cycle"](cfg, log)


def main():
    p = argparse.ArgumentParser()
    for nome in ("--url", "--token", "--chave-pub", "--ca", "--cache"):
        p.add_argument(nome, required=True)
    p.add_argument("--ciclos", type=int, default=20)
    p.add_argument("--aquecimento", type=int, default=2)
    opcoes = p.parse_args()

    contexto = ssl.create_default_context(cafile=opcoes.ca)
    chave = chave_publica(opcoes.chave_pub)
    linhas = []
    tempos = []
    for n in range(opcoes.aquecimento + opcoes.ciclos):
        inicio = time.perf_counter()
        ciclo(opcoes, contexto, chave, linhas.append)
        if n >= opcoes.aquecimento:
            tempos.append((time.perf_counter() - inicio) * 1000)
    print(json.dumps({"tempos_ms": tempos}))


if __name__ == "__main__":
    main()
