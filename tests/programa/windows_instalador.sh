#!/usr/bin/env bash
# The Windows installer under wine64, in a fresh prefix of its own, the way an
# administrator deploys it (msiexec /qn):
# - the MSIs and the agent's own files are signed by the test root; the MSI
#   is per machine and 64-bit, its file table is what the build staged, the
#   data folder is permanent, and its permissions, as Windows applies them,
#   let users create files in it and change those files but not the folder
#   (owner SYSTEM, nothing inherited, OWNER RIGHTS on the files);
# - an install to another folder than Program Files' own is refused, with
#   nothing left behind;
# - install: every file under Program Files, the start-up entry, the two
#   shortcuts, the data folder;
# - TOKEN=...: saved protected by the installed program, on a fresh install
#   while the server is out of reach (status 0 all the same) and again on the
#   installed product, accepted by the development server on loopback (on
#   the port the program's built-in server names); the verbose logs hold no
#   copy of either token;
# - the installed program, started by the start-up entry as at log-on and
#   with nothing of the build's on its path, runs a cycle against the
#   development server with the token given to msiexec: the signed core is
#   downloaded, verified and cached in the data folder; with no Python
#   runtime in the MSI, the cycle says the interpreter is unavailable;
# - a second MSI of a higher version, given the default folder by hand,
#   replaces the first in one step (one product left), keeping config.ini
#   and the cache; the older one is then refused, with a failure status;
# - removal takes every installed file, the shortcuts and the start-up entry,
#   and leaves the data folder with what it holds;
# - no file of the prefix (registry, the installer's cached MSIs, temporary
#   folders) holds either token in the clear, in UTF-8 or UTF-16.
source "$(dirname "${BASH_SOURCE[0]}")/comum.bash"
: "${AGENTE_WINE_PREFIXO:?}" "${AGENTE_MSI_1:?}" "${AGENTE_MSI_2:?}" "${AGENTE_MSI_ARQUIVOS_1:?}"
: "${AGENTE_MSI_ARQUIVOS_2:?}" "${AGENTE_VERSAO:?}" "${AGENTE_ICONE_WINDOWS:?}" "${AGENTE_PORTA:?}"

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
# The data folder's descriptor, read as Windows applies it: what each account
# may do to the folder itself, to a file made in it and to a folder made in
# it (by an administrator: users make none), against what a folder every user
# shares and none may turn against another allows.
tabela "$AGENTE_MSI_1" CreateFolder | grep -qx $'PASTADADOS\tPastaDeDados' || falhar "a pasta de dados não é criada"
msiinfo export "$AGENTE_MSI_1" MsiLockPermissionsEx | tr -d '\r' > "$tmp/permissoes.txt"
$PY - "$tmp/permissoes.txt" > "$tmp/permissoes.log" <<'EOF' || falhar "as permissões da pasta de dados no MSI não são as esperadas"
import re, sys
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

# The same bits name one right on a file and another on a folder.
LER_DADOS = LISTAR = 0x1
ESCREVER_DADOS = CRIAR_ARQUIVO = 0x2
ACRESCENTAR, ATRAVESSAR = 0x4, 0x20
LER_EA, ESCREVER_EA, LER_ATRIBUTOS, ESCREVER_ATRIBUTOS = 0x8, 0x10, 0x80, 0x100
APAGAR, LER_PERMISSOES, SINCRONIZAR = 0x10000, 0x20000, 0x100000
TUDO = 0x1F01FF
LER = LER_DADOS | LER_EA | LER_ATRIBUTOS | LER_PERMISSOES | SINCRONIZAR
ESCREVER = ESCREVER_DADOS | ACRESCENTAR | ESCREVER_EA | ESCREVER_ATRIBUTOS | LER_PERMISSOES | SINCRONIZAR
esperado = {
    ("SY", "pasta"): TUDO, ("SY", "arquivo"): TUDO, ("SY", "subpasta"): TUDO,
    ("BA", "pasta"): TUDO, ("BA", "arquivo"): TUDO, ("BA", "subpasta"): TUDO,
    # The folder: list, traverse and create files; never delete or rename
    # it, make folders (or junctions) in it, change its attributes, its
    # permissions or its owner, or delete a file by the folder's right.
    ("BU", "pasta"): LISTAR | CRIAR_ARQUIVO | ATRAVESSAR | LER_EA | LER_ATRIBUTOS | LER_PERMISSOES | SINCRONIZAR,
    # A file in it: read, write and delete (rename over), nothing more.
    ("BU", "arquivo"): LER | ESCREVER | APAGAR,
    # Its owner, the user who made it: the same, and not the owner's
    # implicit right to rewrite its permissions.
    ("OW", "arquivo"): LER | ESCREVER | APAGAR,
}
direitos = {}
for entrada in re.findall(r"\(([^()]*)\)", entradas):
    tipo, heranca, mascara, objeto, herdado, conta = entrada.split(";")
    assert tipo == "A" and objeto == herdado == "", entrada
    bandeiras = re.findall("..", heranca)
    assert set(bandeiras) <= {"OI", "CI", "IO"} and len(bandeiras) * 2 == len(heranca), entrada
    valor = TUDO if mascara == "FA" else int(mascara, 16)
    alvos = ([] if "IO" in bandeiras else ["pasta"]) + (["arquivo"] if "OI" in bandeiras else []) \
        + (["subpasta"] if "CI" in bandeiras else [])
    for alvo in alvos:
        direitos[conta, alvo] = direitos.get((conta, alvo), 0) | valor
