#!/usr/bin/python3
"""One console agent (the soak build: a minute of 20 ms, time-outs of 1 s)
against a hostile server on loopback that picks, at random for every cycle,
one of the answers in TIPOS. Every cycle's lines are checked against the
answer it met; resident memory and open descriptors are measured after the
warm-up and at the end.

    soak.py [--ciclos N] [--semente S] [--json FILE]

Environment: AGENTE_FONTE_DIR, AGENTE_MATERIAL_DIR, AGENTE_BINARIO_SOAK (as
CTest sets them). Exit status 0 when every check held.
"""

import argparse
import base64
import collections
import gzip
import json
import os
import random
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

FONTE = os.environ["AGENTE_FONTE_DIR"]
MATERIAL = os.environ["AGENTE_MATERIAL_DIR"]
AGENTE = os.environ["AGENTE_BINARIO_SOAK"]
sys.path.insert(0, os.path.join(FONTE, "tools"))
import servidor_dev  # noqa: E402
from comum import prazo_teste  # noqa: E402

TIPOS = ["recusar", "resetar", "travar", "401", "500", "redirecionar", "sem_marca",
         "assinatura_ruim", "sem_assinatura", "gzip_truncado", "grande", "bom"]
SALTOS = 30  # redirects the agent follows; one more is a failure
SEM_CONEXAO = "núcleo: sem conexão ("
USANDO_CACHE_LOCAL = "); usando cache local"
SEM_NUCLEO = "Sem núcleo de coleta (sem internet e sem cache). Tentando de novo no próximo ciclo."
NAO_ASSINADO = "NÃO ASSINADO"


def core(versao):
    return ("VERSAO = '%s'\n\ndef run_cycle(cfg, _log):\n"
            "    _log('núcleo assinado v' + VERSAO + ' rodando')\n    return {'enviados': 1}\n" % versao)


NUCLEO_FALSO = ("VERSAO = '6.6.6'\n\ndef run_cycle(cfg, _log):\n"
                "    _log('%s: núcleo sem assinatura válida rodando')\n    return {'enviados': 1}\n" % NAO_ASSINADO)


def assinatura(texto, chave="minisign.key"):
    return base64.b64encode(servidor_dev.assinar(texto.encode("utf-8"), os.path.join(MATERIAL, chave))).decode()


def linha_esperada(tipo, linha, versao):
    """Whether `linha` is the download line of a cycle that met `tipo`."""
    inesperada = "núcleo: resposta inesperada do servidor (%s); usando cache"
    if tipo == "recusar":
        return linha.startswith(SEM_CONEXAO + "não foi possível conectar: ") and linha.endswith(USANDO_CACHE_LOCAL)
    if tipo == "resetar":
        return linha.startswith(SEM_CONEXAO) and linha.endswith(USANDO_CACHE_LOCAL) and "tempo esgotado" not in linha
    if tipo == "travar":
        return linha.startswith(SEM_CONEXAO + "tempo esgotado: ") and linha.endswith(USANDO_CACHE_LOCAL)
    if tipo in ("401", "500"):
        return linha == inesperada % tipo
    if tipo == "redirecionar":
        return linha == SEM_CONEXAO + "redirecionamentos demais (limite de 30)" + USANDO_CACHE_LOCAL
    if tipo in ("sem_marca", "assinatura_ruim", "sem_assinatura", "gzip_truncado"):
        return linha == inesperada % "200"
    if tipo == "grande":
        return linha == SEM_CONEXAO + "resposta maior que o limite de 32 MiB" + USANDO_CACHE_LOCAL
    if tipo == "bom":
        return linha == "núcleo atualizado do servidor (v%s)" % versao
    raise ValueError(tipo)


class Escuta:
    """The listening socket on a fixed port, which can be closed (connections
    are then refused) and opened again."""

    def __init__(self, servidor, porta):
        self.servidor, self.porta = servidor, porta
        self.trava = threading.Lock()
        self.sock = None
        self.aberta = threading.Event()
        threading.Thread(target=self._aceitar, daemon=True).start()

    def abrir(self):
        with self.trava:
            if self.sock is not None:
                return
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            s.bind(("127.0.0.1", self.porta))
            s.listen(64)
            self.sock = s
            self.aberta.set()

    def fechar(self):
        with self.trava:
            if self.sock is None:
                return
            self.aberta.clear()
            try:
                self.sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            self.sock.close()
            self.sock = None

    def _aceitar(self):
        while True:
            self.aberta.wait()
            s = self.sock
            if s is None:
                continue
            try:
                conexao, endereco = s.accept()
            except OSError:
                continue
            self.servidor.process_request(conexao, endereco)


