# Núcleo de coleta de exemplo do LORVA Print Desktop.
#
# O agente baixa este texto do servidor, confere a assinatura e chama
# run_cycle(cfg, _log) uma vez por ciclo:
#   cfg   configparser.ConfigParser com o config.ini do agente
#         ([servidor] url, token; [coleta] community, ip_range, timeout, workers)
#   _log  função de um texto: cada linha vira a linha de status do agente
# e espera de volta {"enviados": n} ou {"erro": "..."}. Junto com eles, o
# agente põe no espaço de nomes do núcleo _requisitar, o cliente HTTP dele
# (ver "HTTP" abaixo).
#
# O que ele faz:
#   1. alvos: coleta/ip_range ou, vazio, GET {url}/api/print/redes
#      (entradas separadas por vírgula: "10.0.0.7", "10.0.0.0/24", "host:porta",
#      "10.0.0.0/28:1161"; IPv6 entre colchetes: "[fe80::1]:161");
#   2. lê cada alvo por SNMP v2c (pysnmp.hlapi) num pool de `workers` threads;
#   3. POST {url}/api/print/leituras com as leituras em JSON.
#
# Contadores, só de MIBs padrão:
#   - modelo: hrDeviceDescr (HOST-RESOURCES-MIB) do dispositivo da impressora,
#     ou sysDescr quando falta;
#   - série: prtGeneralSerialNumber (Printer MIB, RFC 3805);
#   - total: soma de prtMarkerLifeCount das linhas de prtMarkerTable que contam
#     páginas (prtMarkerCounterUnit impressions(7) ou sheets(8));
#   - mono/cor: a forma usual do Printer MIB é uma linha de prtMarkerTable por
#     tipo de impressão, cada uma com seu prtMarkerLifeCount; a linha é
#     monocromática quando prtMarkerProcessColorants <= 1 e
#     prtMarkerSpotColorants = 0, colorida nos outros casos. Um equipamento
#     colorido que só tem uma linha não separa mono de cor: os dois vão null.
# Quem não responde a prtMarkerLifeCount não é impressora e fica de fora.
#
# HTTP: pelo _requisitar que o agente dá ao núcleo (o mesmo cliente do agente:
# o proxy do sistema com as credenciais dele, inclusive NTLM e Negotiate, as
# raízes embutidas no agente, os redirecionamentos e os tempos dele; o token só
# vai para a origem do servidor configurado). Num agente que não o dá, o
# urllib do Python, que confere o certificado do servidor com as raízes do
# sistema (ou as do arquivo que a variável SSL_CERT_FILE indicar) e só fala
# Basic com um proxy.

import ipaddress
import json
import threading
import urllib.parse
import urllib.request
from concurrent.futures import ThreadPoolExecutor
from datetime import datetime, timezone

from pysnmp.hlapi import (CommunityData, ContextData, ObjectIdentity, ObjectType,
                          SnmpEngine, Udp6TransportTarget, UdpTransportTarget,
                          getCmd, nextCmd)
from pysnmp.proto.rfc1902 import OctetString
from pysnmp.proto.rfc1905 import EndOfMibView, NoSuchInstance, NoSuchObject

VERSAO = "1.0"

SYS_DESCR = "1.3.6.1.2.1.1.1.0"
HR_DEVICE_DESCR = "1.3.6.1.2.1.25.3.2.1.3"
PRT_SERIAL = "1.3.6.1.2.1.43.5.1.1.17"
PRT_MARKER_UNIT = "1.3.6.1.2.1.43.10.2.1.3"
PRT_MARKER_LIFE = "1.3.6.1.2.1.43.10.2.1.4"
PRT_MARKER_PROCESS = "1.3.6.1.2.1.43.10.2.1.6"
PRT_MARKER_SPOT = "1.3.6.1.2.1.43.10.2.1.7"

UNIDADES_PAGINA = (7, 8)        # impressions, sheets
PORTA_SNMP = 161
MAX_ENDERECOS_POR_REDE = 4096   # uma rede maior que /20 é engano de digitação
TIMEOUT_HTTP = 30

SEM_VALOR = (NoSuchObject, NoSuchInstance, EndOfMibView)

_local = threading.local()


