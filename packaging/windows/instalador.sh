#!/usr/bin/env bash
# Makes the agent's MSI from a built program (run by the build, see
# cmake/instalador.cmake):
#   instalador.sh --manifesto ARQ --modelo WXS --icone ICO --acao DLL --trabalho PASTA --saida MSI
#                 --versao V --fabricante F --email E --telefone T --pasta-dados NOME --servico NOME
#                 [--strip STRIP] [--python PASTA|ZIP] [--certificado CERT [--chave CHAVE]] [--carimbo URL]
# The manifest has one line per file: "assinar" or "copiar", the path inside
# the installation folder and the file's path here, separated by tabs. The
# files marked "assinar" (the agent's own), the DLL of the custom action that
# saves the TOKEN property (--acao, carried inside the MSI) and the MSI are
# signed with osslsigncode when a certificate is given (after STRIP, when given, has
# taken the symbols and debugging sections out of every program and library): a PEM chain with its PEM key, or
# a .pfx/.p12 holding both. A key's password, if any, comes from the
# environment (AGENTE_SENHA_CODIGO), never from the command line.
# The MSI is written whole or not at all.
set -euo pipefail

python="" certificado="" chave="" carimbo="" strip=""
while [ $# -gt 0 ]; do
  case "$1" in
    --manifesto) manifesto="$2" ;;
    --modelo) modelo="$2" ;;
    --icone) icone="$2" ;;
    --acao) dll_acao="$2" ;;
    --trabalho) trabalho="$2" ;;
    --saida) saida="$2" ;;
    --versao) versao="$2" ;;
    --fabricante) fabricante="$2" ;;
    --email) email="$2" ;;
    --telefone) telefone="$2" ;;
    --pasta-dados) pasta_dados="$2" ;;
    --servico) servico="$2" ;;
    --python) python="$2" ;;
    --certificado) certificado="$2" ;;
    --chave) chave="$2" ;;
    --carimbo) carimbo="$2" ;;
    --strip) strip="$2" ;;
    *) echo "instalador: opção desconhecida: $1" >&2; exit 2 ;;
  esac
  shift 2
done
: "${manifesto:?}" "${modelo:?}" "${icone:?}" "${dll_acao:?}" "${trabalho:?}" "${saida:?}" "${versao:?}"
: "${fabricante:?}" "${email:?}" "${telefone:?}" "${pasta_dados:?}" "${servico:?}"

falhar() { echo "instalador: $*" >&2; exit 1; }
nome="$(basename "$saida")"

rm -rf "$trabalho"
mkdir -p "$trabalho/arquivos"
arquivos="$trabalho/arquivos"

# --- Signing -----------------------------------------------------------------
assinatura=()
if [ -n "$certificado" ]; then
  [ -f "$certificado" ] || falhar "certificado de assinatura não encontrado: $certificado"
  case "$certificado" in
    *.pfx|*.p12) assinatura=(-pkcs12 "$certificado") ;;
    *)
      [ -n "$chave" ] || falhar "o certificado $certificado é PEM: dê também a sua chave (AGENTE_CHAVE_CODIGO)"
      [ -f "$chave" ] || falhar "chave de assinatura não encontrada: $chave"
      assinatura=(-certs "$certificado" -key "$chave")
      ;;
  esac
  if [ -n "${AGENTE_SENHA_CODIGO:-}" ]; then
    (umask 077 && printf '%s' "$AGENTE_SENHA_CODIGO" > "$trabalho/senha")
    assinatura+=(-readpass "$trabalho/senha")
  fi
  assinatura+=(-h sha256 -n "LORVA Print Desktop")
  [ -z "$carimbo" ] || assinatura+=(-ts "$carimbo")
fi
trap 'rm -f "$trabalho/senha"' EXIT

