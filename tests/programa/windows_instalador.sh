#!/usr/bin/env bash
# The Windows installer under wine64, in a fresh prefix of its own, the way an
# administrator deploys it (msiexec /qn):
# - the MSIs and the agent's own files are signed by the test root; the MSI
#   is per machine and 64-bit, its file table is what the build staged, the
#   data folder is permanent, and its permissions, as Windows applies them,
#   let users (and the collection service's SID) do what they need there and
#   nothing more (owner SYSTEM, nothing inherited, OWNER RIGHTS on the files);
#   the collection service's tables (ServiceInstall, ServiceControl, its
#   configuration and failure actions); the code page 1252 and its strings;
# - an install to another folder than Program Files' own is refused, with
#   nothing left behind;
# - install: every file under Program Files, the start-up entry, the two
#   shortcuts, the data folder;
# - TOKEN=...: saved protected by the installed program, on a fresh install
#   while the server is out of reach (status 0 all the same) and on an
#   upgrade, accepted by the development server on loopback (on the port the
#   program's built-in server names); a run on the installed product (the
#   same MSI again, a repair) takes no TOKEN, and TOKEN is no secure property;
#   the verbose logs hold no copy of any token;
# - the collection service, started by the install, runs the cycles with no
#   session program: with the token given to msiexec, the signed example core
#   is downloaded, verified and cached in the data folder, and the status file
#   records the cycle; the session's agent,
#   started by the start-up entry as at log-on, stands by, and the flag file
#   makes the service collect once; --servico by hand fails with one line;
#   sc stop ends the service cleanly within its wait hint;
# - a second MSI of a higher version, given the default folder by hand and a
#   new TOKEN, replaces the first in one step (one product left), keeping the
#   cache, and restarts the service, whose next cycle uses the new token and,
#   with the Python runtime in that MSI (a build with
#   scripts/mingw-python-runtime's), reads the demo's simulated printers,
#   whose readings reach the server; the older one is then refused, with a
#   failure status;
# - removal takes every installed file, the shortcuts, the start-up entry and
#   the service, and leaves the data folder with what it holds; SERVICO=0
#   installs no service, and an upgrade without SERVICO keeps that choice;
# - no file of the prefix (registry, the installer's cached MSIs, temporary
#   folders) holds either token in the clear, in UTF-8 or UTF-16.
source "$(dirname "${BASH_SOURCE[0]}")/comum.bash"
: "${AGENTE_WINE_PREFIXO:?}" "${AGENTE_MSI_1:?}" "${AGENTE_MSI_2:?}" "${AGENTE_MSI_ARQUIVOS_1:?}"
: "${AGENTE_MSI_ARQUIVOS_2:?}" "${AGENTE_VERSAO:?}" "${AGENTE_ICONE_WINDOWS:?}" "${AGENTE_PORTA:?}"
: "${AGENTE_NOME_SERVICO:?}"

# --- The MSIs as files -------------------------------------------------------
for f in "$AGENTE_MSI_1" "$AGENTE_MSI_2" \
         "$AGENTE_MSI_ARQUIVOS_1"/{lorva-agente.exe,lorva-agente-gui.dll,lorva-agente-python.dll}; do
  osslsigncode verify -CAfile "$M/ca.pem" -in "$f" > "$tmp/verificacao.txt" 2>&1 \
    || falhar "assinatura de $(basename "$f") não verifica"
done
# A signature that verifies means something: one changed byte, and it does not.
cp "$AGENTE_MSI_ARQUIVOS_1/lorva-agente.exe" "$tmp/alterado.exe"
printf 'X' | dd of="$tmp/alterado.exe" bs=1 seek=4096 conv=notrunc status=none
if osslsigncode verify -CAfile "$M/ca.pem" -in "$tmp/alterado.exe" >/dev/null 2>&1; then
  falhar "um executável alterado ainda verifica"
fi

tabela() { msiinfo export "$1" "$2" | tr -d '\r' | tail -n +4; }
msiinfo suminfo "$AGENTE_MSI_1" | grep -q '^Template: x64;' || falhar "o MSI não é de 64 bits"
tabela "$AGENTE_MSI_1" Property | grep -qx $'ALLUSERS\t1' || falhar "o MSI não é por máquina (ALLUSERS)"
while IFS=$'\t' read -r componente _ _ atributos _; do
  ((atributos & 256)) || falhar "o componente $componente não é de 64 bits"
  [ "$componente" != PastaDeDados ] || ((atributos & 16)) || falhar "a pasta de dados não é permanente"
done < <(tabela "$AGENTE_MSI_1" Component)
# The data folder's descriptor, read as Windows applies it, against what
# each account must be able to do there and nothing more: the operations a
# user (and the collection service, which is one more user of the folder)
# may and may not do to the folder itself, to a file made in it and to a
# folder an administrator makes in it (users make none). The rights each
# operation needs are those Windows checks for it; an account holds exactly
# the rights of the operations it may do, and none of those it may not.
tabela "$AGENTE_MSI_1" CreateFolder | grep -qx $'PASTADADOS\tPastaDeDados' || falhar "a pasta de dados não é criada"
msiinfo export "$AGENTE_MSI_1" MsiLockPermissionsEx | tr -d '\r' > "$tmp/permissoes.txt"
$PY - "$tmp/permissoes.txt" "$AGENTE_NOME_SERVICO" > "$tmp/permissoes.log" 2>&1 <<'EOF' \
  || falhar "as permissões da pasta de dados no MSI não são as esperadas: $(tail -1 "$tmp/permissoes.log")"
