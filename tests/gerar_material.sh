#!/usr/bin/env bash
# Makes the keys and certificates the tests use, in the folder given:
#   ca.pem/ca.key                 a test root the test build trusts
#   servidor.pem/servidor.key     a loopback server certificate issued by it
#   estranha_ca.pem, estranho.pem/estranho.key   a server certificate from a root nobody trusts
#   codigo.pem/codigo.key         a code-signing certificate issued by ca (the Windows installer's)
#   minisign.pub/minisign.key     the test build's signing key (no password)
#   outra_minisign.pub/.key       a second key, trusted by nobody
# Nothing is made again when it exists.
set -euo pipefail
d="$1"
mkdir -p "$d"
cd "$d"

certificado() {  # nome ca_nome [codigo]
  local nome=$1 ca=$2 uso=${3:-servidor}
  openssl req -new -newkey rsa:2048 -nodes -keyout "$nome.key" -out "$nome.csr" \
    -subj "/CN=localhost" >/dev/null 2>&1
  if [ "$uso" = codigo ]; then
    printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' > "$nome.ext"
  else
    printf 'subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n' > "$nome.ext"
  fi
  openssl x509 -req -in "$nome.csr" -CA "$ca.pem" -CAkey "$ca.key" -CAcreateserial \
    -days 3650 -sha256 -extfile "$nome.ext" -out "$nome.pem" >/dev/null 2>&1
  rm -f "$nome.csr" "$nome.ext"
}

raiz() {  # nome
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.pem" -days 3650 \
    -subj "/CN=$1 de teste" -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" >/dev/null 2>&1
}

[ -f ca.pem ] || raiz ca
[ -f servidor.pem ] || certificado servidor ca
[ -f estranha_ca.pem ] || raiz estranha_ca
[ -f estranho.pem ] || certificado estranho estranha_ca
[ -f codigo.pem ] || certificado codigo ca codigo
[ -f minisign.pub ] || minisign -G -W -f -p minisign.pub -s minisign.key >/dev/null
[ -f outra_minisign.pub ] || minisign -G -W -f -p outra_minisign.pub -s outra_minisign.key >/dev/null
