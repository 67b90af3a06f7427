#!/usr/bin/env bash
# Sets up the machine, builds the release programs, creates the embedded ERP
# database and its config.ini in ./run (once), and starts the server there.
# With the embedded ERP it also starts the card gateway stand-in
# (gateway-sandbox, port TRELVO_GATEWAY_PORT, default 8099, the address the
# ERP's API row holds), which posts its payment notifications to the
# server's /checkout/notificacao and /checkout/status, and stops it when the
# server ends.
# Extra arguments go to trelvo-server (e.g. --port 9090).
#
# Only what the server needs is installed and built: no test, benchmark or
# browser tool, and the Qt window only with TRELVO_BUILD_GUI=ON.
set -euo pipefail
cd "$(dirname "$0")/.."
gui=${TRELVO_BUILD_GUI:-OFF}
case ${gui^^} in
  ON | 1 | YES | TRUE) gui=ON; scripts/setup.sh window ;;
  *) gui=OFF; scripts/setup.sh server ;;
esac
# The release preset builds everything; these options keep this build to the
# programs (scripts/build.sh release turns them on again).
cmake --preset release -G Ninja -DTRELVO_BUILD_TESTS=OFF -DTRELVO_BUILD_BENCH=OFF \
  -DTRELVO_BUILD_GUI="$gui" >/dev/null
cmake --build --preset release -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
bin=$PWD/build/release/bin
gateway_port=${TRELVO_GATEWAY_PORT:-8099}
mkdir -p run
cd run
if [[ ! -f erp.db ]]; then
  "$bin/erp-sandbox" init erp.db --user VELMORA --password velmora \
    --gateway-url "http://127.0.0.1:$gateway_port"
fi
if [[ ! -f config.ini ]]; then
  token=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
  cat > config.ini <<INI
[Server]
Driver=sqlite
Database=erp.db
User_Name=VELMORA
Password=velmora

[Settlement]
NotificationToken=$token
INI
fi

# The server's port, for the stand-in's notification addresses.
server_port=8080
args=("$@")
for ((i = 0; i < ${#args[@]}; i++)); do
  case ${args[i]} in
    --port) server_port=${args[i + 1]:-$server_port} ;;
    --port=*) server_port=${args[i]#--port=} ;;
  esac
done
token=$(sed -n 's/^[[:space:]]*NotificationToken[[:space:]]*=[[:space:]]*//Ip' config.ini | head -n 1)
notify_query=${token:+?token=$token}

gateway_pid=
stop_gateway() {
  if [[ -n $gateway_pid ]]; then
    kill -TERM "$gateway_pid" 2>/dev/null || true
    wait "$gateway_pid" 2>/dev/null || true
    gateway_pid=
  fi
}
trap stop_gateway EXIT

# An Oracle configuration (Driver=odbc) talks to whatever gateway its API row names.
if ! grep -qiE '^[[:space:]]*Driver[[:space:]]*=[[:space:]]*odbc' config.ini; then
  "$bin/gateway-sandbox" --port "$gateway_port" \
    --notify-url "http://127.0.0.1:$server_port/checkout/notificacao$notify_query" \
    --status-url "http://127.0.0.1:$server_port/checkout/status$notify_query" &
  gateway_pid=$!
  sleep 0.5
  if ! kill -0 "$gateway_pid" 2>/dev/null; then
    echo "run.sh: the gateway stand-in did not start (port $gateway_port in use?); card orders will fail" >&2
    gateway_pid=
  fi
fi

# The server runs as a child so that the stand-in is stopped when it ends;
# Ctrl-C or SIGTERM to this script ends the server the way SIGTERM does.
"$bin/trelvo-server" --log "$@" &
server_pid=$!
trap 'kill -TERM "$server_pid" 2>/dev/null || true' INT TERM
status=0
wait "$server_pid" || status=$?
while kill -0 "$server_pid" 2>/dev/null; do
  status=0
  wait "$server_pid" || status=$?
done
exit "$status"