import hashlib, re, struct, sys
linhas = [l.split("\t") for l in open(sys.argv[1], encoding="utf-8").read().splitlines() if l]
# Windows Installer reads the table by these column names.
assert linhas[0] == ["MsiLockPermissionsEx", "LockObject", "Table", "SDDLText", "Condition"], linhas[0]
assert len(linhas) == 4 and linhas[3][1:3] == ["PASTADADOS", "CreateFolder"] and linhas[3][4] == "", linhas
sddl = linhas[3][3]
m = re.fullmatch(r"O:(\w+)D:([A-Z]*)((?:\([^()]*\))+)", sddl)
assert m, sddl
dono, controle, entradas = m.groups()
assert dono == "SY", "dono " + dono
assert "P" in controle, "a lista herda de ProgramData: " + controle

# A service's own SID: S-1-5-80- and the SHA-1 of its name in upper case.
def sid_de_servico(nome):
    h = hashlib.sha1(nome.upper().encode("utf-16-le")).digest()
    return "S-1-5-80-" + "-".join(str(n) for n in struct.unpack("<5I", h))
assert sid_de_servico("TrustedInstaller") == "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"
SERVICO = sid_de_servico(sys.argv[2])

# The rights Windows checks for each operation (the same bits name one right
# on a file and another on a folder).
PASTA = {
    "listar a pasta": 0x1 | 0x100000,                # FILE_LIST_DIRECTORY, SYNCHRONIZE
    "atravessar a pasta": 0x20,                      # FILE_TRAVERSE
    "ler os atributos da pasta": 0x80 | 0x8,         # FILE_READ_ATTRIBUTES, FILE_READ_EA
    "ler as permissões da pasta": 0x20000,           # READ_CONTROL
    "criar um arquivo na pasta": 0x2,                # FILE_ADD_FILE
    "criar uma pasta ou junção na pasta": 0x4,       # FILE_ADD_SUBDIRECTORY
    "apagar qualquer arquivo pela pasta": 0x40,      # FILE_DELETE_CHILD
    "apagar ou renomear a pasta": 0x10000,           # DELETE
    "mudar os atributos da pasta": 0x100,            # FILE_WRITE_ATTRIBUTES
    "mudar os atributos estendidos da pasta": 0x10,  # FILE_WRITE_EA
    "mudar as permissões da pasta": 0x40000,         # WRITE_DAC
    "tomar posse da pasta": 0x80000,                 # WRITE_OWNER
}
ARQUIVO = {
    "ler o arquivo": 0x1 | 0x8 | 0x80 | 0x20000 | 0x100000,  # FILE_GENERIC_READ
    "escrever no arquivo": 0x2 | 0x4 | 0x100000,             # FILE_WRITE_DATA, FILE_APPEND_DATA
    "apagar o arquivo ou substituí-lo": 0x10000,             # DELETE (a rename over it)
    "tornar o arquivo somente leitura (ninguém mais o substituiria)": 0x100,  # FILE_WRITE_ATTRIBUTES
    "mudar os atributos estendidos do arquivo": 0x10,        # FILE_WRITE_EA
    "executar o arquivo": 0x20,                              # FILE_EXECUTE
    "mudar as permissões do arquivo": 0x40000,               # WRITE_DAC
    "tomar posse do arquivo": 0x80000,                       # WRITE_OWNER
}
OPERACOES = {"pasta": PASTA, "arquivo": ARQUIVO, "subpasta": PASTA}
TUDO = 0x1F01FF
usuario = {
    "pasta": ["listar a pasta", "atravessar a pasta", "ler os atributos da pasta", "ler as permissões da pasta",
              "criar um arquivo na pasta"],
    "arquivo": ["ler o arquivo", "escrever no arquivo", "apagar o arquivo ou substituí-lo"],
    "subpasta": [],
}
# Per account and object, the operations it may do (None: every one, with
# full control).
pode = {"SY": {a: None for a in OPERACOES}, "BA": {a: None for a in OPERACOES},
        "BU": usuario, SERVICO: usuario,
        # OWNER RIGHTS: a file's creator may do what every user may, and not
        # the owner's implicit right to rewrite its permissions.
        "OW": {"pasta": [], "arquivo": usuario["arquivo"], "subpasta": []}}

direitos = {}
for entrada in re.findall(r"\(([^()]*)\)", entradas):
    tipo, heranca, mascara, objeto, herdado, conta = entrada.split(";")
    assert tipo == "A" and objeto == herdado == "", entrada
    bandeiras = re.findall("..", heranca)
    assert set(bandeiras) <= {"OI", "CI", "IO"} and len(bandeiras) * 2 == len(heranca), entrada
    assert conta in pode, "conta inesperada: " + conta
    valor = TUDO if mascara == "FA" else int(mascara, 16)
    alvos = ([] if "IO" in bandeiras else ["pasta"]) + (["arquivo"] if "OI" in bandeiras else []) \
        + (["subpasta"] if "CI" in bandeiras else [])
    for alvo in alvos:
        direitos[conta, alvo] = direitos.get((conta, alvo), 0) | valor
erros = []
for conta, por_alvo in pode.items():
    for alvo, permitidas in por_alvo.items():
        tem = direitos.get((conta, alvo), 0)
        if permitidas is None:
            if tem != TUDO:
                erros.append(f"{conta} não tem controle total em {alvo}")
            continue
        precisa = 0
        for op in permitidas:
            precisa |= OPERACOES[alvo][op]
            if OPERACOES[alvo][op] & ~tem:
                erros.append(f"{conta} não pode {op} ({alvo})")
        for op, bits in OPERACOES[alvo].items():
            if op not in permitidas and not bits & ~tem:
                erros.append(f"{conta} pode {op} ({alvo})")
        if tem & ~precisa:
            erros.append(f"{conta} tem em {alvo} direitos que nenhuma operação sua pede: {tem & ~precisa:#x}")
