#!/usr/bin/env bash
# The agent and the example core behind Debian's squid asking who is calling,
# with each of its helpers (Basic, Digest, NTLM): with the credentials in
# https_proxy, the core comes through the tunnel and its own requests (the
# networks, the readings) go the same way, squid naming the user; with wrong
# credentials, a line that says so and the cached core, whose requests fail
# with the same line. No credential in any line the agent writes.
source "$(dirname "${BASH_SOURCE[0]}")/comum.bash"
source "$(dirname "${BASH_SOURCE[0]}")/demo_comum.bash"

# As root, squid runs as Debian's proxy account, and passes through $tmp to
# its own folder.
escolher_fonte
if [ "$(id -u)" -eq 0 ]; then chmod 711 "$tmp"; fi

iniciar_demo "$fonte" tok-proxy

senha='p@ss:w%rd/é'
senha_url='p%40ss%3Aw%25rd%2F%C3%A9'

# Runs one console cycle through the proxy $1 (a URL with credentials); the
# agent's output in $tmp/agente.log. No SSL_CERT_FILE: only the agent's own
# roots know the test server.
rodar() {
  local status=0
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u http_proxy -u HTTP_PROXY -u HTTPS_PROXY \
    -u all_proxy -u ALL_PROXY -u no_proxy -u NO_PROXY -u SSL_CERT_FILE \
    PROGRAMDATA="$tmp/dados" https_proxy="$1" \
    "$AGENTE_BINARIO_TESTE" > "$tmp/agente.log" 2>&1 || status=$?
  [ "$status" -eq 0 ] || falhar "o agente terminou com $status"
  for segredo in "$senha" "$senha_url" errada maria jose; do
    if grep -qF -- "$segredo" "$tmp/agente.log"; then falhar "credencial '$segredo' na saída do agente"; fi
  done
}

# esquema, its name in the agent's lines, the wrong credentials for it.
while read -r esquema nome erradas; do
  controle="$tmp/squid-$esquema"
  mkdir "$controle"
  $PY "$fonte/tools/squid_teste.py" --controle "$controle" --esquemas "$esquema" --usuario maria --senha "$senha" \
    > "$tmp/squid-$esquema.log" 2>&1 &
  pids+=($!)
  esperar_linha "$tmp/squid-$esquema.log" "^porta " "${pids[-1]}"
  sq="$(cat "$controle/porta")"

  antes=0
  [ ! -f "$tmp/leituras.jsonl" ] || antes="$(wc -l < "$tmp/leituras.jsonl")"
  rodar "http://maria:$senha_url@127.0.0.1:$sq"
  grep -q "coleta: 3 leitura(s) enviada(s)" "$tmp/agente.log" || falhar "$esquema: o núcleo não enviou as leituras"
  depois="$(wc -l < "$tmp/leituras.jsonl")"
  [ "$((depois - antes))" -eq 3 ] || falhar "$esquema: o servidor recebeu $((depois - antes)) leituras"
  # The core, the networks and the readings: three tunnels, each for maria
  # (NTLM's fake helper may add a character to the name). Squid writes a
  # tunnel's line when it closes, a moment after the agent ends.
  for _ in $(seq "$(prazo_teste 50)"); do
    tuneis="$(awk '$4 == "TCP_TUNNEL/200" && $8 ~ /^maria/' "$controle/squid/access.log" | wc -l)"
    [ "$tuneis" -lt 3 ] || break
    sleep 0.1
  done
  [ "$tuneis" -eq 3 ] || falhar "$esquema: $tuneis túneis de maria no squid"

  rodar "http://$erradas@127.0.0.1:$sq"
  linha="o proxy recusou as credenciais na autenticação $nome"
  grep -qF "núcleo: sem conexão ($linha); usando cache local" "$tmp/agente.log" ||
    falhar "$esquema: sem a linha da recusa"
  grep -qF "coleta: falhou (OSError: $linha)" "$tmp/agente.log" || falhar "$esquema: o núcleo não disse da recusa"
done <<EOF
basic Basic maria:errada
digest Digest maria:errada
ntlm NTLM jose:errada
EOF
echo "ok: Basic, Digest e NTLM pelo squid, o núcleo e as leituras pelo mesmo caminho"