assinar() {
  [ ${#assinatura[@]} -gt 0 ] || return 0
  osslsigncode sign "${assinatura[@]}" -in "$1" -out "$1.assinado" > "$trabalho/assinatura.log" 2>&1 \
    || { cat "$trabalho/assinatura.log" >&2; falhar "osslsigncode não assinou $1"; }
  mv "$1.assinado" "$1"
}

# --- The files ---------------------------------------------------------------
while IFS=$'\t' read -r acao destino origem; do
  [ -n "$acao" ] || continue
  [ -f "$origem" ] || falhar "arquivo não encontrado: $origem"
  mkdir -p "$(dirname "$arquivos/$destino")"
  cp "$origem" "$arquivos/$destino"
  case "$destino" in
    *.exe|*.dll) [ -z "$strip" ] || "$strip" --strip-unneeded "$arquivos/$destino" || falhar "$strip falhou em $destino" ;;
  esac
  case "$acao" in
    assinar) assinar "$arquivos/$destino" ;;
    copiar) ;;
    *) falhar "linha do manifesto sem ação conhecida: $acao" ;;
  esac
done < "$manifesto"

# The embeddable Python goes beside the executable, where the interpreter
# module looks for it (python311.dll, its standard library and ._pth).
if [ -n "$python" ]; then
  runtime="$trabalho/python"
  mkdir -p "$runtime"
  if [ -d "$python" ]; then
    cp -R "$python/." "$runtime/"
  elif [ -f "$python" ] && [[ "$python" == *.zip ]]; then
    /usr/bin/python3 -m zipfile -e "$python" "$runtime/" || falhar "não foi possível extrair $python"
  else
    falhar "AGENTE_PYTHON_WINDOWS deve ser uma pasta ou um .zip: $python"
  fi
  [ -f "$runtime/python311.dll" ] || falhar "$python não tem python311.dll: não é o Python 3.11 embutível para Windows"
  [ -f "$runtime/LICENSE.txt" ] || falhar "$python não tem LICENSE.txt, a licença do Python"
  find "$runtime" -iname pysnmp -print -quit | grep -q . \
    || echo "instalador: aviso: $python não parece ter o pysnmp; o núcleo de coleta precisa dele"
  (cd "$runtime" && find . -type f) | while read -r f; do
    [ ! -e "$arquivos/$f" ] || falhar "o Python traz $f, que o agente já instala"
  done
  cp -R "$runtime/." "$arquivos/"
  mkdir -p "$arquivos/licencas"
  cp "$runtime/LICENSE.txt" "$arquivos/licencas/Python.txt"
  rm -rf "$runtime"
else
  echo "instalador: $nome sem o Python para Windows (dê -DAGENTE_PYTHON_WINDOWS=<pasta ou .zip>): instalado assim, cada ciclo relata o interpretador indisponível"
fi

# --- The MSI -----------------------------------------------------------------
# One component per file, with GUIDs that follow from the paths (the same in
# every version, so that an upgrade replaces file by file).
(cd "$trabalho" && find arquivos -type f | LC_ALL=C sort \
  | wixl-heat -p arquivos/ --component-group Arquivos --var var.Arquivos --directory-ref INSTALLDIR --win64) \
  | sed 's#\$(var\.Win64)#yes#; s#\$(var\.Arquivos)/#arquivos/#' > "$trabalho/arquivos.wxs"
# The values reach wixl in an include file: it takes only ASCII on its
# command line. Paths are relative to the work folder, as wixl wants them.
{
  echo '<?xml version="1.0" encoding="utf-8"?>'
  echo '<Include>'
  for par in "Versao=$versao" "Fabricante=$fabricante" "Email=$email" "Telefone=$telefone" \
             "PastaDados=$pasta_dados" "Icone=lorva-agente.ico" "Arquivos=arquivos" "Win64=yes"; do
    valor="${par#*=}"
    case "$valor" in *'"'*|*'?>'*|*$'\n'*) falhar "valor impróprio para o instalador: $par" ;; esac
    printf '  <?define %s = "%s"?>\n' "${par%%=*}" "$valor"
  done
  echo '</Include>'
} > "$trabalho/valores.wxi"
cp "$icone" "$trabalho/lorva-agente.ico"
cp "$dll_acao" "$trabalho/acao_token.dll"
assinar "$trabalho/acao_token.dll"
msi="$trabalho/$nome"
(cd "$trabalho" && wixl -a x64 -I . -o "$nome" "$modelo" arquivos.wxs) > "$trabalho/wixl.log" 2>&1 \
  || { cat "$trabalho/wixl.log" >&2; falhar "wixl falhou"; }

