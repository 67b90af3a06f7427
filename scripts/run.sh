#!/usr/bin/env bash
# Sets up the machine, builds the release programs, creates the embedded ERP
# database and its config.ini in ./run (once), and starts the server there.
# With the embedded ERP it also starts the card gateway stand-in
# (gateway-sandbox, port TRELVO_GATEWAY_PORT, default 8099, the address the
# ERP's API row holds) and stops it when the server ends.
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
  cat > config.ini <<'INI'
[Server]
Driver=sqlite
Database=erp.db
User_Name=VELMORA
Password=velmora
INI
fi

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
  "$bin/gateway-sandbox" --port "$gateway_port" &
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
