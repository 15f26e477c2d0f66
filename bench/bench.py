#!/usr/bin/python3
"""Runs the benchmark rows against a Release build and prints one table.

    bench.py --fonte SRC --build BUILD [--smoke | --quieto RODADAS] [--json FILE]

Run by scripts/bench, which builds BUILD first. Every server, display and
agent started here is on loopback / a private Xvfb and is ended here.
Timings are printed, never asserted: --smoke only checks that each row runs.
--quieto RODADAS (at least 21) measures only the rows that compare the agent
with its peer, on a machine others share: the agent and the peer take turns
for RODADAS rounds, and each figure is a median with its spread (the middle
half of the rounds, first to third quartile).
"""

import argparse
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import nucleos  # noqa: E402

PYTHON = "/usr/bin/python3"
REFERENCIA_PARTIDA = [PYTHON, "-c", "import pysnmp.hlapi"]
TOKEN = "tok-bench"
LIMITE_MEMORIA_KIB = 512


class Indisponivel(Exception):
    """A row that cannot be measured here; the message says why."""


RODADAS_MINIMAS = 21
ALVO_CORRIDA = 0.3
ALVO_MEMORIA_CONSOLE = 1.1
ALVO_MEMORIA_BANDEJA = 0.9


def mediana(valores):
    return statistics.median(valores) if valores else None


def quartis(valores):
    """First and third quartile (the spread printed beside a median)."""
    if len(valores) < 2:
        return (valores[0], valores[0]) if valores else (None, None)
    q = statistics.quantiles(valores, n=4, method="inclusive")
    return q[0], q[2]


# --- the pieces a row needs ----------------------------------------------------

