# Sourced after comum.bash by the tests that run the demo's pieces: three
# simulated printers on free UDP ports of loopback, the demo server serving
# the signed example core and those printers as the networks, and config.ini
# in $tmp/dados for a console cycle (intervalo_min 0).

# Waits for a line matching $2 in the file $1 while the process $3 lives,
# for at most a minute (times AGENTE_TESTE_FATOR).
esperar_linha() {
  local i limite
  limite="$(prazo_teste 600)"
  for ((i = 0; i < limite; i++)); do
    grep -q "$2" "$1" 2>/dev/null && return 0
    kill -0 "$3" 2>/dev/null || falhar "processo $3 terminou antes de '$2'"
    sleep 0.1
  done
  falhar "'$2' não apareceu em $1 (esperado por $((limite / 10)) s; última linha: $(tail -n 1 "$1" 2>/dev/null))"
}

# Sets fonte, the checkout the demo's pieces run from. As root, a copy of its
# tools in a folder only root may enter ($tmp/checkout), as a checkout in
# root's home folder would be: the printer simulator, which drops its
# privileges, must still find its data.
escolher_fonte() {
  fonte="$AGENTE_FONTE_DIR"
  if [ "$(id -u)" -eq 0 ]; then
    fonte="$tmp/checkout"
    mkdir -m 700 "$fonte"
    cp -R "$AGENTE_FONTE_DIR/tools" "$fonte/"
  fi
}

# iniciar_demo FONTE TOKEN: the printers and the server, run from the
# checkout FONTE; sets p1 p2 p3 (the printers' ports) and porta (the server's).
iniciar_demo() {
  local fonte="$1" token="$2"
  read -r p1 p2 p3 < <($PY -c '
import socket
ss = [socket.socket(socket.AF_INET, socket.SOCK_DGRAM) for _ in range(3)]
for s in ss: s.bind(("127.0.0.1", 0))
print(*[s.getsockname()[1] for s in ss])')
  bash "$fonte/tools/demo/impressoras.sh" "$p1" "$p2" "$p3" > "$tmp/impressoras.log" 2>&1 &
  pids+=($!)
  esperar_linha "$tmp/impressoras.log" "impressoras prontas" "${pids[-1]}"

  $PY "$fonte/tools/demo/servidor_demo.py" --porta 0 \
    --cert "$M/servidor.pem" --chave "$M/servidor.key" --minisign-chave "$M/minisign.key" \
    --core "$fonte/tools/nucleo_exemplo.py" --tokens "$token" \
    --redes "127.0.0.1:$p1,127.0.0.1:$p2,127.0.0.1:$p3" --leituras "$tmp/leituras.jsonl" \
    > "$tmp/servidor.log" 2>&1 &
  pids+=($!)
  esperar_linha "$tmp/servidor.log" "^porta " "${pids[-1]}"
  porta="$(awk '/^porta /{print $2; exit}' "$tmp/servidor.log")"

  # ip_range empty: the core asks the server which networks to scan.
  mkdir -p "$tmp/dados/VuvizOdudeAgente"
  cat > "$tmp/dados/VuvizOdudeAgente/config.ini" <<EOF
[servidor]
url = https://127.0.0.1:$porta
token = $token

[coleta]
community = public
ip_range = 
intervalo_min = 0
timeout = 2
workers = 8

EOF
}