class Plano:
    """The answer of every cycle, chosen in advance, and where the agent is."""

    def __init__(self, ciclos, semente):
        rng = random.Random(semente)
        self.tipos = [rng.choice(TIPOS) for _ in range(ciclos + 2)]
        self.cond = threading.Condition()
        self.atual = 0          # the cycle the agent runs now (set from its log)
        self.servido = -1       # the last cycle whose first request arrived
        self.escuta = None
        self.erros = []

    def tipo(self, k):
        return self.tipos[k]

    def versao(self, k):
        return "1.%d" % k

    def ciclo_do_pedido(self):
        """The cycle a first request belongs to: the one the agent runs now."""
        with self.cond:
            if not self.cond.wait_for(lambda: self.atual > self.servido, timeout=prazo_teste(20)):
                self.erros.append("pedido a mais no ciclo %d" % self.servido)
                return None
            self.servido = self.atual
            return self.atual

    def ultimo_pedido(self, k):
        """The last request of cycle k arrived: close the port when the next
        cycle is to be refused."""
        if self.tipo(k + 1) == "recusar":
            self.escuta.fechar()


def criar_manipulador(plano):
    zeros = gzip.compress(b"\0" * (33 << 20))
    grande = base64.b64encode(zeros).decode()
    assinaturas = {}

    def assinada(texto, chave="minisign.key"):
        if (texto, chave) not in assinaturas:
            assinaturas[(texto, chave)] = assinatura(texto, chave)
        return assinaturas[(texto, chave)]

    def rota(h):
        consulta = urllib.parse.parse_qs(urllib.parse.urlsplit(h.path).query)
        if "salto" in consulta:
            salto = int(consulta["salto"][0])
            if salto >= SALTOS:
                plano.ultimo_pedido(plano.servido)
            h.responder({"redirecionar": "%s?salto=%d" % (servidor_dev.ROTA_CORE, salto + 1)})
            return
        k = plano.ciclo_do_pedido()
        if k is None:
            h.responder({"status": 503, "corpo": "fora do plano"})
            return
        tipo = plano.tipo(k)
        if tipo != "redirecionar":
            plano.ultimo_pedido(k)
        texto = core(plano.versao(k))
        bom = {"corpo": texto, "versao": plano.versao(k), "cabecalhos": {"X-Agente-Assinatura": assinada(texto)}}
        respostas = {
            "resetar": dict(bom, resetar=True),
            # Nothing at all for longer than the time-out (1 s in the soak build).
            "travar": dict(bom, atraso=3),
            "401": {"status": 401, "corpo": "token inválido"},
            "500": {"status": 500, "corpo": "erro interno"},
            "redirecionar": {"redirecionar": "%s?salto=1" % servidor_dev.ROTA_CORE},
            "sem_marca": {"corpo": "<html>manutenção</html>",
                          "cabecalhos": {"X-Agente-Assinatura": assinada("<html>manutenção</html>")}},
            "assinatura_ruim": {"corpo": NUCLEO_FALSO,
                                "cabecalhos": {"X-Agente-Assinatura": assinada(NUCLEO_FALSO, "outra_minisign.key")}},
            "sem_assinatura": {"corpo": NUCLEO_FALSO},
            "gzip_truncado": dict(bom, gzip_truncado=True),
            "grande": {"corpo_b64": grande, "cabecalhos": {"Content-Encoding": "gzip"}},
            "bom": bom,
        }
        h.responder(respostas[tipo])

    class Hostil(servidor_dev.Manipulador):
        ROTAS = {**servidor_dev.Manipulador.ROTAS, ("GET", servidor_dev.ROTA_CORE): rota}
        timeout = 30

        def log_message(self, *args):
            pass

    return Hostil


def medir(pid):
    with open("/proc/%d/status" % pid) as f:
        rss = next(int(l.split()[1]) for l in f if l.startswith("VmRSS:"))
    return {"rss_kib": rss, "descritores": len(os.listdir("/proc/%d/fd" % pid))}