erros = [f"{c} em {a}: {direitos.get((c, a), 0):#x}, esperado {esperado.get((c, a), 0):#x}"
         for c, a in sorted(set(esperado) | set(direitos)) if direitos.get((c, a), 0) != esperado.get((c, a), 0)]
assert not erros, "; ".join(erros) + " (" + sddl + ")"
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
# TOKEN: hidden from the log, secure, and handed on by a deferred DLL action
# that runs as the system's account and hides its target.
[ "$(codigo "$AGENTE_MSI_1" MsiHiddenProperties)" = "TOKEN;InstalarToken" ] || falhar "MsiHiddenProperties"
codigo "$AGENTE_MSI_1" SecureCustomProperties | tr ';' '\n' | grep -qx TOKEN || falhar "TOKEN não é uma propriedade segura"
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
c="$WINEPREFIX/drive_c"
programa="$c/Program Files/LORVA Print Desktop"
dados="$c/ProgramData/VuvizOdudeAgente"
janelas() { local p="Z:${1//\//\\}"; printf '%s' "$p"; }
msiexec() { "$WINE" msiexec "$@" > "$tmp/msiexec.log" 2>&1; }
# The verbose log of an install with TOKEN (in UTF-16 or in a code page):
# the program's message, where its ASCII start and end are enough, and no token.
log_sem_token() {  # log, token, start of the message, its end
  $PY - "$@" <<'EOF' || falhar "o log $1 tem o token ou não tem a mensagem do programa"
import sys
log, token, inicio, fim = sys.argv[1:]
dados = open(log, "rb").read()
texto = dados.decode("utf-16") if dados[:2] in (b"\xff\xfe", b"\xfe\xff") else dados.decode("latin-1")
linhas = [l for l in texto.splitlines() if l.startswith("lorva-agente --instalar-token: " + inicio)]
assert linhas and linhas[0].endswith(fim), linhas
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

# --- The token on the installed product, accepted; one cycle of the program -------------
porta="$AGENTE_PORTA"
cat > "$tmp/nucleo.py" <<'EOF'
VERSAO = "instalado-1"

def run_cycle(cfg, _log):
    return {"enviados": 1}
EOF
mkdir -p "$tmp/ctl"
$PY "$AGENTE_FONTE_DIR/tools/servidor_dev.py" --porta "$porta" --tokens tok-instalado \
  --cert "$M/servidor.pem" --chave "$M/servidor.key" --minisign-chave "$M/minisign.key" \
  --core "$tmp/nucleo.py" --controle "$tmp/ctl" > "$tmp/servidor.log" 2>&1 &
pids+=($!)
esperar "o servidor não abriu a porta $porta" 100 test -s "$tmp/ctl/porta"
antes="$(token_gravado)"
msiexec /i "$(janelas "$AGENTE_MSI_1")" TOKEN=tok-instalado /qn /l*v "$(janelas "$tmp/instalacao-2.txt")" \
  || falhar "msiexec /i com TOKEN no produto instalado falhou"
log_sem_token "$tmp/instalacao-2.txt" tok-instalado "Conectado " "Cliente Demo. (status 0)"
[[ "$(token_gravado)" == lorva-protegido:dpapi:1:* && "$(token_gravado)" != "$antes" ]] \
  || falhar "o token não foi substituído, protegido: $(token_gravado)"
[ "$(cat "$dados/coletar.flag")" = 1 ] || falhar "sem coletar.flag depois da conexão aceita"
grep '/api/print/checkin' "$tmp/ctl/pedidos.jsonl" | grep -q '"Bearer tok-instalado"' || falhar "o check-in não levou o token"
# What a log-on does: wineboot starts the machine's Run entries, as Windows
# does for each user. The tray agent shows the cycle's result in its status
# entry, which cannot be read here; what can: the core in the cache, and
# wine's own report that the interpreter module, reached by the cycle to run
# it, found no python311.dll beside it.
agente_rodando() { pgrep -f 'LORVA Print Desktop.lorva-agente\.exe' >/dev/null; }
agente_rodando && falhar "o agente já rodava antes do início da sessão"
WINEDEBUG=err+module "$WINE" wineboot > "$tmp/sessao.log" 2>&1 || falhar "wineboot falhou"
esperar "a entrada de início não iniciou o agente" 300 agente_rodando
cache="$dados/agente_core_cache.py"
esperar "o núcleo não foi gravado no cache da pasta de dados" 900 test -s "$cache"
grep -q '^VERSAO = "instalado-1"' "$cache" || falhar "o cache não tem o núcleo servido"
grep '/api/print/agente/script' "$tmp/ctl/pedidos.jsonl" | grep -q '"Authorization", "Bearer tok-instalado"' \
  || falhar "o pedido do núcleo não levou o token"
sem_python() { grep -q 'python311.dll.*Program Files.*LORVA Print Desktop.*lorva-agente-python.dll.*not found' "$tmp/sessao.log"; }
esperar "o ciclo não chegou ao interpretador" 300 sem_python
sleep 1
agente_rodando || falhar "o agente terminou depois do ciclo"
pkill -f 'LORVA Print Desktop.lorva-agente\.exe' || true
esperar "o agente não terminou" 100 bash -c "! pgrep -f 'LORVA Print Desktop.lorva-agente\.exe'"

# --- Upgrade -------------------------------------------------------------------------
antes="$(sha256sum "$dados/config.ini" "$cache")"
# The default folder given by hand, in other letters and without the final
# backslash, is the same folder: accepted.
msiexec /i "$(janelas "$AGENTE_MSI_2")" INSTALLDIR='c:\program files\LORVA Print Desktop' /qn \
  || falhar "msiexec /i da versão nova falhou"
[ "$(produtos)" = "$AGENTE_VERSAO.2" ] || falhar "depois da atualização: $(produtos | tr '\n' ' ')"
faltando="$(instalados_iguais "$AGENTE_MSI_ARQUIVOS_2")" || falhar "arquivo da versão nova ausente ou diferente: $faltando"
[ "$(sha256sum "$dados/config.ini" "$cache")" = "$antes" ] || falhar "a atualização mudou config.ini ou o cache"
inicio_registrado | grep -q lorva-agente.exe || falhar "a atualização perdeu a entrada de início"
# The older version is refused, and the status says so.
if msiexec /i "$(janelas "$AGENTE_MSI_1")" /qn; then falhar "a versão antiga instalou por cima da nova"; fi
if msiexec /i "$(janelas "$tmp/nao-existe.msi")" /qn; then falhar "msiexec de um MSI ausente terminou com sucesso"; fi
[ "$(produtos)" = "$AGENTE_VERSAO.2" ] || falhar "depois da recusa: $(produtos | tr '\n' ' ')"

# --- Removal ---------------------------------------------------------------------------
msiexec /x "$(janelas "$AGENTE_MSI_2")" /qn || falhar "msiexec /x falhou"
restantes="$( (cd "$AGENTE_MSI_ARQUIVOS_2" && find . -type f) | while read -r f; do
  [ ! -e "$programa/$f" ] || echo "$f"; done)"
[ -z "$restantes" ] || falhar "a remoção deixou: $restantes"
[ ! -e "$programa" ] || falhar "a remoção deixou a pasta do programa: $(find "$programa")"
[ -z "$(atalho Configurações)$(atalho 'Sobre e Ajuda')" ] || falhar "a remoção deixou os atalhos"
[ -z "$(inicio_registrado)" ] || falhar "a remoção deixou a entrada de início"
[ -z "$(produtos)" ] || falhar "a remoção deixou o produto registrado"
[ "$(sha256sum "$dados/config.ini" "$cache")" = "$antes" ] || falhar "a remoção mexeu na pasta de dados"

# --- No token in the clear anywhere in the prefix ------------------------------------
$WINESERVER -w
$PY - "$WINEPREFIX" tok-longe tok-instalado > "$tmp/prefixo.log" <<'EOF' || falhar "um token ficou em claro no prefixo"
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