def run_cycle(cfg, _log):
    try:
        servidor = cfg["servidor"]
        url = servidor.get("url", "").strip().rstrip("/")
        token = servidor.get("token", "").strip()
        coleta = cfg["coleta"] if cfg.has_section("coleta") else {}
        community = coleta.get("community", "") or "public"
        timeout = float(coleta.get("timeout", "") or 2)
        workers = max(1, int(coleta.get("workers", "") or 64))

        entradas = coleta.get("ip_range", "").strip()
        if not entradas:
            entradas = ",".join(pedir_json(url + "/api/print/redes", token).get("redes", []))
        alvos = expandir_alvos(entradas, _log)
        if not alvos:
            _log("coleta: nenhuma rede para varrer")
            return {"enviados": 0}

        _log("coleta: lendo %d endereço(s)..." % len(alvos))
        with ThreadPoolExecutor(max_workers=min(workers, len(alvos))) as pool:
            lidas = pool.map(lambda alvo: ler_impressora(alvo, community, timeout), alvos)
            leituras = [leitura for leitura in lidas if leitura]
        _log("coleta: %d impressora(s) encontrada(s)" % len(leituras))
        if not leituras:
            return {"enviados": 0}

        resposta = pedir_json(url + "/api/print/leituras", token,
                              {"versao_nucleo": VERSAO, "leituras": leituras})
        enviados = int(resposta.get("recebidas", len(leituras)))
        _log("coleta: %d leitura(s) enviada(s)" % enviados)
        return {"enviados": enviados}
    except Exception as erro:
        texto = "%s: %s" % (type(erro).__name__, erro)
        _log("coleta: falhou (%s)" % texto)
        return {"erro": texto}


# ---- alvos ----

def expandir_alvos(texto, _log):
    """'10.0.0.0/30, impressora:1161' -> [('10.0.0.1', 161), ('10.0.0.2', 161), ('impressora', 1161)]"""
    alvos = []
    for entrada in (parte.strip() for parte in texto.split(",")):
        if not entrada:
            continue
        try:
            host, porta = separar_porta(entrada)
            alvos.extend((endereco, porta) for endereco in enderecos(host))
        except ValueError as erro:
            _log("coleta: ignorando '%s' (%s)" % (entrada, erro))
    return list(dict.fromkeys(alvos))


def separar_porta(entrada):
    if entrada.startswith("["):                      # [v6]:porta ou [v6]
        host, _, resto = entrada[1:].partition("]")
        return host, int(resto[1:]) if resto.startswith(":") else PORTA_SNMP
    if entrada.count(":") == 1:                      # v4 ou nome, com porta
        host, porta = entrada.split(":")
        return host, int(porta)
    return entrada, PORTA_SNMP                       # sem porta (v6 nu incluso)


def enderecos(host):
    try:
        rede = ipaddress.ip_network(host, strict=False)
    except ValueError:
        return [host]                                # nome de máquina
    if rede.num_addresses > MAX_ENDERECOS_POR_REDE:
        raise ValueError("rede grande demais; o máximo é %d endereços" % MAX_ENDERECOS_POR_REDE)
    if rede.num_addresses <= 2:                      # /32, /31, /128, /127
        return [str(ip) for ip in rede]
    return [str(ip) for ip in rede.hosts()]


# ---- SNMP ----

def ler_impressora(alvo, community, timeout):
    """A leitura de uma impressora, ou None quando o endereço não é uma."""
    host, porta = alvo
    try:
        snmp = Snmp(host, porta, community, timeout)
        vidas = snmp.coluna(PRT_MARKER_LIFE)         # índice = (hrDeviceIndex, prtMarkerIndex)
        if not vidas:
            return None
        unidades = snmp.coluna(PRT_MARKER_UNIT)
        processos = snmp.coluna(PRT_MARKER_PROCESS)
        spots = snmp.coluna(PRT_MARKER_SPOT)
        dispositivo = min(vidas)[0]
        modelo = snmp.valor("%s.%d" % (HR_DEVICE_DESCR, dispositivo)) or snmp.valor(SYS_DESCR)
        serial = snmp.valor("%s.%d" % (PRT_SERIAL, dispositivo))
    except Exception:
        return None                                  # sem resposta, community errada, ...
    marcadores = [(unidades.get(i), vida, processos.get(i), spots.get(i)) for i, vida in sorted(vidas.items())]
    leitura = {"ip": host, "porta": porta, "serial": serial, "modelo": modelo,
               "lido_em": datetime.now(timezone.utc).isoformat(timespec="seconds")}
    leitura.update(contadores(marcadores))
    return leitura