print("; ".join(erros) + " (" + sddl + ")" if erros else "ok")
sys.exit(1 if erros else 0)
EOF
# The collection service in the MSI: lorva-agente.exe --servico, its own
# process, automatic start, vital, as its virtual account; started at install,
# stopped before the files are replaced and at removal, deleted at removal;
# installed and started only when SERVICO is not 0; the configuration its
# table cannot carry (delayed start, failure actions, SID type, privileges),
# which wine does not apply, read as Windows Installer 5 applies it.
$PY - "$AGENTE_MSI_1" "$AGENTE_NOME_SERVICO" > "$tmp/servico-msi.log" 2>&1 <<'EOF' \
  || falhar "o serviço no MSI não é o esperado: $(tail -1 "$tmp/servico-msi.log")"
import subprocess, sys
msi, nome = sys.argv[1:]
def tabela(t):
    texto = subprocess.run(["msiinfo", "export", msi, t], check=True, capture_output=True).stdout.decode()
    linhas = [l.split("\t") for l in texto.replace("\r", "").split("\n")]
    return [dict(zip(linhas[0], l)) for l in linhas[3:] if l != [""]]
arquivos = {f["FileName"].split("|")[-1]: f["Component_"] for f in tabela("File")}
exe = arquivos["lorva-agente.exe"]
[s] = tabela("ServiceInstall")
esperado = {"Name": nome, "ServiceType": "16", "StartType": "2", "StartName": "NT SERVICE\\" + nome,
            "Password": "", "Arguments": "--servico", "Component_": exe}
assert all(s[k] == v for k, v in esperado.items()), s
assert int(s["ErrorControl"]) & 0x8000 and int(s["ErrorControl"]) & 0xff == 1, s  # vital, normal
assert s["Description"].startswith("Coleta os contadores das impressoras"), s
[c] = tabela("ServiceControl")
# start at install (1), stop at install (2) and at removal (32), delete at removal (128); nothing else
assert c["Name"] == nome and c["Event"] == str(1 | 2 | 32 | 128) and c["Wait"] == "1" and c["Component_"] == exe, c
config = {int(r["ConfigType"]): r["Argument"] for r in tabela("MsiServiceConfig")
          if r["Name"] == nome and r["Component_"] == exe and int(r["Event"]) & 1}
# delayed start, failure actions on a failure status too, restricted SID, one privilege, pre-shutdown time
assert config.keys() == {3, 4, 5, 6, 7} and config[3] == config[4] == "1" and config[5] == "3", config
assert config[6] == "SeChangeNotifyPrivilege" and 15000 < int(config[7]) <= 60000, config
[f] = tabela("MsiServiceConfigFailureActions")
acoes, atrasos = f["Actions"].split("[~]"), f["DelayActions"].split("[~]")
assert f["Name"] == nome and f["Component_"] == exe and int(f["Event"]) & 1, f
assert set(acoes) == {"1"} and set(atrasos) == {"60000"} and len(acoes) == len(atrasos), f  # restart after a minute
seq = {r["Action"]: r for r in tabela("InstallExecuteSequence")}
n = lambda a: int(seq[a]["Sequence"])
condicao = 'NOT (SERVICO = "0")'
for a in ("InstallServices", "MsiConfigureServices", "StartServices"):
    assert condicao in seq[a]["Condition"], seq[a]
for a in ("StopServices", "DeleteServices"):
    assert seq[a]["Condition"] == "VersionNT", seq[a]
assert n("StopServices") < n("DeleteServices") < n("RemoveFiles") < n("InstallFiles") < n("InstallServices") \
    < n("MsiConfigureServices") < n("StartServices")
# The token is saved once the program is in place, before the service starts.
assert n("InstallFiles") < n("DadosDoToken") < n("InstalarToken") < n("StartServices"), seq["InstalarToken"]
props = {p["Property"]: p["Value"] for p in tabela("Property")}
assert {"SERVICO", "SERVICO_SALVO"} <= set(props["SecureCustomProperties"].split(";")), props
print("ok")
EOF
# The database's code page is Windows-1252 and its strings are stored in it:
# the string pool says 1252, an accented text is there in Windows-1252 and
# not in UTF-8, and reads back whole through the tables.
$PY - "$AGENTE_MSI_1" > "$tmp/pagina.log" 2>&1 <<'EOF' || falhar "a página de código do MSI: $(tail -1 "$tmp/pagina.log")"
import olefile, struct, subprocess, sys
msi = sys.argv[1]
def exportar(t):
    return subprocess.run(["msiinfo", "export", msi, t], check=True, capture_output=True).stdout.decode().replace("\r", "")
assert exportar("_ForceCodepage").split("\n")[2] == "1252\t_ForceCodepage", exportar("_ForceCodepage")
# Stream names of the tables are packed (two characters per code point); the
# string pool's and its data's are fixed.
def nome(fluxo):
    alfabeto = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz._"
    r = ""
    for c in map(ord, fluxo):
        if 0x3800 <= c < 0x4800:
            r += alfabeto[(c - 0x3800) & 0x3f] + alfabeto[((c - 0x3800) >> 6) & 0x3f]
        elif 0x4800 <= c < 0x4840:
            r += alfabeto[c - 0x4800]
        else:
            r += "!" if c == 0x4840 else chr(c)
    return r
ole = olefile.OleFileIO(msi)
fluxos = {nome(e[0]): ole.openstream(e).read() for e in ole.listdir() if len(e) == 1}
pagina = struct.unpack("<I", fluxos["!_StringPool"][:4])[0] & 0xffff
assert pagina == 1252, f"o conjunto de textos está na página {pagina}"
dados = fluxos["!_StringData"]
for texto in ("Configurações", "também quando ninguém está conectado", "só é instalado em"):
    assert texto.encode("cp1252") in dados and texto.encode("utf-8") not in dados, texto
