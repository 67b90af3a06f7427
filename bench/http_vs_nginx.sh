#!/usr/bin/env bash
# Throughput of GET Pedido on trelvo-server beside nginx answering a body of
# the same size on loopback, and the server's memory per idle session.
#
#   bench/http_vs_nginx.sh [BUILD_DIR]      (default build/release; builds nothing)
#
# Needs wrk, nginx and curl. Everything runs on 127.0.0.1 and stops by itself.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build/release}" && pwd)
bin=$build/bin
duration=${BENCH_DURATION:-5s}
threads=2
connections=32
idle_calls=10000
pedido=/datasnap/rest/TTIntegracao/Pedido/15

for tool in wrk nginx curl; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
[[ -x $bin/trelvo-server ]] || { echo "no trelvo-server in $bin (build it first)" >&2; exit 1; }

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
(cd "$work" && exec "$bin/trelvo-server" --port "$server_port" >"$work/server.log" 2>&1) &
server_pid=$!
wait_for "http://127.0.0.1:$server_port/"

answer=$(curl -s -D "$work/headers" "http://127.0.0.1:$server_port$pedido")
sid=$(sed -n 's/^[Pp]ragma: *dssession=\([^,]*\),.*/\1/p' "$work/headers" | tr -d '\r')
[[ -n $sid ]] || { echo "Pedido gave no session: $answer" >&2; exit 1; }

# Memory per idle session: 10,000 calls without an identifier, each leaving
# a session (and its service instance) behind.
rss_before=$(rss_kb "$server_pid")
TRELVO_REQUESTS=$idle_calls wrk -t1 -c1 -d60s -s "$here/count.lua" "http://127.0.0.1:$server_port$pedido" >/dev/null
sleep 0.5
rss_after=$(rss_kb "$server_pid")

nginx_port=$(free_port)
mkdir -p "$work/nginx/logs"
cat > "$work/nginx/nginx.conf" <<CONF
worker_processes auto;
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
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" &
nginx_pid=$!
wait_for "http://127.0.0.1:$nginx_port$pedido"

rps() {  # wrk arguments...
  wrk -t"$threads" -c"$connections" -d"$duration" "$@" | awk '/^Requests\/sec:/ { print $2 }'
}

nginx_rps=$(rps "http://127.0.0.1:$nginx_port$pedido")
with_sid=$(TRELVO_SID=$sid rps -s "$here/sid.lua" "http://127.0.0.1:$server_port$pedido")
without_sid=$(rps "http://127.0.0.1:$server_port$pedido")

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
per_session=$(awk -v a="$rss_after" -v b="$rss_before" -v n="$idle_calls" 'BEGIN { printf "%.2f", (a - b) / n }')

echo "GET Pedido, $threads threads, $connections connections, $duration each, loopback"
printf '  %-34s %12s req/s\n' "nginx (same body and Pragma)" "$nginx_rps"
printf '  %-34s %12s req/s  ratio %s  (goal >= 0.6)\n' "trelvo-server with session id" "$with_sid" "$(ratio "$with_sid" "$nginx_rps")"
printf '  %-34s %12s req/s  ratio %s  (goal >= 0.3)\n' "trelvo-server without session id" "$without_sid" "$(ratio "$without_sid" "$nginx_rps")"
echo "Idle sessions: RSS $rss_before KB before, $rss_after KB after $idle_calls session-less calls"
echo "  $per_session KB per idle session  (goal: a few KB)"