# What wixl cannot say, added with msibuild.
tabela() { msiinfo export "$msi" "$1" | tr -d '\r' | tail -n +4; }

# The database's code page, Windows-1252 (wixl leaves 0, the installing
# system's own): first, so that what msibuild adds below is stored in it too,
# and the accented texts (the shortcuts, the service's description, the
# refusal below) read the same on every Windows.
printf '\r\n\r\n1252\t_ForceCodepage\r\n' > "$trabalho/_ForceCodepage.idt"
(cd "$trabalho" && msibuild "$nome" -i _ForceCodepage.idt) || falhar "msibuild não mudou a página de código"
[ "$(msiinfo export "$msi" _ForceCodepage | tr -d '\r' | sed -n 3p)" = $'1252\t_ForceCodepage' ] \
  || falhar "a página de código do MSI não é 1252"

# The data folder is permanent: removal leaves it and what it holds. Every
# user's agent writes there and the settings window of any of them saves
# config.ini, so the local users (BUILTIN\Users, BU) create files in it and
# read, write and delete them; but nothing one of them does there may change
# where another's agent writes. Its descriptor, which MsiLockPermissionsEx
# (Windows Installer 5) applies whenever CreateFolders installs the folder's
# component, to a folder already there too (one a user made before the
# install, or an older version's):
#   O:SY  the owner is SYSTEM: whoever made the folder first keeps no owner's
#         right to rewrite its permissions.
#   D:PAI protected: nothing inherited from ProgramData, where a user may
#         create folders and change what they made.
#   (A;OICI;FA;;;SY)(A;OICI;FA;;;BA)  SYSTEM and Administrators: full control
#         of the folder and all it holds (FILE_DELETE_CHILD included: they
#         remove any file, whatever its own permissions).
#   (A;;0x1200ab;;;BU)  Users, on the folder itself (no inheritance flags):
#         FILE_LIST_DIRECTORY 0x1, FILE_ADD_FILE 0x2, FILE_READ_EA 0x8,
#         FILE_TRAVERSE 0x20, FILE_READ_ATTRIBUTES 0x80, READ_CONTROL 0x20000,
#         SYNCHRONIZE 0x100000. Not FILE_ADD_SUBDIRECTORY 0x4 (no folders or
#         junctions inside), FILE_WRITE_EA 0x10, FILE_DELETE_CHILD 0x40 (which
#         deletes any file), FILE_WRITE_ATTRIBUTES 0x100, DELETE 0x10000 (to
#         delete or rename the folder), WRITE_DAC 0x40000, WRITE_OWNER 0x80000.
#         FILE_ADD_FILE is the bit of FILE_WRITE_DATA, all NTFS asks to make
#         an empty folder a mount point: a user who empties the folder can
#         still make it a junction, and the agent refuses a data folder that
#         is a reparse point.
#   (A;OIIO;0x13008f;;;BU)  Users, on the files inside (object inherit,
#         inherit only: nothing on the folder): FILE_GENERIC_READ 0x120089
#         (FILE_READ_DATA, FILE_READ_EA, FILE_READ_ATTRIBUTES, READ_CONTROL,
#         SYNCHRONIZE), FILE_WRITE_DATA 0x2, FILE_APPEND_DATA 0x4 and DELETE
#         0x10000 (a file is replaced by renaming another over it); not
#         FILE_WRITE_ATTRIBUTES 0x100 (a file made read-only could no longer be
#         replaced or deleted by anyone's agent), FILE_WRITE_EA 0x10,
#         FILE_EXECUTE 0x20, WRITE_DAC or WRITE_OWNER. (Whoever creates a file
#         gets the access it asks for on its own new file, the temporary of a
#         replace included.)
#   (A;OIIO;0x13008f;;;OW)  OWNER RIGHTS (S-1-3-4), on the files inside: what
#         a file's owner may do to it is this and nothing more, so its creator
#         loses the implicit READ_CONTROL | WRITE_DAC of an owner and cannot
#         rewrite the file's permissions.
atributos="$(tabela Component | awk -F'\t' '$1 == "PastaDeDados" {print $4}')"
[ -n "$atributos" ] || falhar "o componente da pasta de dados não está no MSI"
#   (A;;0x1200ab;;;S-1-5-80-…)(A;OIIO;0x13008f;;;S-1-5-80-…)  the collection
#         service's own SID (NT SERVICE\<name>, below): what Users have. Its
#         token is write-restricted (SID type restricted), so it writes only
#         where its own SID may: here and in its own profile.
# The service SID is S-1-5-80- and the SHA-1 of the service's name in upper
# case (UTF-16LE), as five little-endian 32-bit numbers.
sid_servico="$(/usr/bin/python3 -c 'import hashlib, struct, sys
h = hashlib.sha1(sys.argv[1].upper().encode("utf-16-le")).digest()
print("S-1-5-80-" + "-".join(str(n) for n in struct.unpack("<5I", h)))' "$servico")"
sddl="O:SYD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;;0x1200ab;;;BU)(A;OIIO;0x13008f;;;BU)(A;OIIO;0x13008f;;;OW)"
sddl+="(A;;0x1200ab;;;$sid_servico)(A;OIIO;0x13008f;;;$sid_servico)"