atalhos = exportar("Shortcut")
assert "Configurações" in atalhos and "Sobre e Ajuda" in atalhos, atalhos
# The summary information declares 1252 and its author (the manufacturer) is in it.
resumo = ole.getproperties("\x05SummaryInformation")
fabricante = dict(l.split("\t", 1) for l in exportar("Property").split("\n")[3:] if l)["Manufacturer"]
assert resumo[1] == 1252 and resumo[4].decode("cp1252") == fabricante, (resumo[1], resumo[4], fabricante)
print("ok")
EOF
for n in 1 2; do
  msi="AGENTE_MSI_$n" arquivos="AGENTE_MSI_ARQUIVOS_$n"
  # The File table, each file with its folder under INSTALLDIR and its size,
  # against what the build staged.
  $PY - "${!msi}" "${!arquivos}" > "$tmp/tabela-de-arquivos-$n.log" <<'EOF' || falhar "a tabela File do MSI $n não é o que o build produziu"
import os, subprocess, sys
msi, pasta = sys.argv[1:]
def tabela(nome):
    texto = subprocess.run(["msiinfo", "export", msi, nome], check=True, capture_output=True).stdout.decode()
    return [linha.split("\t") for linha in texto.splitlines()[3:] if linha]
pais = {d[0]: (d[1], d[2]) for d in tabela("Directory")}
pasta_do = {c[0]: c[2] for c in tabela("Component")}
def caminho(diretorio):
    partes = []
    while diretorio != "INSTALLDIR":
        pai, nome = pais[diretorio]
        if nome != ".":
            partes.insert(0, nome.split("|")[-1])
        diretorio = pai
    return partes
no_msi = sorted(("/".join(caminho(pasta_do[f[1]]) + [f[2].split("|")[-1]]), int(f[3])) for f in tabela("File"))
no_build = sorted((os.path.relpath(os.path.join(r, a), pasta), os.path.getsize(os.path.join(r, a)))
                  for r, _, arquivos in os.walk(pasta) for a in arquivos)
if no_msi != no_build:
    print("MSI:", no_msi, "\nbuild:", no_build)
    sys.exit(1)
EOF
done
grep -qx 'licencas/Python.txt' <(cd "$AGENTE_MSI_ARQUIVOS_2" && find . -type f | sed 's#^\./##') \
  || falhar "o MSI com o Python não leva a licença do Python"
# The icon of the shortcuts and of "Apps": the tray's picture at every size
# Windows asks for, as PNG images.
tabela "$AGENTE_MSI_1" Icon | grep -q '^lorva_agente.ico' || falhar "o MSI não tem o ícone"
[ "$(tabela "$AGENTE_MSI_1" Shortcut | awk -F'\t' '$9 == "lorva_agente.ico"' | wc -l)" -eq 2 ] \
  || falhar "os atalhos não usam o ícone"
$PY - "$AGENTE_ICONE_WINDOWS" <<'EOF' || falhar "o .ico não tem os tamanhos de 16 a 256 em PNG"
import struct, sys
d = open(sys.argv[1], "rb").read()
_, tipo, n = struct.unpack("<HHH", d[:6])
lados = set()
for i in range(n):
    l, a, _, _, _, bits, tam, pos = struct.unpack("<BBBBHHII", d[6 + 16 * i:22 + 16 * i])
    png = d[pos:pos + tam]
    assert png[:8] == b"\x89PNG\r\n\x1a\n" and struct.unpack(">II", png[16:24]) == (l or 256, a or 256)
    lados.add(l or 256)
assert tipo == 1 and {16, 24, 32, 48, 256} <= lados, lados
EOF
codigo() { tabela "$1" Property | awk -F'\t' -v p="$2" '$1 == p {print $2}'; }
[ "$(codigo "$AGENTE_MSI_1" UpgradeCode)" = "$(codigo "$AGENTE_MSI_2" UpgradeCode)" ] || falhar "UpgradeCode diferente"
[ "$(codigo "$AGENTE_MSI_1" ProductCode)" != "$(codigo "$AGENTE_MSI_2" ProductCode)" ] || falhar "ProductCode repetido"
# TOKEN: hidden from the log and handed on by a deferred DLL action that runs
# as the system's account and hides its target. Not a secure property: the
# elevated part of an install started by a user who is no administrator (a
# repair of the product installed per machine) never receives it, which wine,
# running everyone as one administrator, cannot show.
[ "$(codigo "$AGENTE_MSI_1" MsiHiddenProperties)" = "TOKEN;InstalarToken" ] || falhar "MsiHiddenProperties"
! codigo "$AGENTE_MSI_1" SecureCustomProperties | tr ';' '\n' | grep -qx TOKEN || falhar "TOKEN é uma propriedade segura"
tipo="$(tabela "$AGENTE_MSI_1" CustomAction | awk -F'\t' '$1 == "InstalarToken" {print $2}')"
(( (tipo & 0x3f) == 1 && (tipo & 0x2c00) == 0x2c00 )) || falhar "a ação InstalarToken tem o tipo $tipo"

# --- A fresh prefix ------------------------------------------------------------
export WINEPREFIX="$AGENTE_WINE_PREFIXO" WINEDEBUG=-all WINEARCH=win64 DISPLAY=
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset WINEPATH
WINE=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver
trap '$WINESERVER -k >/dev/null 2>&1 || true; encerrar' EXIT
$WINESERVER -k >/dev/null 2>&1 || true
rm -rf "$WINEPREFIX"
# Made as every test prefix is made (its fonts among it).
if ! "$AGENTE_FONTE_DIR/cmake/wine-executar.sh" cmd /c exit >/dev/null 2>&1; then
  echo "PULADO: o wine64 não roda nesta máquina"
  exit 77
