# Sourced by the cache recipes (scripts/mingw-*): what each of them does the
# same way around the one prefix it builds in the shared cache.
#
#   receita_travar PREFIXO   takes the key's lock (a flock on PREFIXO.trava),
#                            waiting, with a line now and then, while another
#                            process builds the same key; returns 0 when the
#                            prefix is complete by then (nothing left to do),
#                            1 when this process must build it. The lock is
#                            held until the recipe ends.
#   receita_passo NOME CMD…  runs CMD with its output in $trabalho/NOME.log;
#                            every 30 s, a line with the time so far (and
#                            ninja's last "[n/m]"); at the end, the step's time;
#                            when it fails, the log's end, and the recipe ends.
#   receita_duracao SEGUNDOS "3m07s".
#
# The recipes print their prefix, and nothing else, on stdout: all of this
# goes to stderr.

receita_duracao() { printf '%dm%02ds' $(($1 / 60)) $(($1 % 60)); }

receita_travar() {
  local prefixo="$1" trava="$1.trava" inicio=$SECONDS
  mkdir -p "$(dirname "$prefixo")"
  exec 9>>"$trava"
  if ! flock -n 9; then
    echo "Aguardando outra construção de $prefixo (trava $trava)" >&2
    until flock -w 60 9; do
      echo "  ainda aguardando ($(receita_duracao $((SECONDS - inicio))))" >&2
    done
  fi
  [ -f "$prefixo/.completo" ]
}

receita_passo() {
  local nome="$1" log="$trabalho/$1.log" inicio=$SECONDS
  shift
  echo "  $nome" >&2
  ( "$@" ) >"$log" 2>&1 &
  local filho=$! dorme acabou status linha
  # Whichever ends first: the step, or the 30 s before the next line.
  while :; do
    sleep 30 &
    dorme=$!
    status=0
    wait -n -p acabou "$filho" "$dorme" || status=$?
    if [ "$acabou" = "$filho" ]; then
      kill "$dorme" 2>/dev/null || true
      wait "$dorme" 2>/dev/null || true
      break
    fi
    linha="$(grep -ao '^\[[0-9]*/[0-9]*\]' "$log" | tail -n 1 || true)"
    echo "    $nome: $(receita_duracao $((SECONDS - inicio)))${linha:+ $linha}" >&2
  done
  if [ "$status" != 0 ]; then
    tail -n 40 "$log" >&2
    echo "falhou: $nome (registro completo em $log)" >&2
    exit 1
  fi
  echo "    $nome: $(receita_duracao $((SECONDS - inicio)))" >&2
}