# The program's folder is Program Files' own, where only the system and the
# administrators change what every user's agent loads at log-on (the
# executable, its modules, the Qt, mingw and Python DLLs). Another INSTALLDIR
# (a public property) is refused: a folder elsewhere takes its permissions
# from a parent users may write (C:\ gives them Modify on what is made in
# it), or is one a user made beforehand, their files already in it, and
# permissions set on the folder alone would leave both. After CostFinalize
# has resolved the folders, one action sets the default place and the next
# stops the install with a message when INSTALLDIR is another (compared
# without case, as Windows compares paths). Removal is never stopped.
pasta="$(tabela Directory | awk -F'\t' '$1 == "INSTALLDIR" && $2 == "ProgramFiles64Folder" {print $3}')"
pasta="${pasta##*|}"
custo="$(tabela InstallExecuteSequence | awk -F'\t' '$1 == "CostFinalize" {print $3}')"
[ -n "$pasta" ] && [ -n "$custo" ] || falhar "INSTALLDIR ou CostFinalize não estão no MSI como esperado"
recusa="O LORVA Print Desktop só é instalado em [PastaPadrao], não em [INSTALLDIR]: fora dela, os usuários da máquina poderiam trocar os arquivos que o agente de cada um carrega. Instale sem INSTALLDIR."
case "$pasta$recusa" in *"'"*) falhar "aspas simples no nome da pasta ou na mensagem" ;; esac

msibuild "$msi" \
  -q "UPDATE \`Component\` SET \`Attributes\` = $((atributos | 16)) WHERE \`Component\` = 'PastaDeDados'" \
  -q "CREATE TABLE \`MsiLockPermissionsEx\` (\`MsiLockPermissionsEx\` CHAR(72) NOT NULL, \`LockObject\` CHAR(72) NOT NULL, \`Table\` CHAR(32) NOT NULL, \`SDDLText\` LONGCHAR NOT NULL, \`Condition\` CHAR(255) PRIMARY KEY \`MsiLockPermissionsEx\`)" \
  -q "INSERT INTO \`MsiLockPermissionsEx\` (\`MsiLockPermissionsEx\`, \`LockObject\`, \`Table\`, \`SDDLText\`) VALUES ('PermissoesDados', 'PASTADADOS', 'CreateFolder', '$sddl')" \
  -q "INSERT INTO \`CustomAction\` (\`Action\`, \`Type\`, \`Source\`, \`Target\`) VALUES ('DefinirPastaPadrao', 51, 'PastaPadrao', '[ProgramFiles64Folder]$pasta\\')" \
  -q "INSERT INTO \`CustomAction\` (\`Action\`, \`Type\`, \`Target\`) VALUES ('RecusarOutraPasta', 19, '$recusa')" \
  -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) VALUES ('DefinirPastaPadrao', $((custo + 1)))" \
  -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Condition\`, \`Sequence\`) VALUES ('RecusarOutraPasta', 'NOT (REMOVE ~= \"ALL\") AND NOT (INSTALLDIR ~= PastaPadrao)', $((custo + 2)))" \
  || falhar "msibuild falhou"

