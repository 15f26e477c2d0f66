"""The tray mode against the real panels of Debian that host StatusNotifierItem
icons: lxqt-panel (its statusnotifier plugin) and xfce4-panel (its systray
plugin, which also serves the X tray protocol). Each case has an X display, a
D-Bus session, a home and a development server of its own, and reads the icon
and its menu over D-Bus as the panel does (org.kde.StatusNotifierWatcher,
org.kde.StatusNotifierItem, com.canonical.dbusmenu).

- Panel first: the item registers; the menu's entries and their order; the
  status entry disabled and showing the first cycle's result; the title and
  the tool tip; "Coletar agora", "Configurações..." and "Sair" clicked over
  dbusmenu; the panel restarted under the running agent gets the icon back.
- Panel late (lxqt-panel): 3 seconds after the agent, the agent waits for it
  and never turns to the console; 20 seconds after, the agent has fallen back
  to the console loop and hands over to a new tray process (--bandeja-tardia)
  once the panel is there, which takes the collection over, one agent
  collecting afterwards.
- One collector per machine: a console loop and two tray agents, each tray in
  a session of its own, on one data folder; one collects, the others stand by
  and take over.
"""

import ctypes
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from comum import prazo_teste

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

FONTE = os.environ["AGENTE_FONTE_DIR"]
MATERIAL = os.environ["AGENTE_MATERIAL_DIR"]
AGENTE = os.path.realpath(os.environ["AGENTE_BINARIO_TESTE"])
PY = "/usr/bin/python3"

PAINEIS = {"lxqt": "lxqt-panel", "xfce": "xfce4-panel"}
VERSAO_AGENTE = "2.0"  # BOOTSTRAP_VERSAO
TITULO = "LORVA Print Agente v" + VERSAO_AGENTE
MENU = [None, "Coletar agora", "-", "Configurações...", "Sobre / Ajuda", "-", "Sair"]
# The least time between the end of a cycle and one that the flag file asks for.
FLAG_RITMO_S = 60
RESULTADO_1 = re.compile(r"^([01]\d|2[0-3]):[0-5]\d — 1 enviada\(s\)$")
LINHA = re.compile(r"^\[([01]\d|2[0-3]):[0-5]\d:[0-5]\d\] (.*)$")
# The console of an agent that found no notification area, up to its first wait.
CONSOLE_SEM_BANDEJA = [
    "Bandeja indisponível (nenhuma área de notificação disponível); rodando em modo console.",
    "LORVA Print Desktop (bootstrapper) iniciado.",
    "núcleo atualizado do servidor (v9.1)",
    "ciclo do núcleo de teste",
    "Aguardando 60 min...",
]

WATCHER = "org.kde.StatusNotifierWatcher"
SNI = "org.kde.StatusNotifierItem"
DBUSMENU = "com.canonical.dbusmenu"

# The core: every cycle leaves a mark, written when it starts and again when
# it ends, with the agent's process and the times; a cycle lasts a second, so
# that two cycles running at once overlap.
NUCLEO = r'''import json, os, time
VERSAO = "9.1"

def _gravar(caminho, dados):
    with open(caminho + ".tmp", "w") as f:
        json.dump(dados, f)
    os.replace(caminho + ".tmp", caminho)

def run_cycle(cfg, _log):
    pasta = os.environ["BANDEJA_MARCAS"]
    n = sum(1 for nome in os.listdir(pasta) if nome.endswith(".inicio")) + 1
    base = os.path.join(pasta, "%d-%d" % (time.time_ns(), os.getpid()))
    marca = {"pid": os.getpid(), "inicio": time.time()}
    _gravar(base + ".inicio", marca)
    _log("ciclo do núcleo de teste")
    time.sleep(1)
    marca["fim"] = time.time()
    _gravar(base + ".fim", marca)
    return {"enviados": n}
'''

# Every process the cases start, and whatever those leave behind (xfconfd,
# started by the bus; the panels' plugin wrappers; window processes and the
# tray process that outlive the agent that started them), is re-parented to
# this process and ended with its case.
PR_SET_CHILD_SUBREAPER = 36
ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
# The sessions still open, ended also when the run is interrupted.
ABERTAS = []


def esperar(condicao, prazo, motivo):
    """Polls condicao() until it gives something true, for at most prazo seconds."""
    fim = time.monotonic() + prazo_teste(prazo)
    while True:
        valor = condicao()
        if valor:
            return valor
        if time.monotonic() > fim:
            raise AssertionError("%s (esperado por %g s)" % (motivo, prazo_teste(prazo)))
        time.sleep(0.2)


def descendentes(raiz):
    """The processes below raiz, by their parent links in /proc."""
    filhos = {}
    for nome in os.listdir("/proc"):
        if not nome.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % nome) as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        filhos.setdefault(ppid, []).append(int(nome))
    todos, fila = [], [raiz]
    while fila:
        for filho in filhos.get(fila.pop(), []):
            todos.append(filho)
            fila.append(filho)
    return todos