class Servidor:
    """bench/servidor_bench.py (tools/servidor_dev.py) serving self.core."""

    def __init__(self, fonte, material, pasta):
        self.pasta = pasta
        os.makedirs(pasta, exist_ok=True)
        self.core = os.path.join(pasta, "core.py")
        self.servir(nucleos.nucleo_ciclo())
        self.processo = subprocess.Popen(
            [PYTHON, os.path.join(fonte, "bench", "servidor_bench.py"), "--porta", "0",
             "--cert", os.path.join(material, "servidor.pem"), "--chave", os.path.join(material, "servidor.key"),
             "--minisign-chave", os.path.join(material, "minisign.key"), "--core", self.core,
             "--tokens", TOKEN, "--controle", pasta],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.url = "https://127.0.0.1:%d" % int(self.processo.stdout.readline().split()[1])

    def servir(self, texto):
        with open(self.core, "w", encoding="utf-8") as f:
            f.write(texto)

    def pedidos(self):
        try:
            with open(os.path.join(self.pasta, "pedidos.jsonl"), encoding="utf-8") as f:
                return sum(1 for _ in f)
        except FileNotFoundError:
            return 0

    def fechar(self):
        self.processo.terminate()
        self.processo.wait()


class Tela:
    """A private Xvfb display, with trayer as the notification area when asked."""

    def __init__(self, com_bandeja):
        for programa in ("Xvfb", "trayer"):
            if not shutil.which(programa):
                raise Indisponivel(programa + " não instalado")
        leitura, escrita = os.pipe()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(escrita), "-nolisten", "tcp", "-screen", "0",
                                      "1024x768x24"], pass_fds=(escrita,), stderr=subprocess.DEVNULL)
        os.close(escrita)
        with os.fdopen(leitura) as f:
            numero = f.readline().strip()
        if not numero:
            self.xvfb.kill()
            raise Indisponivel("Xvfb não iniciou")
        self.display = ":" + numero
        self.trayer = None
        if com_bandeja:
            self.trayer = subprocess.Popen(["trayer", "--SetDockType", "true", "--transparent", "false"],
                                           env={**os.environ, "DISPLAY": self.display},
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(1.0)

    def fechar(self):
        for p in (self.trayer, self.xvfb):
            if p:
                p.terminate()
                p.wait()


class Bancada:
    def __init__(self, opcoes):
        self.fonte = opcoes.fonte
        self.build = opcoes.build
        self.smoke = opcoes.smoke
        self.material = os.path.join(opcoes.build, "material")
        self.agente = os.path.join(opcoes.build, "src", "lorva-agente")
        self.bench_nucleo = os.path.join(opcoes.build, "bench", "bench_nucleo")
        self.esperar_janela = os.path.join(opcoes.build, "bench", "esperar_janela")
        self.tmp = tempfile.mkdtemp(prefix="bench-")
        self.servidor = Servidor(self.fonte, self.material, os.path.join(self.tmp, "servidor"))

    def fechar(self):
        self.servidor.fechar()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def dados(self, nome, intervalo="60"):
        """A data folder with a config.ini pointing at the server."""
        programdata = os.path.join(self.tmp, nome)
        pasta = os.path.join(programdata, "VuvizOdudeAgente")
        os.makedirs(pasta, exist_ok=True)
        with open(os.path.join(pasta, "config.ini"), "w", encoding="utf-8") as f:
            f.write("[servidor]\nurl = %s\ntoken = %s\n\n[coleta]\ncommunity = public\nip_range = \n"
                    "intervalo_min = %s\ntimeout = 2\nworkers = 64\n" % (self.servidor.url, TOKEN, intervalo))
        return programdata

    def ambiente(self, programdata, display=None):
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "PYTHONPATH", "PYTHONHOME")}
        env["PROGRAMDATA"] = programdata
        if display:
            env["DISPLAY"] = display
        return env

    # --- in-process rows ------------------------------------------------------

    def ciclo(self):
        self.servidor.servir(nucleos.nucleo_ciclo())
        repeticoes = 2 if self.smoke else 7
        programdata = self.dados("ciclo")
        saida = subprocess.run(
            [self.bench_nucleo, "--benchmark_format=json", "--benchmark_repetitions=%d" % repeticoes,
             "--benchmark_filter=^BM_ciclo", "--benchmark_min_time=%s" % ("0.01" if self.smoke else "1")],
            env={**self.ambiente(programdata), "BENCH_URL": self.servidor.url, "BENCH_TOKEN": TOKEN},
            capture_output=True, text=True, check=True)
        corridas = [b for b in json.loads(saida.stdout)["benchmarks"]
                    if b.get("run_type") == "iteration" and b["name"].startswith("BM_ciclo")]
        for b in corridas:
            if b.get("error_occurred"):
                raise RuntimeError("ciclo do agente falhou: " + b.get("error_message", "?"))
        agente = mediana([b["real_time"] for b in corridas])  # ms per cycle, each a run's mean

        ref = subprocess.run(
            [PYTHON, os.path.join(self.fonte, "bench", "referencia.py"), "--url", self.servidor.url,
             "--token", TOKEN, "--chave-pub", os.path.join(self.material, "minisign.pub"),
             "--ca", os.path.join(self.material, "ca.pem"), "--cache", os.path.join(self.tmp, "ref_cache.py"),
             "--ciclos", "5" if self.smoke else "60", "--aquecimento", "2"],
            capture_output=True, text=True, check=True)
        referencia = mediana(json.loads(ref.stdout)["tempos_ms"])
        return linha("cycle overhead", agente, "ms", referencia, "≤ 0.5 × ref", agente <= 0.5 * referencia)

    def leitor_ini(self):
        saida = subprocess.run(
            [self.bench_nucleo, "--benchmark_format=json", "--benchmark_filter=^BM_ler_ini",
             "--benchmark_repetitions=%d" % (1 if self.smoke else 5), "--benchmark_min_time=0.01"],
            env=self.ambiente(self.dados("leitor_ini")), capture_output=True, text=True, check=True)
        corridas = [b for b in json.loads(saida.stdout)["benchmarks"] if b.get("run_type") == "iteration"]
        for b in corridas:
            if b.get("error_occurred"):
                raise RuntimeError("leitura do config.ini falhou: " + b.get("error_message", "?"))
        tempo = mediana([b["real_time"] for b in corridas])
        return linha("settings reader, 200,000 keys", tempo, "ms", None, "< 1000 ms", tempo < 1000)

    def memoria(self):
        self.servidor.servir(nucleos.nucleo_memoria())
        n1, n2 = (5, 40) if self.smoke else (50, 2000)
        programdata = self.dados("memoria")
        saida = subprocess.run(
            [self.bench_nucleo, "--memoria", str(n1), str(n2)],
            env={**self.ambiente(programdata), "BENCH_URL": self.servidor.url, "BENCH_TOKEN": TOKEN},
            capture_output=True, text=True, check=True)
        m = json.loads(saida.stdout)
        crescimento = m["rss_kib"][1] - m["rss_kib"][0]
        ok = crescimento <= LIMITE_MEMORIA_KIB and m["fds"][0] == m["fds"][1]
        r = linha("memory over cycles", crescimento, "KiB", None, "≤ %d KiB; fds unchanged" % LIMITE_MEMORIA_KIB, ok)
        r["detalhe"] = "RSS %d→%d KiB, fds %d→%d after %d→%d cycles" % (
            m["rss_kib"][0], m["rss_kib"][1], m["fds"][0], m["fds"][1], n1, n2)
        r.update(m)
        return r

    # --- whole-process rows ---------------------------------------------------

    def ate_primeira_linha(self, programdata):
        """Seconds from exec of the console agent to its first log line."""
        inicio = time.monotonic()
        p = subprocess.Popen([self.agente], env=self.ambiente(programdata), stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL)
        primeira = p.stdout.readline()
        duracao = time.monotonic() - inicio
        p.kill()
        p.wait()
        p.stdout.close()
        if not primeira.startswith(b"["):
            raise RuntimeError("o agente não escreveu uma linha de log")
        return duracao

    def ate_sair(self, comando):
        inicio = time.monotonic()
        subprocess.run(comando, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return time.monotonic() - inicio

    def partida(self):
        programdata = self.dados("partida")
        vezes = 3 if self.smoke else 15
        agente, referencia = [], []
        self.ate_primeira_linha(programdata)  # page cache warm for both
        self.ate_sair(REFERENCIA_PARTIDA)
        for _ in range(vezes):
            agente.append(self.ate_primeira_linha(programdata) * 1000)
            referencia.append(self.ate_sair(REFERENCIA_PARTIDA) * 1000)
        self.referencia_partida = mediana(referencia)
        a = mediana(agente)
        return linha("start-up", a, "ms", self.referencia_partida, "≤ 1.25 × ref", a <= 1.25 * self.referencia_partida)

    def execucao(self, comando, programdata):
        """One whole process: wall seconds from exec to exit and peak resident KiB."""
        inicio = time.monotonic()
        p = subprocess.Popen(comando, env=self.ambiente(programdata), stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
        _, estado, uso = os.wait4(p.pid, 0)
        duracao = time.monotonic() - inicio
        p.returncode = os.waitstatus_to_exitcode(estado)
        if p.returncode != 0:
            raise RuntimeError("%s terminou com status %d" % (os.path.basename(comando[-1]), p.returncode))
        return duracao, uso.ru_maxrss

    def execucao_completa(self, rodadas):
        """Whole console runs of one cycle (intervalo_min 0): the agent, the
        Python peer and the pysnmp import (the floor), in turn, `rodadas`
        times. Gives the time row (each run's time beyond the floor of its own
        round) and the memory row."""
        self.servidor.servir(nucleos.nucleo_ciclo())
        par = [PYTHON, os.path.join(self.fonte, "bench", "execucao_referencia.py"),
               "--chave-pub", os.path.join(self.material, "minisign.pub"),
               "--ca", os.path.join(self.material, "ca.pem")]
        comandos = {"agente": ([self.agente], self.dados("execucao_agente", intervalo="0")),
                    "par": (par, self.dados("execucao_par", intervalo="0")),
                    "piso": (REFERENCIA_PARTIDA, self.dados("execucao_piso", intervalo="0"))}
        medidas = {nome: [] for nome in comandos}
        for nome, (comando, programdata) in comandos.items():
            self.execucao(comando, programdata)  # page cache warm for all
        for _ in range(rodadas):
            for nome, (comando, programdata) in comandos.items():
                medidas[nome].append(self.execucao(comando, programdata))
        ms = {n: [m[0] * 1000 for m in v] for n, v in medidas.items()}
        mib = {n: [m[1] / 1024 for m in v] for n, v in medidas.items()}
        alem = {n: [t - piso for t, piso in zip(ms[n], ms["piso"])] for n in ("agente", "par")}
        agente, par = mediana(alem["agente"]), mediana(alem["par"])
        corrida = linha("whole console run", agente, "ms", par, "≤ %.1f × ref" % ALVO_CORRIDA,
                        agente <= ALVO_CORRIDA * par)
        com_dispersao(corrida, alem["agente"], alem["par"])
        corrida["detalhe"] = ("beyond the pysnmp import of the same round (%s ms): agent %s ms, Python peer %s ms "
                              "(medians of %d rounds, quartiles in brackets)" % (
                                  faixa(ms["piso"]), faixa(ms["agente"]), faixa(ms["par"]), rodadas))
        pico_agente, pico_par = mediana(mib["agente"]), mediana(mib["par"])
        memoria = linha("console memory", pico_agente, "MiB", pico_par, "≤ %.1f × ref" % ALVO_MEMORIA_CONSOLE,
                        pico_agente <= ALVO_MEMORIA_CONSOLE * pico_par)
        com_dispersao(memoria, mib["agente"], mib["par"])
        memoria["detalhe"] = "peak resident size of the whole run; the pysnmp import alone: %s MiB" % faixa(mib["piso"])
        return corrida, memoria

    def memoria_bandeja(self, rodadas):
        """The waiting tray agent and its PyQt6 peer, in turn, `rodadas` times."""
        agente, par = [], []
        for _ in range(rodadas):
            agente.append(self.bandeja(medir_cpu=False)[0] / 1024)
            par.append(self.bandeja_par() / 1024)
        r = linha("tray memory", mediana(agente), "MiB", mediana(par), "≤ %.1f × ref" % ALVO_MEMORIA_BANDEJA,
                  mediana(agente) <= ALVO_MEMORIA_BANDEJA * mediana(par))
        com_dispersao(r, agente, par)
        r["detalhe"] = "resident size after the first cycle, %d rounds" % rodadas
        return r

    def residente_console(self):
        programdata = self.dados("residente_console")
        p = subprocess.Popen([self.agente], env=self.ambiente(programdata), stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, text=True)
        try:
            for texto in p.stdout:
                if "Aguardando" in texto:
                    break
            else:
                raise RuntimeError("o agente em console terminou antes de esperar")
            time.sleep(0.5)
            return rss_kib(p.pid)
        finally:
            p.kill()
            p.wait()
            p.stdout.close()

    def bandeja(self, comando=None, nome="bandeja", medir_cpu=True):
        """Resident size and idle CPU of a tray agent (ours unless `comando`
        names another), waiting after its first cycle."""
        tela = Tela(com_bandeja=True)
        programdata = self.dados(nome)
        antes = self.servidor.pedidos()
        p = subprocess.Popen(comando or [self.agente], env=self.ambiente(programdata, tela.display),
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        try:
            prazo = time.monotonic() + 30
            while self.servidor.pedidos() == antes:
                if p.poll() is not None or time.monotonic() > prazo:
                    raise Indisponivel("o agente não fez o primeiro ciclo na bandeja: " + saida_de(p))
                time.sleep(0.1)
            time.sleep(2.0)  # the core runs after the download
            if p.poll() is not None:
                raise Indisponivel("o agente terminou: " + saida_de(p))
            ja_dito = saida_de(p)
            if "Bandeja indisponível" in ja_dito:
                raise Indisponivel("sem ícone na bandeja: " + ja_dito.strip())
            residente = rss_kib(p.pid)
            if not medir_cpu:
                return residente, None
            janela = 3.0 if self.smoke else 120.0
            cpu0 = cpu_s(p.pid)
            time.sleep(janela)
            cpu = (cpu_s(p.pid) - cpu0) * 120.0 / janela
            return residente, cpu
        finally:
            p.kill()
            p.wait()
            p.stdout.close()
            tela.fechar()

    def bandeja_par(self):
        """Resident size of the PyQt6 peer of the tray agent, waiting after its first cycle."""
        try:
            import PyQt6.QtWidgets  # noqa: F401
        except ImportError:
            raise Indisponivel("python3-pyqt6 não instalado")
        comando = [PYTHON, os.path.join(self.fonte, "bench", "bandeja_referencia.py"),
                   "--chave-pub", os.path.join(self.material, "minisign.pub"),
                   "--ca", os.path.join(self.material, "ca.pem")]
        return self.bandeja(comando, "bandeja_par", medir_cpu=False)[0]

    def janela_sobre(self):
        tela = Tela(com_bandeja=False)
        try:
            programdata = self.dados("sobre")
            env = self.ambiente(programdata, tela.display)
            vezes = 3 if self.smoke else 10
            tempos = []
            residentes = []
            com_python = False
            for n in range(vezes + 1):
                vigia = subprocess.Popen([self.esperar_janela, "30"], env=env, stdout=subprocess.PIPE, text=True)
                if vigia.stdout.readline().strip() != "pronto":
                    raise Indisponivel("esperar_janela não abriu o display")
                inicio = time.monotonic()
                p = subprocess.Popen([self.agente, "--sobre"], env=env, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE, text=True)
                visto = vigia.stdout.readline().split()
                vigia.wait()
                if visto:
                    # What the window process holds once its window is up.
                    time.sleep(0.2)
                    residentes.append(rss_kib(p.pid))
                    com_python = com_python or mapeia(p.pid, "libpython")
                p.kill()
                _, erro = p.communicate()
                if not visto:
                    raise Indisponivel("a janela Sobre não apareceu: " + (erro or "").strip()[:200])
                if n > 0:  # the first run warms the page cache
                    tempos.append((float(visto[0]) - inicio) * 1000)
            a = mediana(tempos)
            ref = self.referencia_partida
            tempo = linha("about window", a, "ms", ref, "≤ 1.5 × ref", a <= 1.5 * ref)
            memoria = linha("about window memory", mediana(residentes) / 1024, "MiB", None, "report only", None)
            memoria["detalhe"] = "libpython %s" % ("loaded" if com_python else "not loaded")
            return tempo, memoria
        finally:
            tela.fechar()


# --- helpers ------------------------------------------------------------------

def mapeia(pid, nome):
    """Whether the process has a file whose name holds `nome` mapped."""
    try:
        with open("/proc/%d/maps" % pid) as f:
            return any(nome in linha for linha in f)
    except OSError:
        return False


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for texto in f:
            if texto.startswith("VmRSS:"):
                return int(texto.split()[1])
    raise RuntimeError("sem VmRSS")


def cpu_s(pid):
    """User + system CPU time of the process, all its threads, in seconds."""
    with open("/proc/%d/stat" % pid) as f:
        campos = f.read().rsplit(")", 1)[1].split()
    return (int(campos[11]) + int(campos[12])) / os.sysconf("SC_CLK_TCK")


def saida_de(p):
    try:
        os.set_blocking(p.stdout.fileno(), False)
        return (p.stdout.read() or b"").decode("utf-8", "replace").strip()[:300] or "(sem saída)"
    except (OSError, ValueError):
        return "(sem saída)"


def faixa(valores):
    """median [first quartile–third quartile]"""
    q1, q3 = quartis(valores)
    return "%s [%s–%s]" % (numero(mediana(valores)), numero(q1), numero(q3))


def com_dispersao(r, agente, par):
    r["quartis"] = quartis(agente)
    r["quartis_referencia"] = quartis(par)
    r["rodadas"] = len(agente)


def linha(nome, valor, unidade, referencia, alvo, atende):
    return {"linha": nome, "valor": valor, "unidade": unidade, "referencia": referencia,
            "razao": (valor / referencia) if referencia else None, "alvo": alvo, "atende": atende}


def indisponivel(nome, alvo, motivo):
    return {"linha": nome, "valor": None, "unidade": "", "referencia": None, "razao": None, "alvo": alvo,
            "atende": None, "detalhe": "n/d: " + motivo}


def numero(v, unidade=""):
    if v is None:
        return "—"
    return ("%.3f" % v if abs(v) < 10 else "%.1f" % v) + (" " + unidade if unidade else "")


def imprimir(linhas, smoke):
    cab = ("row", "median [quartiles]", "reference", "ratio", "target", "meets")
    tabela = [cab]
    for r in linhas:
        if r["valor"] is None and r.get("detalhe", "").startswith("n/d"):
            tabela.append((r["linha"], "n/d", "—", "—", r["alvo"], "—"))
            continue
        atende = "—" if r["atende"] is None else ("yes" if r["atende"] else "NO")
        valor, referencia = numero(r["valor"], r["unidade"]), numero(r["referencia"], r["unidade"])
        if r.get("quartis"):
            valor += " [%s–%s]" % tuple(numero(q) for q in r["quartis"])
            referencia += " [%s–%s]" % tuple(numero(q) for q in r["quartis_referencia"])
        tabela.append((r["linha"], valor, referencia,
                       "—" if r["razao"] is None else "%.2f" % r["razao"], r["alvo"], atende))
    larguras = [max(len(t[i]) for t in tabela) for i in range(len(cab))]
    for n, t in enumerate(tabela):
        print("  ".join(c.ljust(larguras[i]) for i, c in enumerate(t)).rstrip())
        if n == 0:
            print("  ".join("-" * w for w in larguras))
    notas = [r for r in linhas if r.get("detalhe")]
    if notas:
        print()
        for r in notas:
            print("%s: %s" % (r["linha"], r["detalhe"]))
    if smoke:
        print("\n(--smoke: few iterations; the figures are not meaningful)")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--fonte", required=True)
    p.add_argument("--build", required=True)
    modo = p.add_mutually_exclusive_group()
    modo.add_argument("--smoke", action="store_true")
    modo.add_argument("--quieto", type=int, metavar="RODADAS")
    p.add_argument("--json")
    opcoes = p.parse_args()
    if opcoes.quieto is not None and opcoes.quieto < RODADAS_MINIMAS:
        p.error("--quieto: pelo menos %d rodadas" % RODADAS_MINIMAS)

    bancada = Bancada(opcoes)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    try:
        linhas = quieto(bancada, opcoes.quieto) if opcoes.quieto else completo(bancada, opcoes.smoke)
    finally:
        bancada.fechar()

    imprimir(linhas, opcoes.smoke)
    if opcoes.json:
        with open(opcoes.json, "w", encoding="utf-8") as f:
            json.dump({"smoke": opcoes.smoke, "linhas": linhas}, f, ensure_ascii=False, indent=2)
    return 0


def quieto(bancada, rodadas):
    """The rows that compare the agent with its peer, in alternating rounds."""
    print("whole console run, %d rounds..." % rodadas, file=sys.stderr)
    linhas = list(bancada.execucao_completa(rodadas))
    print("tray memory, %d rounds..." % rodadas, file=sys.stderr)
    try:
        linhas.append(bancada.memoria_bandeja(rodadas))
    except Indisponivel as e:
        linhas.append(indisponivel("tray memory", "≤ %.1f × ref" % ALVO_MEMORIA_BANDEJA, str(e)))
    return linhas


def completo(bancada, smoke):
    """Every row, once each."""
    linhas = []
    print("cycle overhead...", file=sys.stderr)
    linhas.append(bancada.ciclo())
    print("settings reader...", file=sys.stderr)
    linhas.append(bancada.leitor_ini())
    print("memory over cycles...", file=sys.stderr)
    linhas.append(bancada.memoria())
    bancada.servidor.servir(nucleos.nucleo_ciclo())
    print("start-up...", file=sys.stderr)
    linhas.append(bancada.partida())
    print("whole console run...", file=sys.stderr)
    corrida, memoria_console = bancada.execucao_completa(3 if smoke else RODADAS_MINIMAS)
    linhas.append(corrida)
    print("idle tray...", file=sys.stderr)
    try:
        residente_bandeja, cpu = bancada.bandeja()
        linhas.append(linha("idle tray", cpu, "s/120 s", None, "≤ 0.1 s per 120 s", cpu <= 0.1))
    except Indisponivel as e:
        residente_bandeja = None
        linhas.append(indisponivel("idle tray", "≤ 0.1 s per 120 s", str(e)))
    print("about window...", file=sys.stderr)
    try:
        linhas.extend(bancada.janela_sobre())
    except Indisponivel as e:
        linhas.append(indisponivel("about window", "≤ 1.5 × start-up ref", str(e)))
        linhas.append(indisponivel("about window memory", "report only", str(e)))
    print("resident size...", file=sys.stderr)
    linhas.append(linha("resident size (console)", bancada.residente_console() / 1024, "MiB", None,
                        "report only", None))
    if residente_bandeja is None:
        linhas.append(indisponivel("resident size (tray)", "report only", "bandeja indisponível"))
    else:
        linhas.append(linha("resident size (tray)", residente_bandeja / 1024, "MiB", None, "report only", None))
    linhas.append(memoria_console)
    print("tray memory...", file=sys.stderr)
    try:
        if residente_bandeja is None:
            raise Indisponivel("bandeja indisponível")
        par = bancada.bandeja_par()
        linhas.append(linha("tray memory", residente_bandeja / 1024, "MiB", par / 1024,
                            "≤ %.1f × ref" % ALVO_MEMORIA_BANDEJA, residente_bandeja <= ALVO_MEMORIA_BANDEJA * par))
    except Indisponivel as e:
        linhas.append(indisponivel("tray memory", "≤ %.1f × ref" % ALVO_MEMORIA_BANDEJA, str(e)))
    return linhas


if __name__ == "__main__":
    sys.exit(main())