# The collection service: lorva-agente.exe --servico, from boot to shutdown
# (automatic, delayed start), as its own virtual account NT SERVICE\<name>
# (no password), whose SID the data folder's descriptor names above. It
# belongs to the executable's component, as Windows Installer wants it (the
# component's key path is the service's program): InstallServices,
# MsiConfigureServices and StartServices run only when SERVICO is not 0.
# ServiceControl: started at install (and waited for), stopped before an
# install or upgrade replaces the files and at removal, deleted at removal
# (stopping or deleting a service that is not there is nothing). The
# configuration the ServiceInstall table cannot carry (Windows Installer 5:
# MsiServiceConfig, MsiServiceConfigFailureActions, applied by
# MsiConfigureServices): delayed start; failure actions also when the service
# stops with a failure status; its SID type restricted (a write-restricted
# token); SeChangeNotifyPrivilege as its only privilege; 20 seconds of
# pre-shutdown (the program asks for 15 at most); on failure, a restart after
# a minute, each time (the count starts again after a day).
# The executable's component: the one of lorva-agente.exe in the program's
# folder itself (INSTALLDIR, or wixl-heat's "." folder in it).
pastas_programa="$(tabela Directory | awk -F'\t' '$1 == "INSTALLDIR" || ($2 == "INSTALLDIR" && $3 == ".") {print $1}')"
componentes_programa="$(tabela Component | awk -F'\t' -v d="$pastas_programa" '
  BEGIN {n = split(d, l, "\n"); for (i = 1; i <= n; i++) ok[l[i]] = 1} ok[$3] {print $1}')"
comp_exe="$(tabela File | awk -F'\t' -v c="$componentes_programa" '
  BEGIN {n = split(c, l, "\n"); for (i = 1; i <= n; i++) ok[l[i]] = 1}
  {m = split($3, p, "|")} p[m] == "lorva-agente.exe" && ok[$2] {print $2}')"
[ -n "$comp_exe" ] && [ "$(printf '%s\n' "$comp_exe" | wc -l)" = 1 ] \
  || falhar "o componente de lorva-agente.exe não está no MSI"
