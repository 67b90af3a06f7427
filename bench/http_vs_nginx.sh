#!/usr/bin/env bash
# Throughput of GET Pedido on trelvo-server beside nginx answering the same
# body and Pragma header on loopback, context switches per answer, and the
# server's memory per idle session.
#
#   bench/http_vs_nginx.sh [BUILD_DIR]      (default build/release; builds nothing)
#
# The server and nginx (one worker per core) run pinned to the same cores,
# wrk to others: BENCH_SERVER_CPUS (default 2,3) and BENCH_WRK_CPUS
# (default 4,5), as taskset lists. Each round measures nginx, the server
# with a session id and without one back to back; the ratios printed are the
# medians of BENCH_ROUNDS (3) rounds. Needs wrk, nginx, curl and taskset.
# Everything runs on 127.0.0.1 and stops by itself.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build/release}" && pwd)
bin=$build/bin
duration=${BENCH_DURATION:-5s}
server_cpus=${BENCH_SERVER_CPUS:-2,3}
wrk_cpus=${BENCH_WRK_CPUS:-4,5}
rounds=${BENCH_ROUNDS:-3}
threads=2
connections=32
idle_calls=10000
pedido=/datasnap/rest/TTIntegracao/Pedido/15

for tool in wrk nginx curl taskset; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
[[ -x $bin/trelvo-server ]] || { echo "no trelvo-server in $bin (build it first)" >&2; exit 1; }