def rodar(ciclos, semente):
    plano = Plano(ciclos, semente)
    opcoes = servidor_dev.criar_parser().parse_args(
        ["--cert", os.path.join(MATERIAL, "servidor.pem"), "--chave", os.path.join(MATERIAL, "servidor.key"),
         "--minisign-chave", os.path.join(MATERIAL, "minisign.key")])
    servidor = servidor_dev.ServidorDev(opcoes, criar_manipulador(plano))
    porta = servidor.server_address[1]
    servidor.socket.close()  # the port is served by Escuta from here on
    plano.escuta = Escuta(servidor, porta)
    if plano.tipo(0) != "recusar":
        plano.escuta.abrir()

    dados = tempfile.mkdtemp(prefix="soak-")
    pasta = os.path.join(dados, "VuvizOdudeAgente")
    os.makedirs(pasta)
    with open(os.path.join(pasta, "config.ini"), "w") as f:
        f.write("[servidor]\nurl = https://127.0.0.1:%d\ntoken = tok-soak\n\n[coleta]\ncommunity = public\n"
                "ip_range = \nintervalo_min = 1\ntimeout = 2\nworkers = 64\n\n" % porta)
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
    env["PROGRAMDATA"] = dados

    contagem = collections.Counter()
    erros = []
    medidas = {}
    aquecimento = max(1, ciclos // 10)
    aceita = None  # the version of the last accepted core
    linhas = []
    inicio = time.monotonic()
    agente = subprocess.Popen([AGENTE], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        for bruta in agente.stdout:
            msg = bruta.rstrip("\n").split("] ", 1)[-1]
            if msg.startswith("Bandeja indisponível") or msg == "LORVA Print Desktop (bootstrapper) iniciado.":
                continue
            if NAO_ASSINADO in msg:
                erros.append("ciclo %d: um núcleo não assinado rodou: %s" % (plano.atual, msg))
            if msg != "Aguardando 1 min...":
                linhas.append(msg)
                k = plano.atual
                if len(linhas) == 1 and plano.tipo(k) == "recusar" and plano.tipo(k + 1) != "recusar":
                    plano.escuta.abrir()
                continue
            k = plano.atual
            tipo = plano.tipo(k)
            contagem[tipo] += 1
            if not linhas or not linha_esperada(tipo, linhas[0], plano.versao(k)):
                erros.append("ciclo %d (%s): linha %r" % (k, tipo, linhas[:1]))
            if tipo == "bom" and linhas and linha_esperada(tipo, linhas[0], plano.versao(k)):
                aceita = plano.versao(k)
            resto = ["núcleo assinado v%s rodando" % aceita] if aceita else [SEM_NUCLEO]
            if linhas[1:] != resto:
                erros.append("ciclo %d (%s): depois da linha do download %r, esperado %r" % (k, tipo, linhas[1:], resto))
            linhas = []
            if k + 1 == aquecimento:
                medidas["aquecido"] = medir(agente.pid)
            if k + 1 == ciclos:
                medidas["fim"] = medir(agente.pid)
                break
            with plano.cond:
                plano.atual = k + 1
                plano.cond.notify_all()
            if len(erros) > 20:
                break
    finally:
        agente.send_signal(signal.SIGTERM)
        try:
            status = agente.wait(timeout=prazo_teste(30))
        except subprocess.TimeoutExpired:
            agente.kill()
            status = agente.wait()
        stderr = agente.stderr.read()
        shutil.rmtree(dados, ignore_errors=True)
    duracao = time.monotonic() - inicio
    erros += plano.erros
    if status not in (0, 128 + signal.SIGTERM, -signal.SIGTERM):
        erros.append("o agente terminou com o status %s: %s" % (status, stderr[-2000:]))
    ciclos_feitos = sum(contagem.values())
    if ciclos_feitos != ciclos:
        erros.append("%d ciclos de %d" % (ciclos_feitos, ciclos))
    if "aquecido" in medidas and "fim" in medidas:
        a, b = medidas["aquecido"], medidas["fim"]
        if b["descritores"] != a["descritores"]:
            erros.append("descritores: %d depois do aquecimento, %d no fim" % (a["descritores"], b["descritores"]))
        # A sanitizer's runtime keeps freed memory in quarantine and its own
        # shadow: under one, memory is reported, not judged.
        sanitizador = any(v in os.environ for v in ("ASAN_OPTIONS", "TSAN_OPTIONS"))
        if not sanitizador and b["rss_kib"] > a["rss_kib"] * 1.10 + 4096:
            erros.append("memória residente: %d KiB depois do aquecimento, %d KiB no fim" % (a["rss_kib"], b["rss_kib"]))
    return {"ciclos": ciclos_feitos, "semente": semente, "segundos": round(duracao, 1),
            "por_tipo": dict(sorted(contagem.items())), "aquecimento_ciclos": aquecimento,
            "medidas": medidas, "erros": erros}


def principal():
    p = argparse.ArgumentParser()
    p.add_argument("--ciclos", type=int, default=int(os.environ.get("SOAK_CICLOS", "300")))
    p.add_argument("--semente", type=int, default=20251221)
    p.add_argument("--json")
    a = p.parse_args()
    r = rodar(a.ciclos, a.semente)
    texto = json.dumps(r, ensure_ascii=False, indent=1)
    print(texto)
    if a.json:
        with open(a.json, "w", encoding="utf-8") as f:
            f.write(texto + "\n")
    return 1 if r["erros"] else 0


if __name__ == "__main__":
    sys.exit(principal())