descricao="Coleta os contadores das impressoras da rede para o LORVA WEB, também quando ninguém está conectado ao computador."
condicao_servico='VersionNT AND NOT (SERVICO = "0")'
msibuild "$msi" \
  -q "INSERT INTO \`ServiceInstall\` (\`ServiceInstall\`, \`Name\`, \`DisplayName\`, \`ServiceType\`, \`StartType\`, \`ErrorControl\`, \`StartName\`, \`Arguments\`, \`Component_\`, \`Description\`) VALUES ('Servico', '$servico', 'LORVA Print Desktop (coleta)', 16, 2, 32769, 'NT SERVICE\\$servico', '--servico', '$comp_exe', '$descricao')" \
  -q "INSERT INTO \`ServiceControl\` (\`ServiceControl\`, \`Name\`, \`Event\`, \`Wait\`, \`Component_\`) VALUES ('ControleDoServico', '$servico', $((1 | 2 | 32 | 128)), 1, '$comp_exe')" \
  -q "CREATE TABLE \`MsiServiceConfig\` (\`MsiServiceConfig\` CHAR(72) NOT NULL, \`Name\` CHAR(255) NOT NULL, \`Event\` SHORT NOT NULL, \`ConfigType\` LONG NOT NULL, \`Argument\` CHAR(255), \`Component_\` CHAR(72) NOT NULL PRIMARY KEY \`MsiServiceConfig\`)" \
  -q "INSERT INTO \`MsiServiceConfig\` (\`MsiServiceConfig\`, \`Name\`, \`Event\`, \`ConfigType\`, \`Argument\`, \`Component_\`) VALUES ('ServicoAtrasado', '$servico', 5, 3, '1', '$comp_exe')" \
  -q "INSERT INTO \`MsiServiceConfig\` (\`MsiServiceConfig\`, \`Name\`, \`Event\`, \`ConfigType\`, \`Argument\`, \`Component_\`) VALUES ('ServicoFalhaSemQueda', '$servico', 5, 4, '1', '$comp_exe')" \
  -q "INSERT INTO \`MsiServiceConfig\` (\`MsiServiceConfig\`, \`Name\`, \`Event\`, \`ConfigType\`, \`Argument\`, \`Component_\`) VALUES ('ServicoSidRestrito', '$servico', 5, 5, '3', '$comp_exe')" \
  -q "INSERT INTO \`MsiServiceConfig\` (\`MsiServiceConfig\`, \`Name\`, \`Event\`, \`ConfigType\`, \`Argument\`, \`Component_\`) VALUES ('ServicoPrivilegios', '$servico', 5, 6, 'SeChangeNotifyPrivilege', '$comp_exe')" \
  -q "INSERT INTO \`MsiServiceConfig\` (\`MsiServiceConfig\`, \`Name\`, \`Event\`, \`ConfigType\`, \`Argument\`, \`Component_\`) VALUES ('ServicoPreDesligamento', '$servico', 5, 7, '20000', '$comp_exe')" \
  -q "CREATE TABLE \`MsiServiceConfigFailureActions\` (\`MsiServiceConfigFailureActions\` CHAR(72) NOT NULL, \`Name\` CHAR(255) NOT NULL, \`Event\` SHORT NOT NULL, \`ResetPeriod\` LONG, \`RebootMessage\` CHAR(255), \`Command\` CHAR(255), \`Actions\` CHAR(255), \`DelayActions\` CHAR(255), \`Component_\` CHAR(72) NOT NULL PRIMARY KEY \`MsiServiceConfigFailureActions\`)" \
  -q "INSERT INTO \`MsiServiceConfigFailureActions\` (\`MsiServiceConfigFailureActions\`, \`Name\`, \`Event\`, \`ResetPeriod\`, \`Actions\`, \`DelayActions\`, \`Component_\`) VALUES ('ServicoFalhas', '$servico', 5, 86400, '1[~]1[~]1', '60000[~]60000[~]60000', '$comp_exe')" \
  -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Condition\`, \`Sequence\`) VALUES ('MsiConfigureServices', '$condicao_servico AND VersionMsi >= \"5.00\"', 5850)" \
  -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Condition\`, \`Sequence\`) VALUES ('StopServices', 'VersionNT', 1900)" \
  -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Condition\`, \`Sequence\`) VALUES ('DeleteServices', 'VersionNT', 2000)" \
  -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Condition\`, \`Sequence\`) VALUES ('InstallServices', '$condicao_servico', 5800)" \
  -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Condition\`, \`Sequence\`) VALUES ('StartServices', '$condicao_servico', 5900)" \
  || falhar "msibuild falhou"

# The token's way in, what wixl cannot say: the actions that carry it hide
# their target from the log (msidbCustomActionTypeHideTarget). TOKEN stays
# out of SecureCustomProperties: the elevated part of an install takes it
# only from an administrator (who passes every public property), never from
# a user whom Windows Installer elevates for a product already installed per
# machine (a repair, say). SERVICO and the choice kept from an earlier
# install are secure properties, so that a managed install's elevated part
# receives them.
for acao_token in DadosDoToken InstalarToken; do
  tipo="$(tabela CustomAction | awk -F'\t' -v a="$acao_token" '$1 == a {print $2}')"
  [ -n "$tipo" ] || falhar "a ação $acao_token não está no MSI"
  msibuild "$msi" -q "UPDATE \`CustomAction\` SET \`Type\` = $((tipo | 0x2000)) WHERE \`Action\` = '$acao_token'" \
    || falhar "msibuild falhou"
done
seguras="$(tabela Property | awk -F'\t' '$1 == "SecureCustomProperties" {print $2}')"
! tr ';' '\n' <<<"$seguras" | grep -qx TOKEN || falhar "TOKEN não pode ser uma propriedade segura"
msibuild "$msi" \
  -q "DELETE FROM \`Property\` WHERE \`Property\` = 'SecureCustomProperties'" \
  -q "INSERT INTO \`Property\` (\`Property\`, \`Value\`) VALUES ('SecureCustomProperties', '${seguras:+$seguras;}SERVICO;SERVICO_SALVO')" \
  || falhar "msibuild falhou"

# The summary information's texts (the manufacturer as its author) in the
# code page it declares, 1252: libmsi writes them in UTF-8 whatever it says.
/usr/bin/python3 - "$msi" <<'EOF' || falhar "o resumo do MSI não foi regravado na página 1252"
# The summary information's texts in the code page it declares (libmsi
# writes them in UTF-8 whatever the code page says). The stream keeps its
# size: the texts only shrink, and the section is padded to the old length.
import olefile, struct, sys

msi = sys.argv[1]
NOME = "\x05SummaryInformation"
TAMANHO = {2: 4, 3: 4, 64: 8}  # VT_I2 (padded), VT_I4, VT_FILETIME
ole = olefile.OleFileIO(msi, write_mode=True)
dados = ole.openstream(NOME).read()
inicio = struct.unpack("<I", dados[44:48])[0]
tamanho, quantos = struct.unpack("<II", dados[inicio:inicio + 8])
entradas = [struct.unpack("<II", dados[inicio + 8 + 8 * i:inicio + 16 + 8 * i]) for i in range(quantos)]
pagina = None
valores = []
for pid, desloc in entradas:
    p = inicio + desloc
    tipo = struct.unpack("<I", dados[p:p + 4])[0]
    if tipo == 2 and pid == 1:
        pagina = struct.unpack("<h", dados[p + 4:p + 6])[0] & 0xffff
    if tipo == 30:  # VT_LPSTR
        n = struct.unpack("<I", dados[p + 4:p + 8])[0]
        valores.append((pid, tipo, dados[p + 8:p + 8 + n].rstrip(b"\0")))
    elif tipo in TAMANHO:
        valores.append((pid, tipo, dados[p + 4:p + 4 + TAMANHO[tipo]]))
    else:
        sys.exit(f"resumo: tipo {tipo} inesperado na propriedade {pid}")
assert pagina == 1252, pagina
corpo, tabela = b"", b""
base = 8 + 8 * len(valores)
for pid, tipo, bruto in valores:
    if tipo == 30:
        texto = bruto.decode("utf-8").encode("cp1252") + b"\0"
        valor = struct.pack("<II", tipo, len(texto)) + texto + b"\0" * (-len(texto) % 4)
    else:
        valor = struct.pack("<I", tipo) + bruto
    tabela += struct.pack("<II", pid, base + len(corpo))
    corpo += valor
secao = tabela + corpo
assert 8 + len(secao) <= tamanho, "o resumo cresceu"
secao += b"\0" * (tamanho - 8 - len(secao))
novo = dados[:inicio] + struct.pack("<II", tamanho, len(valores)) + secao + dados[inicio + tamanho:]
assert len(novo) == len(dados)
ole.write_stream(NOME, novo)
ole.close()
EOF

if [ ${#assinatura[@]} -gt 0 ]; then
  assinar "$msi"
else
  echo "instalador: $nome sem assinatura (dê -DAGENTE_CERTIFICADO_CODIGO=<certificado> para assinar)"
fi
mv "$msi" "$saida"
echo "instalador: $saida"