fi
# Services are system processes to the wine server, which ends (and ends
# them) a few seconds after the last other program: kept up for the test's
# life, as Windows keeps a service running with nobody logged on (once the
# server that made the prefix has ended).
$WINESERVER -w
$WINESERVER -p
c="$WINEPREFIX/drive_c"
programa="$c/Program Files/LORVA Print Desktop"
dados="$c/ProgramData/VuvizOdudeAgente"
janelas() { local p="Z:${1//\//\\}"; printf '%s' "$p"; }
msiexec() { "$WINE" msiexec "$@" > "$tmp/msiexec.log" 2>&1; }
# The verbose log of an install with TOKEN (in UTF-16 or in a code page):
# the program's message, where its ASCII start and end are enough, and no token.
# Without a start and an end: the program was not run at all.
log_sem_token() {  # log, token[, start of the message, its end]
  $PY - "$@" <<'EOF' || falhar "o log $1 tem o token, ou não tem a mensagem do programa que devia ter"
import sys
log, token = sys.argv[1:3]
dados = open(log, "rb").read()
texto = dados.decode("utf-16") if dados[:2] in (b"\xff\xfe", b"\xfe\xff") else dados.decode("latin-1")
linhas = [l for l in texto.splitlines() if l.startswith("lorva-agente --instalar-token: ")]
if len(sys.argv) > 3:
    inicio, fim = sys.argv[3:]
    assert linhas and linhas[0].startswith("lorva-agente --instalar-token: " + inicio), linhas
    assert linhas[0].endswith(fim), linhas
else:
    assert not linhas, linhas
assert token not in texto, [l for l in texto.splitlines() if token in l]
EOF
}
token_gravado() { tr -d '\r' < "$dados/config.ini" | sed -n 's/^token = //p'; }