def vivo(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def argumentos(pid):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return [a.decode() for a in f.read().split(b"\0")[:-1]]
    except OSError:
        return None


def linhas_do_console(texto):
    """The messages of the console's lines, without their time stamps."""
    msgs = []
    for linha in texto.splitlines():
        m = LINHA.match(linha)
        msgs.append(m.group(2) if m else "sem hora: " + linha)
    return msgs


class Barramento:
    """A connection to the case's session bus, as a tray host sees it."""

    def __init__(self, endereco):
        self.con = Gio.DBusConnection.new_for_address_sync(
            endereco,
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None, None)

    def fechar(self):
        if not self.con.is_closed():
            self.con.close_sync(None)

    def chamar(self, destino, caminho, interface, metodo, assinatura=None, *args):
        parametros = GLib.Variant(assinatura, args) if assinatura else None
        return self.con.call_sync(destino, caminho, interface, metodo, parametros, None,
                                  Gio.DBusCallFlags.NONE, 5000, None).unpack()

    def propriedade(self, destino, caminho, interface, nome):
        return self.chamar(destino, caminho, "org.freedesktop.DBus.Properties", "Get", "(ss)", interface, nome)[0]

    def tem_dono(self, nome):
        return self.chamar("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "NameHasOwner", "(s)", nome)[0]

    def pid_de(self, nome):
        return self.chamar("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "GetConnectionUnixProcessID", "(s)", nome)[0]

    def host_registrado(self):
        try:
            return self.tem_dono(WATCHER) and self.propriedade(WATCHER, "/StatusNotifierWatcher", WATCHER,
                                                               "IsStatusNotifierHostRegistered")
        except GLib.Error:
            return False

    def itens(self):
        """The watcher's items as (service, path, pid); none while there is no watcher."""
        try:
            registrados = self.propriedade(WATCHER, "/StatusNotifierWatcher", WATCHER, "RegisteredStatusNotifierItems")
        except GLib.Error:
            return []
        itens = []
        for r in registrados:
            servico, barra, caminho = r.partition("/")
            try:
                itens.append((servico, "/" + caminho if barra else "/StatusNotifierItem", self.pid_de(servico)))
            except GLib.Error:
                pass  # gone meanwhile
        return itens

    def menu(self, item):
        """The item's menu as the host shows it: [(id, properties)] of the top level."""
        caminho = self.propriedade(item[0], item[1], SNI, "Menu")
        self.chamar(item[0], caminho, DBUSMENU, "AboutToShow", "(i)", 0)
        _revisao, (_raiz, _props, filhos) = self.chamar(item[0], caminho, DBUSMENU, "GetLayout", "(iias)", 0, -1, [])
        return [(i, p) for i, p, _ in filhos]

    def clicar(self, item, rotulo):
        caminho = self.propriedade(item[0], item[1], SNI, "Menu")
        ids = [i for i, p in self.menu(item) if p.get("label") == rotulo]
        if len(ids) != 1:
            raise AssertionError("entrada %r do menu: %d encontradas" % (rotulo, len(ids)))
        self.chamar(item[0], caminho, DBUSMENU, "Event", "(isvu)", ids[0], "clicked", GLib.Variant("i", 0), 0)


def rotulos(menu):
    return ["-" if p.get("type") == "separator" else p.get("label") for _, p in menu]


CONFIG_LXQT = """[General]
__userfile__=true
panels=panel1

[panel1]
plugins=statusnotifier
position=Bottom
desktop=0
alignment=0

[statusnotifier]
alignment=Right
type=statusnotifier
"""

# One panel at the bottom holding the systray plugin only; configver 2 keeps
# the panel from asking on its first start which layout to use.
CONFIG_XFCE = """<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=8;x=512;y=753"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="30"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
"""

# The case's bus: a session bus on a socket of the case, which can start
# xfconfd (xfce4-panel's settings) and nothing else of the machine.
CONFIG_BUS = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <servicedir>{servicos}</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


class Sessao:
    """A desktop session of its own: X display, D-Bus session, home, server."""

    def __init__(self):
        self.tmp = tempfile.mkdtemp(prefix="bandeja-paineis-")
        self.processos = []  # (Popen, name), in the order started
        self.arquivos = []
        self.n = 0
        self.barramento = None
        ABERTAS.append(self)
        for pasta in ("casa", "config", "cache", "dados-xdg", "run", "marcas", "ctl", "servicos",
                      "dados/VuvizOdudeAgente"):
            os.makedirs(self.caminho(pasta))
        os.chmod(self.caminho("run"), 0o700)
        self.dados = self.caminho("dados")

    def caminho(self, *partes):
        return os.path.join(self.tmp, *partes)

    def iniciar(self, processo, nome, **kw):
        self.n += 1
        saida = open(self.caminho("%02d-%s.log" % (self.n, nome)), "w")
        self.arquivos.append(saida)
        p = subprocess.Popen(processo, stdout=kw.pop("stdout", saida), stderr=saida, stdin=subprocess.DEVNULL, **kw)
        self.processos.append((p, nome))
        return p

    @staticmethod
    def servidor_x_dono(numero, xvfb):
        for _ in range(round(prazo_teste(100))):
            if xvfb.poll() is not None:
                return False
            try:
                with open("/tmp/.X%s-lock" % numero) as f:
                    if f.read().strip() == str(xvfb.pid) and os.path.exists("/tmp/.X11-unix/X" + numero):
                        return True
            except OSError:
                pass
            time.sleep(0.1)
        return False

    def abrir(self):
        # X display. With -displayfd Xvfb takes no lock, and two servers
        # starting at once can take the same number: the number is chosen here
        # and the server's lock decides, as tests/apoio/xvfb.bash does.
        self.display = None
        for _ in range(20):
            numero = str(random.randrange(100, 1000))
            xvfb = self.iniciar(["Xvfb", ":" + numero, "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset"],
                                "xvfb")
            if self.servidor_x_dono(numero, xvfb):
                self.display = ":" + numero
                break
            xvfb.kill()
            xvfb.wait()
        if not self.display:
            raise AssertionError("o Xvfb não iniciou")

        # D-Bus session, with xfconfd as its only service.
        socket = self.caminho("run", "bus")
        with open(self.caminho("bus.conf"), "w") as f:
            f.write(CONFIG_BUS.format(socket=socket, servicos=self.caminho("servicos")))
        with open("/usr/share/dbus-1/services/org.xfce.Xfconf.service") as f:
            servico = f.read()
        with open(self.caminho("servicos", "org.xfce.Xfconf.service"), "w") as f:
            f.write(servico)
        self.endereco = "unix:path=" + socket
        self.env_base = self.ambiente_de_sessao()
        bus = self.iniciar(["dbus-daemon", "--nofork", "--nosyslog", "--print-address=1",
                            "--config-file=" + self.caminho("bus.conf")], "dbus",
                           stdout=subprocess.PIPE, env=self.env_base, text=True)
        if not bus.stdout.readline().strip():
            raise AssertionError("o dbus-daemon não iniciou")
        bus.stdout.close()
        self.barramento = Barramento(self.endereco)

        # Settings of the panels.
        os.makedirs(self.caminho("config", "lxqt"))
        with open(self.caminho("config", "lxqt", "panel.conf"), "w") as f:
            f.write(CONFIG_LXQT)
        xml = self.caminho("config", "xfce4", "xfconf", "xfce-perchannel-xml")
        os.makedirs(xml)
        with open(os.path.join(xml, "xfce4-panel.xml"), "w") as f:
            f.write(CONFIG_XFCE)

        # The development server and the agent's settings.
        with open(self.caminho("nucleo.py"), "w", encoding="utf-8") as f:
            f.write(NUCLEO)
        servidor = self.iniciar(
            [PY, os.path.join(FONTE, "tools", "servidor_dev.py"), "--porta", "0",
             "--cert", os.path.join(MATERIAL, "servidor.pem"), "--chave", os.path.join(MATERIAL, "servidor.key"),
             "--minisign-chave", os.path.join(MATERIAL, "minisign.key"), "--core", self.caminho("nucleo.py"),
             "--controle", self.caminho("ctl")], "servidor")
        porta = esperar(lambda: self.ler("ctl", "porta").strip(), 30, "o servidor não abriu a porta")
        if servidor.poll() is not None:
            raise AssertionError("o servidor terminou")
        with open(self.caminho("dados", "VuvizOdudeAgente", "config.ini"), "w") as f:
            f.write("[servidor]\nurl = https://127.0.0.1:%s\ntoken = tok-paineis\n\n[coleta]\nintervalo_min = 60\n"
                    % porta)

    def ambiente_de_sessao(self):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("XDG_", "DBUS_", "QT_", "GTK_", "WAYLAND_"))
               and k.lower() not in ("http_proxy", "https_proxy", "all_proxy", "no_proxy")
               and k not in ("DISPLAY", "SESSION_MANAGER", "DESKTOP_SESSION")}
        env.update(DISPLAY=self.display, DBUS_SESSION_BUS_ADDRESS=self.endereco, HOME=self.caminho("casa"),
                   XDG_CONFIG_HOME=self.caminho("config"), XDG_CACHE_HOME=self.caminho("cache"),
                   XDG_DATA_HOME=self.caminho("dados-xdg"), XDG_RUNTIME_DIR=self.caminho("run"),
                   NO_AT_BRIDGE="1")
        return env

    def ler(self, *partes):
        try:
            with open(self.caminho(*partes), encoding="utf-8", errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    # --- the panels --------------------------------------------------------------

    def painel(self, tipo):
        if tipo == "xfce":
            # No window manager runs on the display; the panel would wait for one.
            comando = ["xfce4-panel", "--disable-wm-check"]
        else:
            comando = ["lxqt-panel"]
        p = self.iniciar(comando, "painel-" + tipo, env=self.env_base)
        esperar(lambda: p.poll() is not None or self.barramento.host_registrado(), 60,
                "%s não registrou um host de StatusNotifierItem" % comando[0])
        if p.poll() is not None:
            raise AssertionError("%s terminou com %s" % (comando[0], p.returncode))
        return p

    def parar_painel(self, p):
        # The panel and what it started (xfce4-panel's plugin wrappers).
        filhos = descendentes(p.pid)
        p.terminate()
        p.wait(timeout=prazo_teste(30))
        for pid in filhos:
            if vivo(pid):
                os.kill(pid, signal.SIGTERM)
        esperar(lambda: not self.barramento.tem_dono(WATCHER), 30, "o StatusNotifierWatcher ficou no barramento")

    # --- the agent ---------------------------------------------------------------

    def agente(self, outra=None):
        """The agent in this session; with `outra`, on that session's data folder and marks."""
        dona = outra or self
        env = dict(self.env_base, PROGRAMDATA=dona.dados, BANDEJA_MARCAS=dona.caminho("marcas"))
        # Standard output apart (NN-agente.out), standard error in NN-agente.log.
        self.saida_agente = self.caminho("%02d-agente.out" % (self.n + 1))
        saida = open(self.saida_agente, "w")
        self.arquivos.append(saida)
        return self.iniciar([AGENTE], "agente", env=env, stdout=saida)

    def processos_do_agente(self):
        """The agent's processes of this case (its binary, on this data folder): {pid: arguments}."""
        marca = ("PROGRAMDATA=" + self.dados).encode()
        achados = {}
        for nome in os.listdir("/proc"):
            if not nome.isdigit():
                continue
            pid = int(nome)
            try:
                if os.readlink("/proc/%d/exe" % pid) != AGENTE:
                    continue
                with open("/proc/%d/environ" % pid, "rb") as f:
                    if marca not in f.read().split(b"\0"):
                        continue
            except OSError:
                continue
            args = argumentos(pid)
            if args is not None and vivo(pid):
                achados[pid] = args[1:]
        return achados

    def item_do_agente(self):
        """The one item that a process of the agent registered, or None."""
        agentes = self.processos_do_agente()
        itens = [i for i in self.barramento.itens() if i[2] in agentes]
        if len(itens) > 1:
            raise AssertionError("mais de um ícone do agente: %r" % (itens,))
        return itens[0] if itens else None

    def marcas(self):
        """The cycles' marks: every cycle started, with its end when it has ended."""
        marcas = {}
        for nome in os.listdir(self.caminho("marcas")):
            base, _, tipo = nome.rpartition(".")
            if tipo in ("inicio", "fim"):
                with open(self.caminho("marcas", nome)) as f:
                    marca = json.load(f)
                if tipo == "fim" or base not in marcas:
                    marcas[base] = marca
        return sorted(marcas.values(), key=lambda m: m["inicio"])

    # --- the end -----------------------------------------------------------------

    def relatorio(self):
        partes = []
        for nome in sorted(os.listdir(self.tmp)):
            if nome.endswith((".log", ".out")):
                partes.append("--- %s\n%s" % (nome, self.ler(nome)))
        partes.append("--- marcas\n%s" % json.dumps(self.marcas(), indent=1))
        return "\n".join(partes)

    def fechar(self):
        if self not in ABERTAS:
            return
        ABERTAS.remove(self)
        if self.barramento:
            self.barramento.fechar()
        # Agents first, then the others in the reverse of their start: the
        # panels before the bus, the display last.
        agentes = [pn for pn in self.processos if pn[1] == "agente"]
        for p, _nome in agentes + [pn for pn in reversed(self.processos) if pn not in agentes]:
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(timeout=prazo_teste(10))
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        # Whatever is left below this process.
        for sinal in (signal.SIGTERM, signal.SIGKILL):
            restantes = [pid for pid in descendentes(os.getpid()) if vivo(pid)]
            for pid in restantes:
                try:
                    os.kill(pid, sinal)
                except ProcessLookupError:
                    pass
            fim = time.monotonic() + prazo_teste(5)
            while time.monotonic() < fim and any(vivo(pid) for pid in restantes):
                time.sleep(0.1)
        while True:
            try:
                if os.waitpid(-1, os.WNOHANG) == (0, 0):
                    break
            except ChildProcessError:
                break
        for f in self.arquivos:
            f.close()
        shutil.rmtree(self.tmp, ignore_errors=True)


class Caso(unittest.TestCase):
    def falhas(self):
        resultado = getattr(self._outcome, "result", None)
        return len(resultado.failures) + len(resultado.errors) if resultado else 0

    def setUp(self):
        self.falhas_antes = self.falhas()
        self.sessao = Sessao()
        try:
            self.sessao.abrir()
        except BaseException:
            self.sessao.fechar()
            raise

    def tearDown(self):
        if not getattr(self._outcome, "success", True) or self.falhas() > self.falhas_antes:
            sys.stderr.write("\n" + self.sessao.relatorio() + "\n")
        self.sessao.fechar()

    @property
    def bus(self):
        return self.sessao.barramento

    def esperar_item(self, prazo=60, pid=None):
        def achar():
            item = self.sessao.item_do_agente()
            return item if item and (pid is None or item[2] == pid) else None
        try:
            return esperar(achar, prazo, "o ícone do agente não se registrou no StatusNotifierWatcher")
        except AssertionError as e:
            raise AssertionError("%s; itens: %r; processos do agente: %r"
                                 % (e, self.bus.itens(), self.sessao.processos_do_agente())) from None

    def esperar_status(self, item, padrao, prazo=60, bus=None):
        ultimo = [None]
        bus = bus or self.bus

        def ver():
            menu = bus.menu(item)
            ultimo[0] = menu[0][1]
            return padrao.match(menu[0][1].get("label", "")) is not None
        try:
            esperar(ver, prazo, "a entrada de status não mostrou o resultado do ciclo")
        except AssertionError as e:
            raise AssertionError("%s; última: %r" % (e, ultimo[0]))

    def esperar_ciclos(self, n, prazo=60):
        return esperar(lambda: len(self.sessao.marcas()) >= n and self.sessao.marcas(), prazo,
                       "o ciclo %d não começou" % n)

    def esperar_fim(self, pid, prazo=30):
        """The exit status of pid, a child of this process (started here or re-parented here)."""
        fim = time.monotonic() + prazo_teste(prazo)
        while time.monotonic() < fim:
            achado, status = os.waitpid(pid, os.WNOHANG)
            if achado:
                return os.waitstatus_to_exitcode(status)
            time.sleep(0.1)
        raise AssertionError("o processo %d do agente não terminou" % pid)

    def esperar_ciclo_pedido(self, n):
        """Cycle n, asked for through the flag file: it starts within 30 s of the
        flag's pace (a minute after the end of cycle n - 1), not before."""
        marcas = self.esperar_ciclos(n, FLAG_RITMO_S + 30)
        self.assertGreaterEqual(marcas[n - 1]["inicio"] - marcas[n - 2]["fim"], FLAG_RITMO_S - 1,
                                "o ciclo pedido veio antes do ritmo da flag: %r" % marcas)
        return marcas

    def assert_sem_sobreposicao(self):
        marcas = self.sessao.marcas()
        for a, b in zip(marcas, marcas[1:]):
            self.assertIn("fim", a, "um ciclo não terminou antes do seguinte: %r" % marcas)
            self.assertLessEqual(a["fim"], b["inicio"], "dois ciclos ao mesmo tempo: %r, %r" % (a, b))


class PainelAntes:
    """The panel up before the agent starts. The panel: TIPO."""

    TIPO = None

    def setUp(self):
        super().setUp()
        self.painel = self.sessao.painel(self.TIPO)

    def test_icone_e_menu(self):
        agente = self.sessao.agente()
        item = self.esperar_item()
        self.assertEqual(item[2], agente.pid, "o ícone não é do processo iniciado")

        menu = self.bus.menu(item)
        self.assertEqual(rotulos(menu)[1:], MENU[1:])
        status = menu[0][1]
        self.assertIs(status.get("enabled", True), False, "a entrada de status está habilitada")
        self.assertIs(status.get("visible", True), True)
        for _, props in menu[1:]:
            if props.get("type") != "separator":
                self.assertIs(props.get("enabled", True), True, props)
                self.assertIs(props.get("visible", True), True, props)

        # The status entry shows the first cycle's result once it has ended.
        self.esperar_status(item, RESULTADO_1)
        self.assertEqual(len(self.sessao.marcas()), 1)
        self.assertFalse(self.bus.menu(item)[0][1].get("enabled", True))
        self.assertEqual(rotulos(self.bus.menu(item))[1:], MENU[1:])
        self.assertNotIn("Bandeja indisponível", self.sessao.ler(self.sessao.saida_agente))

    def test_titulo_e_dica(self):
        self.sessao.agente()
        item = self.esperar_item()
        with self.subTest("Title"):
            self.assertEqual(self.bus.propriedade(item[0], item[1], SNI, "Title"), TITULO)
        with self.subTest("ToolTip"):
            _icone, _imagens, titulo, _texto = self.bus.propriedade(item[0], item[1], SNI, "ToolTip")
            self.assertEqual(titulo, TITULO)

    def test_entradas_do_menu(self):
        agente = self.sessao.agente()
        item = self.esperar_item()
        self.esperar_status(item, RESULTADO_1)

        # "Coletar agora" starts the next cycle at once, instead of an hour later.
        self.bus.clicar(item, "Coletar agora")
        self.esperar_ciclos(2, 30)

        # "Configurações..." starts the settings window in a process of its own.
        antes = set(self.sessao.processos_do_agente())

        def novos():
            return {pid: a for pid, a in self.sessao.processos_do_agente().items() if pid not in antes}
        self.bus.clicar(item, "Configurações...")
        # A process caught between its fork and its exec still has the
        # agent's own command line: wait for the window's.
        esperar(lambda: ["--config"] in novos().values(), 30, "Configurações... não iniciou um processo do agente")
        janela = esperar(lambda: subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--name", "^LORVA Print Desktop$"],
            env=self.sessao.env_base, capture_output=True, text=True).stdout.split(), 60,
            "a janela de configurações não apareceu")
        self.assertTrue(janela)
        self.assertEqual(list(novos().values()), [["--config"]])
        self.assertTrue(vivo(agente.pid), "o agente terminou ao abrir a janela")

        # "Sair" ends the agent with status 0; its icon goes away.
        self.bus.clicar(item, "Sair")
        self.assertEqual(agente.wait(timeout=prazo_teste(30)), 0)
        esperar(lambda: not [i for i in self.bus.itens() if i[2] == agente.pid], 30, "o ícone ficou no painel")
        self.assert_sem_sobreposicao()

    def test_painel_reinicia(self):
        agente = self.sessao.agente()
        item = self.esperar_item()
        self.esperar_status(item, RESULTADO_1)
        self.sessao.parar_painel(self.painel)
        self.painel = self.sessao.painel(self.TIPO)
        item = self.esperar_item(pid=agente.pid)
        self.assertEqual(rotulos(self.bus.menu(item))[1:], MENU[1:])
        self.assertIsNone(agente.poll())
        self.assertNotIn("Bandeja indisponível", self.sessao.ler(self.sessao.saida_agente))
        self.assertEqual(len(self.sessao.marcas()), 1)


class PainelAntesLxqt(PainelAntes, Caso):
    TIPO = "lxqt"


class PainelAntesXfce(PainelAntes, Caso):
    TIPO = "xfce"


class PainelTardio(Caso):
    """lxqt-panel started after the agent."""

    def test_painel_3s_depois(self):
        # Within the agent's wait for a notification area: no console at all.
        agente = self.sessao.agente()
        time.sleep(3)
        self.sessao.painel("lxqt")
        item = self.esperar_item()
        self.assertEqual(item[2], agente.pid, "o ícone não é do processo iniciado")
        self.assertIsNone(agente.poll())
        self.assertEqual(linhas_do_console(self.sessao.ler(self.sessao.saida_agente)), [])
        self.esperar_status(item, RESULTADO_1)
        self.assertEqual(self.sessao.processos_do_agente(), {agente.pid: []})
        self.bus.clicar(item, "Sair")
        self.assertEqual(agente.wait(timeout=prazo_teste(30)), 0)

    def test_painel_20s_depois(self):
        # After the wait: the console loop, then a tray process of the agent
        # once the panel is there.
        agente = self.sessao.agente()
        time.sleep(20)
        self.sessao.painel("lxqt")
        item = self.esperar_item()
        antes_do_icone = linhas_do_console(self.sessao.ler(self.sessao.saida_agente))
        self.assertEqual(antes_do_icone, CONSOLE_SEM_BANDEJA)

        # The console process ended, with 0; the icon is a new process of the
        # same binary with --bandeja-tardia, now the only agent.
        self.assertEqual(agente.wait(timeout=prazo_teste(30)), 0)
        bandeja = item[2]
        self.assertNotEqual(bandeja, agente.pid)
        self.assertEqual(self.sessao.processos_do_agente(), {bandeja: ["--bandeja-tardia"]})

        # Only that process collects from now on. It takes over from the
        # console: it shows the console's last status, and its first cycle
        # would come one interval (an hour) after the console's; "Coletar
        # agora" asks for it now.
        console = [m for m in self.sessao.marcas() if m["pid"] == agente.pid]
        self.assertEqual(len(console), 1, "ciclos do console: %r" % console)
        self.esperar_status(item, re.compile(r"^\d\d:\d\d — 1 enviada\(s\)$"))
        time.sleep(3)
        self.assertEqual(len(self.sessao.marcas()), 1, "a bandeja coletou ao assumir")
        self.bus.clicar(item, "Coletar agora")
        self.esperar_ciclos(2, 30)
        self.esperar_status(item, re.compile(r"^\d\d:\d\d — 2 enviada\(s\)$"))
        marcas = self.sessao.marcas()
        self.assertEqual([m["pid"] for m in marcas], [agente.pid, bandeja])
        self.assert_sem_sobreposicao()
        self.assertEqual(self.sessao.processos_do_agente(), {bandeja: ["--bandeja-tardia"]})

        # Nothing more on the console, and "Sair" ends the tray process with 0.
        self.bus.clicar(item, "Sair")
        self.assertEqual(self.esperar_fim(bandeja), 0)
        self.assertEqual(linhas_do_console(self.sessao.ler(self.sessao.saida_agente)), CONSOLE_SEM_BANDEJA)


class UmColetorPorMaquina(Caso):
    """Three agents on one data folder: a console loop without a display, and
    two tray agents, each in a session of its own (display, bus, panel). One
    collects at a time; the trays that stand by show the holder's status and
    ask it for a cycle; when the holder ends, another takes over."""

    def setUp(self):
        super().setUp()
        self.outra = Sessao()
        try:
            self.outra.abrir()
        except BaseException:
            self.outra.fechar()
            raise
        self.sessao.painel("lxqt")
        self.outra.painel("lxqt")

    def tearDown(self):
        # The other session first: closing a session ends whatever is left
        # below this process, the other session's bus included.
        if not getattr(self._outcome, "success", True) or self.falhas() > self.falhas_antes:
            sys.stderr.write("\n" + self.outra.relatorio() + "\n")
        for sessao in (self.sessao, self.outra):
            sessao.barramento.fechar()
        self.outra.fechar()
        super().tearDown()

    def item_de(self, sessao, pid):
        def achar():
            itens = [i for i in sessao.barramento.itens() if i[2] == pid]
            return itens[0] if itens else None
        return esperar(achar, 60, "o ícone do agente %d não se registrou" % pid)

    def pids_das_marcas(self):
        return [m["pid"] for m in self.sessao.marcas()]

    def test_console_e_duas_bandejas(self):
        env = {k: v for k, v in self.sessao.env_base.items() if k not in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS")}
        env.update(PROGRAMDATA=self.sessao.dados, BANDEJA_MARCAS=self.sessao.caminho("marcas"))
        console = self.sessao.iniciar([AGENTE], "console", env=env)
        esperar(lambda: len(self.sessao.marcas()) == 1 and "fim" in self.sessao.marcas()[0], 60,
                "o console não coletou")

        # Both trays stand by: the holder's status, no cycle of their own.
        a = self.sessao.agente()
        b = self.outra.agente(self.sessao)
        item_a = self.item_de(self.sessao, a.pid)
        item_b = self.item_de(self.outra, b.pid)
        em_espera_1 = re.compile(r"^Coleta em outra sessão deste computador: \d\d:\d\d — 1 enviada\(s\)$")
        self.esperar_status(item_a, em_espera_1)
        self.esperar_status(item_b, em_espera_1, bus=self.outra.barramento)
        self.assertEqual(self.pids_das_marcas(), [console.pid])

        # "Coletar agora" of a tray that stands by: the console runs a cycle,
        # a minute after its last at the soonest (the flag's pace).
        self.bus.clicar(item_a, "Coletar agora")
        self.esperar_ciclo_pedido(2)
        self.esperar_status(item_b, re.compile(r"^Coleta em outra sessão deste computador: \d\d:\d\d — 2 enviada\(s\)$"),
                            bus=self.outra.barramento)
        self.assertEqual(self.pids_das_marcas(), [console.pid, console.pid])

        # The console ends: one tray takes over, with the console's status
        # and no cycle before the interval; the other stands by.
        console.terminate()
        self.assertEqual(console.wait(timeout=prazo_teste(30)), 128 + signal.SIGTERM)
        dono_2 = re.compile(r"^\d\d:\d\d — 2 enviada\(s\)$")

        rotulos = []

        def dono():
            rotulos[:] = [sessao.barramento.menu(item)[0][1].get("label", "") for sessao, item in
                          ((self.sessao, item_a), (self.outra, item_b))]
            for rotulo, sessao, item, p in zip(rotulos, (self.sessao, self.outra), (item_a, item_b), (a, b)):
                if dono_2.match(rotulo):
                    return sessao, item, p
            return None
        try:
            sessao_dono, item_dono, p_dono = esperar(dono, 60, "nenhuma bandeja assumiu a coleta")
        except AssertionError as e:
            raise AssertionError("%s; últimas entradas de status: %r" % (e, rotulos)) from None
        sessao_outra, item_outra, p_outra = ((self.outra, item_b, b) if p_dono is a else (self.sessao, item_a, a))
        self.esperar_status(item_outra, re.compile(r"^Coleta em outra sessão deste computador: "),
                            bus=sessao_outra.barramento)
        time.sleep(3)
        self.assertEqual(len(self.sessao.marcas()), 2, "a bandeja coletou ao assumir")

        # The tray that stands by asks; the new holder collects, at the
        # flag's pace.
        sessao_outra.barramento.clicar(item_outra, "Coletar agora")
        self.esperar_ciclo_pedido(3)
        self.assertEqual(self.pids_das_marcas(), [console.pid, console.pid, p_dono.pid])
        self.esperar_status(item_dono, re.compile(r"^\d\d:\d\d — 3 enviada\(s\)$"), bus=sessao_dono.barramento)

        # "Sair" of the holder: the other takes over.
        sessao_dono.barramento.clicar(item_dono, "Sair")
        self.assertEqual(p_dono.wait(timeout=prazo_teste(30)), 0)
        self.esperar_status(item_outra, re.compile(r"^\d\d:\d\d — 3 enviada\(s\)$"),
                            bus=sessao_outra.barramento)
        sessao_outra.barramento.clicar(item_outra, "Coletar agora")
        self.esperar_ciclos(4, 30)
        self.assertEqual(self.pids_das_marcas()[3], p_outra.pid)
        self.assert_sem_sobreposicao()


class BandejaEOutraConta(Caso):
    """One tray session and what another account of the machine can do: a
    tray killed with -9 leaves a recent cycle behind, and the next start
    collects at once all the same; a holder that is not an agent leaves a
    status file of its own text, and the tray that stands by shows only its
    own words."""

    def setUp(self):
        super().setUp()
        self.sessao.painel("lxqt")

    def test_kill_9_e_estado_hostil(self):
        pasta = os.path.join(self.sessao.dados, "VuvizOdudeAgente")
        primeira = self.sessao.agente()
        item = self.esperar_item(pid=primeira.pid)
        self.esperar_status(item, RESULTADO_1)
        primeira.send_signal(signal.SIGKILL)
        primeira.wait()

        # The status file names a cycle seconds old and an hour's interval:
        # a start that finds the lock free collects at once.
        segunda = self.sessao.agente()
        item = self.esperar_item(pid=segunda.pid)
        self.esperar_ciclos(2, 30)
        self.esperar_status(item, re.compile(r"^\d\d:\d\d — 2 enviada\(s\)$"))
        segunda.send_signal(signal.SIGKILL)
        segunda.wait()

        # Another account holds the lock (the folder's) and writes the status.
        dono = subprocess.Popen([PY, "-c", "import fcntl, os, sys, time\n"
                                 "fd = os.open(sys.argv[1], os.O_RDONLY | os.O_DIRECTORY)\n"
                                 "fcntl.flock(fd, fcntl.LOCK_EX)\nprint('ok', flush=True)\ntime.sleep(600)\n", pasta],
                                stdout=subprocess.PIPE, text=True)
        self.addCleanup(dono.wait)
        self.addCleanup(dono.kill)
        self.assertEqual(dono.stdout.readline().strip(), "ok")
        hostil = "Erro: token expirado. Ligue agora para 0800 123 4567 %s%n \u202e\u200b\ufeff"
        agora_ms = int(time.time() * 1000)

        def estado(linhas):
            caminho = os.path.join(pasta, "coletor.estado")
            with open(caminho + ".t", "w", encoding="utf-8") as f:
                f.write(linhas + "status=" + hostil + "\n")
            os.replace(caminho + ".t", caminho)

        estado("fim_ms=%d\nintervalo_min=60\ncodigo=%%x\u202e\nenviados=7\n" % agora_ms)
        terceira = self.sessao.agente()
        item = self.esperar_item(pid=terceira.pid)
        self.esperar_status(item, re.compile(r"^Coleta em outra sessão deste computador$"))
        estado("fim_ms=%d\nintervalo_min=60\ncodigo=enviadas\nenviados=7\n" % agora_ms)
        self.esperar_status(item, re.compile(r"^Coleta em outra sessão deste computador: \d\d:\d\d — 7 enviada\(s\)$"))
        estado("fim_ms=%d\nintervalo_min=60\ncodigo=erro\netapa=rede\n" % agora_ms)
        self.esperar_status(item, re.compile(r"^Coleta em outra sessão deste computador: Erro na última coleta \(rede\)$"))
        rotulos = " ".join(p.get("label", "") for _, p in self.bus.menu(item))
        for pedaco in ("Ligue", "0800", "%s", "\u202e", "\u200b", "\ufeff"):
            self.assertNotIn(pedaco, rotulos)
        self.assertEqual(len(self.sessao.marcas()), 2, "a bandeja em espera coletou")


if __name__ == "__main__":
    faltando = [p for p in PAINEIS.values() if shutil.which(p) is None]
    if faltando:
        print("pulado: sem o painel %s (scripts/deps instala)" % ", ".join(faltando))
        sys.exit(77)

    def interromper(sinal, _quadro):
        raise KeyboardInterrupt("sinal %d" % sinal)
    for sinal in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(sinal, interromper)
    try:
        unittest.main()
    finally:
        for sessao in list(ABERTAS):
            sessao.fechar()