def contadores(marcadores):
    """Linhas (unidade, vida, cores de processo, cores spot) -> total, mono, cor."""
    paginas = [(int(vida), ehcolorida(processo, spot)) for unidade, vida, processo, spot in marcadores
               if vida is not None and unidade is not None and int(unidade) in UNIDADES_PAGINA]
    if not paginas:
        return {"total": None, "mono": None, "cor": None}
    total = sum(vida for vida, _ in paginas)
    if len(paginas) == 1 and paginas[0][1]:
        return {"total": total, "mono": None, "cor": None}
    cor = sum(vida for vida, colorida in paginas if colorida)
    return {"total": total, "mono": total - cor, "cor": cor}


def ehcolorida(processo, spot):
    return int(processo or 0) > 1 or int(spot or 0) > 0


class Snmp:
    """GET e walk SNMP v2c num alvo; um SnmpEngine por thread do pool."""

    def __init__(self, host, porta, community, timeout):
        if not hasattr(_local, "motor"):
            _local.motor = SnmpEngine()
        transporte = Udp6TransportTarget if ":" in host else UdpTransportTarget
        self.args = (_local.motor, CommunityData(community, mpModel=1),
                     transporte((host, porta), timeout=timeout, retries=1), ContextData())

    def valor(self, oid):
        """O valor de um OID em texto, ou None quando o agente não o tem."""
        for erro, status, _, linhas in getCmd(*self.args, ObjectType(ObjectIdentity(oid))):
            if erro:
                raise IOError(str(erro))
            valor = linhas[0][1]
            if status or isinstance(valor, SEM_VALOR):
                return None
            if isinstance(valor, OctetString):           # textos em UTF-8, sem NUL no fim
                return bytes(valor).decode("utf-8", "replace").rstrip("\x00").strip()
            return valor.prettyPrint()

    def coluna(self, oid):
        """{índice da linha: valor} de uma coluna de tabela."""
        prefixo = len(oid.split("."))
        valores = {}
        for erro, status, _, linhas in nextCmd(*self.args, ObjectType(ObjectIdentity(oid)),
                                               lexicographicMode=False):
            if erro:
                raise IOError(str(erro))
            if status:
                break
            nome, valor = linhas[0]
            valores[tuple(nome)[prefixo:]] = valor
        return valores


# ---- servidor ----

def _origem(endereco):
    partes = urllib.parse.urlsplit(endereco)
    esquema = partes.scheme.lower()
    return esquema, (partes.hostname or "").lower(), partes.port or {"https": 443, "http": 80}.get(esquema)


class _TokenSoNaOrigem(urllib.request.HTTPRedirectHandler):
    """Segue redirecionamentos como o urllib, mas o token só vai junto para a
    mesma origem (esquema, host e porta): o urllib copia para o novo pedido
    todos os cabeçalhos dados, o Authorization também."""

    def redirect_request(self, req, fp, code, msg, headers, newurl):
        novo = super().redirect_request(req, fp, code, msg, headers, newurl)
        if novo is not None and _origem(novo.full_url) != _origem(req.full_url):
            novo.remove_header("Authorization")
        return novo


def pedir_json(endereco, token, corpo=None):
    """GET (sem corpo) ou POST JSON com o token do agente; devolve o JSON da resposta."""
    dados = None if corpo is None else json.dumps(corpo).encode("utf-8")
    requisitar = globals().get("_requisitar")
    if requisitar is not None:
        return _pedir_pelo_agente(requisitar, endereco, dados)
    # Só aqui: um interpretador sem o módulo ssl (o Python que o agente leva
    # no Windows) roda o núcleo pelo _requisitar.
    import ssl
    pedido = urllib.request.Request(endereco, headers={"Authorization": "Bearer " + token,
                                                       "Accept": "application/json"})
    if dados is not None:
        pedido.data = dados
        pedido.add_header("Content-Type", "application/json")
    abridor = urllib.request.build_opener(urllib.request.HTTPSHandler(context=ssl.create_default_context()),
                                          _TokenSoNaOrigem)
    with abridor.open(pedido, timeout=TIMEOUT_HTTP) as resposta:
        return json.loads(resposta.read().decode("utf-8"))


def _pedir_pelo_agente(requisitar, endereco, dados):
    """pedir_json pelo cliente do agente, que põe o token sozinho."""
    cabecalhos = {"Accept": "application/json"}
    if dados is not None:
        cabecalhos["Content-Type"] = "application/json"
    resposta = requisitar("GET" if dados is None else "POST", endereco, corpo=dados, cabecalhos=cabecalhos,
                          timeout=TIMEOUT_HTTP)
    if resposta.status >= 400:                       # como o urllib, que levanta HTTPError
        raise IOError("HTTP Error %d" % resposta.status)
    return json.loads(resposta.texto)