# Cores in a taskset list ("2,3", "2-5", "1,4-6").
count_cpus() {
  local n=0 part
  IFS=, read -ra parts <<<"$1"
  for part in "${parts[@]}"; do
    if [[ $part == *-* ]]; then n=$((n + ${part#*-} - ${part%-*} + 1)); else n=$((n + 1)); fi
  done
  echo "$n"
}
workers=$(count_cpus "$server_cpus")

work=$(mktemp -d /tmp/trelvo-bench.XXXXXX)
server_pid=""
nginx_pid=""
cleanup() {
  [[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  [[ -n $nginx_pid ]] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  local p
  for _ in $(seq 1 100); do
    p=$((20000 + RANDOM % 40000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then
      echo "$p"
      return
    fi
  done
  echo "no free port found" >&2
  exit 1
}

rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }

# Context switches of every thread of a process, voluntary and forced.
switches() {
  cat /proc/"$1"/task/*/status 2>/dev/null |
    awk '/^(voluntary|nonvoluntary)_ctxt_switches:/ { n += $2 } END { print n + 0 }'
}

wait_for() {  # url
  for _ in $(seq 1 100); do
    curl -s -o /dev/null "$1" && return 0
    sleep 0.1
  done
  echo "no answer from $1" >&2
  exit 1
}

# The embedded ERP database, when the sandbox is built: the service instance
# connects to it.
if [[ -x $bin/erp-sandbox ]]; then
  "$bin/erp-sandbox" init "$work/erp.db" --user VELMORA --password velmora >/dev/null
  cat > "$work/config.ini" <<INI
[Server]
Driver=sqlite
Database=$work/erp.db
User_Name=VELMORA
Password=velmora
INI
fi

server_port=$(free_port)
(cd "$work" && exec taskset -c "$server_cpus" "$bin/trelvo-server" --port "$server_port" >"$work/server.log" 2>&1) &
server_pid=$!
wait_for "http://127.0.0.1:$server_port/"

answer=$(curl -s -D "$work/headers" "http://127.0.0.1:$server_port$pedido")
sid=$(sed -n 's/^[Pp]ragma: *dssession=\([^,]*\),.*/\1/p' "$work/headers" | tr -d '\r')
[[ -n $sid ]] || { echo "Pedido gave no session: $answer" >&2; exit 1; }
# Named again once, as a client keeps using its session: the session-less
# calls below then end sessions never named again before this one.
curl -s -o /dev/null "http://127.0.0.1:$server_port$pedido?sid=$sid"

# Memory per idle session: 10,000 calls without an identifier, each leaving
# a session (and its service instance) behind.
# wrk sleeps out its whole duration even once the script has stopped its
# thread: it ends as soon as the server has answered them all.
pedidos_ok() {
  curl -s "http://127.0.0.1:$server_port/metrics" |
    awk '/^trelvo_rest_calls_total\{operation="TTIntegracao.Pedido",outcome="ok"\}/ { print $2 }'
}
rss_before=$(rss_kb "$server_pid")
ok_before=$(pedidos_ok)
TRELVO_REQUESTS=$idle_calls taskset -c "$wrk_cpus" wrk -t1 -c1 -d60s -s "$here/count.lua" \
  "http://127.0.0.1:$server_port$pedido" >/dev/null &
idle_wrk=$!
while kill -0 "$idle_wrk" 2>/dev/null && (($(pedidos_ok) - ok_before < idle_calls)); do
  sleep 0.2
done
kill "$idle_wrk" 2>/dev/null || true
wait "$idle_wrk" 2>/dev/null || true
sleep 0.5
rss_after=$(rss_kb "$server_pid")

nginx_port=$(free_port)
mkdir -p "$work/nginx/logs"
cat > "$work/nginx/nginx.conf" <<CONF
worker_processes $workers;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$nginx_port;
    location = $pedido {
      default_type application/json;
      add_header Pragma "dssession=$sid,dssessionexpires=1200000";
      return 200 '$answer';
    }
  }
}
CONF
taskset -c "$server_cpus" nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" &
nginx_pid=$!
wait_for "http://127.0.0.1:$nginx_port$pedido"

# Runs wrk and prints "requests/s requests non-2xx".
measure() {  # wrk arguments...
  taskset -c "$wrk_cpus" wrk -t"$threads" -c"$connections" -d"$duration" "$@" | awk '
    /requests in/ { total = $1 }
    /Non-2xx/ { bad = $NF }
    /^Requests\/sec:/ { rps = $2 }
    END { printf "%s %s %s\n", rps, total, bad + 0 }'
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", (b > 0 ? a / b : 0) }'; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

echo "GET Pedido, wrk -t$threads -c$connections, $duration per run, loopback"
echo "server and nginx ($workers workers) on cores $server_cpus, wrk on cores $wrk_cpus"
printf '%-6s %12s %12s %7s %9s %12s %7s %9s\n' round nginx/s with-sid/s ratio cs/req \
  no-sid/s ratio cs/req
with_ratios=()
without_ratios=()
with_cs=()
without_cs=()
bad=0
for round in $(seq 1 "$rounds"); do
  read -r nginx_rps _ _ < <(measure "http://127.0.0.1:$nginx_port$pedido")
  cs0=$(switches "$server_pid")
  read -r with_rps with_n with_bad < <(TRELVO_SID=$sid measure -s "$here/sid.lua" "http://127.0.0.1:$server_port$pedido")
  cs1=$(switches "$server_pid")
  read -r without_rps without_n without_bad < <(measure "http://127.0.0.1:$server_port$pedido")
  cs2=$(switches "$server_pid")
  bad=$((bad + with_bad + without_bad))
  wr=$(ratio "$with_rps" "$nginx_rps")
  nr=$(ratio "$without_rps" "$nginx_rps")
  wc=$(ratio "$((cs1 - cs0))" "$with_n")
  nc=$(ratio "$((cs2 - cs1))" "$without_n")
  with_ratios+=("$wr")
  without_ratios+=("$nr")
  with_cs+=("$wc")
  without_cs+=("$nc")
  printf '%-6s %12s %12s %7s %9s %12s %7s %9s\n' "$round" "$nginx_rps" "$with_rps" "$wr" "$wc" \
    "$without_rps" "$nr" "$nc"
done
per_session=$(awk -v a="$rss_after" -v b="$rss_before" -v n="$idle_calls" 'BEGIN { printf "%.2f", (a - b) / n }')

echo "median of $rounds rounds:"
echo "  with session id     ratio $(median "${with_ratios[@]}")  (goal >= 0.6)  context switches per answer $(median "${with_cs[@]}")"
echo "  without session id  ratio $(median "${without_ratios[@]}")  (goal >= 0.5)  context switches per answer $(median "${without_cs[@]}")"
echo "  non-2xx answers of the server: $bad"
[[ $bad -eq 0 ]] || echo "  (every ratio above counts those answers too)"
echo "server threads: $(ls /proc/"$server_pid"/task | wc -l)"
echo "Idle sessions: RSS $rss_before KB before, $rss_after KB after $idle_calls session-less calls"
echo "  $per_session KB per idle session"
