#!/usr/bin/env bash
# Makes the agent's MSI from a built program (run by the build, see
# cmake/instalador.cmake):
#   instalador.sh --manifesto ARQ --modelo WXS --icone ICO --trabalho PASTA --saida MSI
#                 --versao V --fabricante F --email E --telefone T --pasta-dados NOME
#                 [--strip STRIP] [--python PASTA|ZIP] [--certificado CERT [--chave CHAVE]] [--carimbo URL]
# The manifest has one line per file: "assinar" or "copiar", the path inside
# the installation folder and the file's path here, separated by tabs. The
# files marked "assinar" (the agent's own) and the MSI are signed with
# osslsigncode when a certificate is given (after STRIP, when given, has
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
    --trabalho) trabalho="$2" ;;
    --saida) saida="$2" ;;
    --versao) versao="$2" ;;
    --fabricante) fabricante="$2" ;;
    --email) email="$2" ;;
    --telefone) telefone="$2" ;;
    --pasta-dados) pasta_dados="$2" ;;
    --python) python="$2" ;;
    --certificado) certificado="$2" ;;
    --chave) chave="$2" ;;
    --carimbo) carimbo="$2" ;;
    --strip) strip="$2" ;;
    *) echo "instalador: opção desconhecida: $1" >&2; exit 2 ;;
  esac
  shift 2
done
: "${manifesto:?}" "${modelo:?}" "${icone:?}" "${trabalho:?}" "${saida:?}" "${versao:?}"
: "${fabricante:?}" "${email:?}" "${telefone:?}" "${pasta_dados:?}"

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
msi="$trabalho/$nome"
(cd "$trabalho" && wixl -a x64 -I . -o "$nome" "$modelo" arquivos.wxs) > "$trabalho/wixl.log" 2>&1 \
  || { cat "$trabalho/wixl.log" >&2; falhar "wixl falhou"; }

# What wixl cannot say. The data folder is permanent (removal leaves it and
# what it holds), and its permissions are those of a folder every user of the
# machine shares: the system and the administrators in full, the local users
# read, write and delete (each user's agent writes the cache and the log, and
# the settings window of any of them saves config.ini); nothing inherited from
# ProgramData, whose default lets a user change only the files they made.
# MsiLockPermissionsEx (Windows Installer 5) applies them when CreateFolders
# makes the folder, to what it holds too.
atributos="$(msiinfo export "$msi" Component | awk -F'\t' '$1 == "PastaDeDados" {print $4}')"
[ -n "$atributos" ] || falhar "o componente da pasta de dados não está no MSI"
sddl='D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;BU)'
msibuild "$msi" \
  -q "UPDATE \`Component\` SET \`Attributes\` = $((atributos | 16)) WHERE \`Component\` = 'PastaDeDados'" \
  -q "CREATE TABLE \`MsiLockPermissionsEx\` (\`MsiLockPermissionsEx\` CHAR(72) NOT NULL, \`LockObject\` CHAR(72) NOT NULL, \`Table\` CHAR(32) NOT NULL, \`SDDL\` LONGCHAR NOT NULL, \`Condition\` CHAR(255) PRIMARY KEY \`MsiLockPermissionsEx\`)" \
  -q "INSERT INTO \`MsiLockPermissionsEx\` (\`MsiLockPermissionsEx\`, \`LockObject\`, \`Table\`, \`SDDL\`) VALUES ('PermissoesDados', 'PASTADADOS', 'CreateFolder', '$sddl')" \
  || falhar "msibuild falhou"

if [ ${#assinatura[@]} -gt 0 ]; then
  assinar "$msi"
else
  echo "instalador: $nome sem assinatura (dê -DAGENTE_CERTIFICADO_CODIGO=<certificado> para assinar)"
fi
mv "$msi" "$saida"
echo "instalador: $saida"