chave_inicio='HKLM\Software\Microsoft\Windows\CurrentVersion\Run'
inicio_registrado() { "$WINE" reg query "$chave_inicio" /v "LORVA Print Desktop" 2>/dev/null | tr -d '\r' | grep REG_SZ || true; }
# The products Windows lists as installed under the agent's name, with their versions.
produtos() {
  "$WINE" reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2>/dev/null | tr -d '\r' \
    | awk '/^HKEY/ {nome = ""} /DisplayName/ && /LORVA Print Desktop/ {nome = 1} /DisplayVersion/ && nome {print $NF}'
}
atalho() {  # name: the shortcut in the Start menu's folder of the agent, for all users or the installing one
  find "$c/ProgramData/Microsoft/Windows/Start Menu/Programs/LORVA Print Desktop" \
       "$c"/users/*/AppData/Roaming/Microsoft/Windows/"Start Menu"/Programs/"LORVA Print Desktop" \
       -name "$1.lnk" 2>/dev/null | head -1 || true
}
instalados_iguais() {  # staged folder: each file in place, byte for byte
  (cd "$1" && find . -type f) | while read -r f; do
    cmp -s "$1/$f" "$programa/$f" || { echo "$f"; return 1; }
  done
}

# --- Another program folder ------------------------------------------------------
# Refused before anything is done: no folder, no product, no start-up entry.
if msiexec /i "$(janelas "$AGENTE_MSI_1")" INSTALLDIR='C:\Lorva' /qn; then
  falhar "a instalação em C:\Lorva foi aceita"
fi
for pasta in "$c/Lorva" "$programa" "$dados"; do [ ! -e "$pasta" ] || falhar "a instalação recusada criou $pasta"; done
[ -z "$(produtos)$(inicio_registrado)" ] || falhar "a instalação recusada registrou o produto ou a entrada de início"

# --- Install, with a token while the server is out of reach -------------------
msiexec /i "$(janelas "$AGENTE_MSI_1")" TOKEN=tok-longe /qn /l*v "$(janelas "$tmp/instalacao-1.txt")" \
  || falhar "msiexec /i com TOKEN e o servidor fora de alcance falhou"
log_sem_token "$tmp/instalacao-1.txt" tok-longe "Sem conex" "(status 2)"
[[ "$(token_gravado)" == lorva-protegido:dpapi:1:* ]] || falhar "o token não foi gravado protegido: $(token_gravado)"
[ ! -e "$dados/coletar.flag" ] || falhar "coletar.flag sem conexão aceita"
faltando="$(instalados_iguais "$AGENTE_MSI_ARQUIVOS_1")" || falhar "arquivo instalado ausente ou diferente: $faltando"
inicio_registrado | grep -qF '"C:\Program Files\LORVA Print Desktop\lorva-agente.exe"' \
  || falhar "sem a entrada de início: $(inicio_registrado)"
for par in "Configurações:--config" "Sobre e Ajuda:--sobre"; do
  lnk="$(atalho "${par%%:*}")"
  [ -n "$lnk" ] || falhar "sem o atalho ${par%%:*}"
  $PY -c 'import sys; d = open(sys.argv[1], "rb").read()
sys.exit(0 if sys.argv[2].encode("utf-16-le") in d and "lorva-agente.exe".encode("utf-16-le") in d else 1)' \
    "$lnk" "${par#*:}" || falhar "o atalho ${par%%:*} não chama lorva-agente.exe ${par#*:}"
done
[ -d "$dados" ] || falhar "a pasta de dados não foi criada"
[ "$(produtos)" = "$AGENTE_VERSAO.1" ] || falhar "produtos instalados: $(produtos | tr '\n' ' ')"

# --- The installed product takes no TOKEN; the service's cycles ----------------
# The collection service, started by the install, collects with no session
# program running, with the token saved by the install; the flag file asks it
# for a cycle within a step, and its cycle rereads config.ini.
servico_estado() { "$WINE" sc query "$AGENTE_NOME_SERVICO" 2>/dev/null | tr -d '\r' | awk '$1 == "STATE" {print $4}'; }
servico_saida() { "$WINE" sc query "$AGENTE_NOME_SERVICO" 2>/dev/null | tr -d '\r' | awk '$1 == "WIN32_EXIT_CODE" {print $3}'; }
servico_em() { [ "$(servico_estado)" = "$1" ]; }
processos() { pgrep -af 'LORVA Print Desktop.lorva-agente\.exe' || true; }
pid_do_servico() { processos | awk '/--servico/ {print $1}'; }
da_sessao() { processos | grep -v -- --servico || true; }
sessao_rodando() { [ -n "$(da_sessao)" ]; }
sessao_parada() { [ -z "$(da_sessao)" ]; }
servico_sem_processo() { [ -z "$(pid_do_servico)" ]; }
esperar_servico() {  # state, bound in tenths of a second (times AGENTE_TESTE_FATOR)
  local i limite
  limite="$(prazo_teste "$2")"
  for ((i = 0; i < limite; i++)); do servico_em "$1" && return 0; sleep 0.1; done
  falhar "o serviço não chegou a $1 (está em '$(servico_estado)')"
}
esperar_servico RUNNING 300
[ -n "$(pid_do_servico)" ] || falhar "sem o processo do serviço: $(processos)"
[ -z "$(da_sessao)" ] || falhar "um programa de sessão rodava depois da instalação: $(da_sessao)"
# The same MSI again and a repair, each with another TOKEN (what a user who
# is no administrator may start on a product installed per machine): status
# 0, the program not run, config.ini as it was. The repair is asked for as
# msiexec /f asks it (REINSTALL, REINSTALLMODE): wine's /f hands no property
# on.
antes="$(sha256sum "$dados/config.ini")"
for caso in "de-novo:" "reparo:REINSTALL=ALL REINSTALLMODE=pecms"; do
  log="$tmp/manutencao-${caso%%:*}.txt"
  # shellcheck disable=SC2086  # the case's properties, one word each
  msiexec /i "$(janelas "$AGENTE_MSI_1")" ${caso#*:} TOKEN=tok-reparo /qn /l*v "$(janelas "$log")" \
    || falhar "msiexec /i (${caso%%:*}) com TOKEN no produto instalado falhou"
  log_sem_token "$log" tok-reparo
  [ "$(sha256sum "$dados/config.ini")" = "$antes" ] || falhar "msiexec /i (${caso%%:*}) no produto instalado mudou config.ini"
done
[ "$(produtos)" = "$AGENTE_VERSAO.1" ] || falhar "produtos depois da reparação: $(produtos | tr '\n' ' ')"
porta="$AGENTE_PORTA"
source "$AGENTE_FONTE_DIR/tests/programa/demo_comum.bash"
escolher_fonte
read -r p1 p2 p3 < <($PY -c '
import socket
ss = [socket.socket(socket.AF_INET, socket.SOCK_DGRAM) for _ in range(3)]
for s in ss: s.bind(("127.0.0.1", 0))
print(*[s.getsockname()[1] for s in ss])')
bash "$fonte/tools/demo/impressoras.sh" "$p1" "$p2" "$p3" > "$tmp/impressoras.log" 2>&1 &
pids+=($!)
esperar_linha "$tmp/impressoras.log" "impressoras prontas" "${pids[-1]}"
mkdir -p "$tmp/ctl"
$PY "$fonte/tools/demo/servidor_demo.py" --porta "$porta" --tokens tok-longe,tok-instalado \
  --cert "$M/servidor.pem" --chave "$M/servidor.key" --minisign-chave "$M/minisign.key" \
  --core "$fonte/tools/nucleo_exemplo.py" --controle "$tmp/ctl" \
  --redes "127.0.0.1:$p1,127.0.0.1:$p2,127.0.0.1:$p3" --leituras "$tmp/leituras.jsonl" > "$tmp/servidor.log" 2>&1 &
pids+=($!)
esperar "o servidor não abriu a porta $porta" 100 test -s "$tmp/ctl/porta"
pedidos_do_nucleo() { { grep -s '/api/print/agente/script' "$tmp/ctl/pedidos.jsonl" || true; } | wc -l; }
estado_dos_pedidos() {
  local flag=ausente
  [ ! -e "$dados/coletar.flag" ] || flag=presente
  echo "pedidos do núcleo: $(pedidos_do_nucleo), coletar.flag $flag, serviço $(servico_estado); processos: $(processos | tr '\n' ';')"
}
# The server is up now: the flag file (what "Coletar agora" writes) asks the
# service for a cycle, with the token of the first install.
mais_um_pedido() { [ "$(pedidos_do_nucleo)" -gt "$n" ] && [ ! -e "$dados/coletar.flag" ]; }
n="$(pedidos_do_nucleo)"
printf 1 > "$dados/coletar.flag"
DESCREVER=estado_dos_pedidos esperar "o serviço não respondeu a coletar.flag (antes: $n pedidos)" 3000 mais_um_pedido
cache="$dados/agente_core_cache.py"
DESCREVER=estado_dos_pedidos esperar "o serviço não gravou o núcleo no cache da pasta de dados" 600 test -s "$cache"
grep -q '^VERSAO = "1.0"' "$cache" || falhar "o cache não tem o núcleo servido"
grep '/api/print/agente/script' "$tmp/ctl/pedidos.jsonl" | grep -q '"Authorization", "Bearer tok-longe"' \
  || falhar "o pedido do núcleo não levou o token"
[ ! -e "$dados/coletar.flag" ] || falhar "o serviço não consumiu coletar.flag"
[ -z "$(da_sessao)" ] || falhar "um programa de sessão coletou: $(da_sessao)"
# The status file names the service's cycle (the first MSI carries a
# stand-in of the Python runtime: the interpreter is unavailable).
estado_do_coletor() { tr -d '\r' < "$dados/coletor.estado" 2>/dev/null; }
ciclo_registrado() { estado_do_coletor | grep -q '^fim_ms=[0-9]'; }
DESCREVER=estado_do_coletor esperar "o arquivo de estado não registra o ciclo do serviço" 300 ciclo_registrado

# What a log-on does: wineboot starts the machine's Run entries, as Windows
# does for each user. The session's agent sees the service and stands by:
# the flag file it leaves for "Coletar agora" makes the service collect, once.
WINEDEBUG=-all "$WINE" wineboot > "$tmp/sessao.log" 2>&1 || falhar "wineboot falhou"
DESCREVER=processos esperar "a entrada de início não iniciou o agente da sessão" 300 sessao_rodando
n="$(pedidos_do_nucleo)"
printf 1 > "$dados/coletar.flag"
DESCREVER=estado_dos_pedidos esperar "o serviço não respondeu a coletar.flag (antes: $n pedidos)" 3000 mais_um_pedido
[ "$(pedidos_do_nucleo)" -eq $((n + 1)) ] || falhar "coletar.flag deu $(( $(pedidos_do_nucleo) - n )) ciclos"

# `--servico` outside the service manager: one line, a failure status.
status=0
timeout 120 "$WINE" "$programa/lorva-agente.exe" --servico > "$tmp/fora.txt" 2> "$tmp/fora-erro.txt" || status=$?
tr -d '\r' < "$tmp/fora-erro.txt" | grep -v '^wine' > "$tmp/fora-linhas.txt" || true
[ "$status" -ne 0 ] && [ "$status" -ne 124 ] || falhar "--servico fora do gerenciador terminou com $status"
[ "$(wc -l < "$tmp/fora-linhas.txt")" -eq 1 ] && grep -q '^--servico é só para o gerenciador de serviços' "$tmp/fora-linhas.txt" \
  || falhar "--servico fora do gerenciador disse: $(cat "$tmp/fora-linhas.txt")"

# sc stop during a download the server holds for two minutes: the download is
# cut short, and the service stopped within the wait hint it gives (15 s),
# with a clean exit code.
echo '{"GET /api/print/agente/script": {"atraso": 120}}' > "$tmp/ctl/roteiro.json"
n="$(pedidos_do_nucleo)"
printf 1 > "$dados/coletar.flag"
DESCREVER=estado_dos_pedidos esperar "o serviço não começou o download (antes: $n pedidos)" 3000 mais_um_pedido
"$WINE" sc stop "$AGENTE_NOME_SERVICO" > "$tmp/sc.txt" 2>&1 || falhar "sc stop falhou: $(tr -d '\r' < "$tmp/sc.txt")"
esperar_servico STOPPED 150
[ "$(servico_saida)" = 0 ] || falhar "o serviço parou com WIN32_EXIT_CODE $(servico_saida)"
DESCREVER=processos esperar "o processo do serviço não terminou" 100 servico_sem_processo
rm -f "$tmp/ctl/roteiro.json"
# A stopped service is still the machine's collector: the session's agent,
# free to take the lock now, does not collect, and the flag waits (four wait
# steps) until the service starts again and answers it.
n="$(pedidos_do_nucleo)"
printf 1 > "$dados/coletar.flag"
sleep 8
[ -e "$dados/coletar.flag" ] && [ "$(pedidos_do_nucleo)" -eq "$n" ] \
  || falhar "com o serviço parado, alguém coletou ($(( $(pedidos_do_nucleo) - n )) pedido(s))"
sessao_rodando || falhar "o agente da sessão terminou com o serviço parado"
"$WINE" sc start "$AGENTE_NOME_SERVICO" > "$tmp/sc.txt" 2>&1 || falhar "sc start falhou: $(tr -d '\r' < "$tmp/sc.txt")"
esperar_servico RUNNING 300
DESCREVER=estado_dos_pedidos esperar "o serviço, de novo em pé, não respondeu a coletar.flag (antes: $n pedidos)" 3000 mais_um_pedido
[ "$(pedidos_do_nucleo)" -eq $((n + 1)) ] || falhar "coletar.flag deu $(( $(pedidos_do_nucleo) - n )) ciclos"
da_sessao | awk '{print $1}' | xargs -r kill || true
DESCREVER=processos esperar "o agente da sessão não terminou" 100 sessao_parada

# --- Upgrade, with a token the server accepts -----------------------------------------
antes="$(token_gravado)"
servico_antes="$(pid_do_servico)"
# The default folder given by hand, in other letters and without the final
# backslash, is the same folder: accepted.
msiexec /i "$(janelas "$AGENTE_MSI_2")" INSTALLDIR='c:\program files\LORVA Print Desktop' TOKEN=tok-instalado /qn \
  /l*v "$(janelas "$tmp/instalacao-2.txt")" || falhar "msiexec /i da versão nova falhou"
[ "$(produtos)" = "$AGENTE_VERSAO.2" ] || falhar "depois da atualização: $(produtos | tr '\n' ' ')"
faltando="$(instalados_iguais "$AGENTE_MSI_ARQUIVOS_2")" || falhar "arquivo da versão nova ausente ou diferente: $faltando"
log_sem_token "$tmp/instalacao-2.txt" tok-instalado "Conectado " "Cliente Demo. (status 0)"
[[ "$(token_gravado)" == lorva-protegido:dpapi:1:* && "$(token_gravado)" != "$antes" ]] \
  || falhar "o token não foi substituído, protegido: $(token_gravado)"
# The accepted token leaves the flag file, which the new service answers with
# a cycle that carries it.
com_o_novo_token() { grep -s '/api/print/agente/script' "$tmp/ctl/pedidos.jsonl" | grep -q '"Bearer tok-instalado"'; }
DESCREVER=estado_dos_pedidos esperar "o serviço não fez o ciclo com o token novo" 600 com_o_novo_token
grep '/api/print/checkin' "$tmp/ctl/pedidos.jsonl" | grep -q '"Bearer tok-instalado"' || falhar "o check-in não levou o token"
# With the Python runtime in the new version (a build with
# scripts/mingw-python-runtime's), the service's core reads the demo's
# printers and their readings reach the server.
if [ -f "$AGENTE_MSI_ARQUIVOS_2/python311.zip" ]; then
  leituras() { grep -c '"modelo"' "$tmp/leituras.jsonl" 2>/dev/null || echo 0; }
  tres_leituras() { [ "$(leituras)" -ge 3 ]; }
  DESCREVER=leituras esperar "as leituras das 3 impressoras não chegaram ao servidor" 900 tres_leituras
fi
# The cache stays: the new service's first cycle may write it again, with the
# same core.
grep -q '^VERSAO = "1.0"' "$cache" || falhar "depois da atualização o cache não tem o núcleo servido"
antes="$(sha256sum "$dados/config.ini" "$cache")"
inicio_registrado | grep -q lorva-agente.exe || falhar "a atualização perdeu a entrada de início"
# The service restarted with the new program: another process, of the new files.
esperar_servico RUNNING 300
[ -n "$(pid_do_servico)" ] && [ "$(pid_do_servico)" != "$servico_antes" ] \
  || falhar "o serviço não foi reiniciado pela atualização: $(processos)"
# The older version is refused, and the status says so.
if msiexec /i "$(janelas "$AGENTE_MSI_1")" /qn; then falhar "a versão antiga instalou por cima da nova"; fi
if msiexec /i "$(janelas "$tmp/nao-existe.msi")" /qn; then falhar "msiexec de um MSI ausente terminou com sucesso"; fi
[ "$(produtos)" = "$AGENTE_VERSAO.2" ] || falhar "depois da recusa: $(produtos | tr '\n' ' ')"
servico_em RUNNING || falhar "a recusa mexeu no serviço: $(servico_estado)"

# --- Removal ---------------------------------------------------------------------------
msiexec /x "$(janelas "$AGENTE_MSI_2")" /qn || falhar "msiexec /x falhou"
restantes="$( (cd "$AGENTE_MSI_ARQUIVOS_2" && find . -type f) | while read -r f; do
  [ ! -e "$programa/$f" ] || echo "$f"; done)"
[ -z "$restantes" ] || falhar "a remoção deixou: $restantes"
[ ! -e "$programa" ] || falhar "a remoção deixou a pasta do programa: $(find "$programa")"
[ -z "$(atalho Configurações)$(atalho 'Sobre e Ajuda')" ] || falhar "a remoção deixou os atalhos"
[ -z "$(inicio_registrado)" ] || falhar "a remoção deixou a entrada de início"
[ -z "$(produtos)" ] || falhar "a remoção deixou o produto registrado"
[ -z "$(servico_estado)" ] || falhar "a remoção deixou o serviço: $(servico_estado)"
[ -z "$(processos)" ] || falhar "a remoção deixou o programa rodando: $(processos)"
[ "$(sha256sum "$dados/config.ini" "$cache")" = "$antes" ] || falhar "a remoção mexeu na pasta de dados"

# --- SERVICO=0: the agent in the sessions only ------------------------------------------
# No service; the choice is kept, so the upgrade without SERVICO installs none either.
escolha() { "$WINE" reg query 'HKLM\Software\LORVA Print Desktop' /v servico 2>/dev/null | tr -d '\r' | awk '$1 == "servico" {print $3}'; }
msiexec /i "$(janelas "$AGENTE_MSI_1")" SERVICO=0 /qn || falhar "msiexec /i SERVICO=0 falhou"
[ "$(produtos)" = "$AGENTE_VERSAO.1" ] || falhar "com SERVICO=0: $(produtos | tr '\n' ' ')"
[ -f "$programa/lorva-agente.exe" ] || falhar "com SERVICO=0 o programa não foi instalado"
[ -z "$(servico_estado)" ] || falhar "SERVICO=0 instalou o serviço: $(servico_estado)"
[ "$(escolha)" = 0 ] || falhar "a escolha SERVICO=0 não foi guardada: '$(escolha)'"
msiexec /i "$(janelas "$AGENTE_MSI_2")" /qn || falhar "a atualização depois de SERVICO=0 falhou"
[ "$(produtos)" = "$AGENTE_VERSAO.2" ] || falhar "depois da atualização com SERVICO=0: $(produtos | tr '\n' ' ')"
[ -z "$(servico_estado)" ] || falhar "a atualização sem SERVICO instalou o serviço: $(servico_estado)"
msiexec /x "$(janelas "$AGENTE_MSI_2")" /qn || falhar "msiexec /x depois de SERVICO=0 falhou"
[ -z "$(produtos)" ] || falhar "a remoção deixou o produto registrado"

# --- No token in the clear anywhere in the prefix ------------------------------------
$WINESERVER -k >/dev/null 2>&1 || true
$WINESERVER -w
$PY - "$WINEPREFIX" tok-longe tok-instalado tok-reparo > "$tmp/prefixo.log" <<'EOF' || falhar "um token ficou em claro no prefixo"
import os, sys
prefixo, tokens = sys.argv[1], sys.argv[2:]
formas = [(t, c, t.encode(c)) for t in tokens for c in ("utf-8", "utf-16-le")]
achados = []
for raiz, _, arquivos in os.walk(prefixo):  # links (dosdevices) are not followed
    for nome in arquivos:
        caminho = os.path.join(raiz, nome)
        if os.path.islink(caminho) or not os.path.isfile(caminho):
            continue
        with open(caminho, "rb") as f:
            dados = f.read()
        achados += ["%s (%s, %s)" % (caminho, t, c) for t, c, forma in formas if forma in dados]
print("\n".join(achados))
sys.exit(1 if achados else 0)
EOF
echo "ok"
