#!/usr/bin/env bash
# Sets up the machine, builds the release programs, creates the embedded ERP
# database and its config.ini in ./run (once), and starts the server there.
# Extra arguments go to trelvo-server (e.g. --port 9090).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh release
bin=$PWD/build/release/bin
mkdir -p run
cd run
if [[ ! -f erp.db ]]; then
  "$bin/erp-sandbox" init erp.db --user VELMORA --password velmora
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
exec "$bin/trelvo-server" --log "$@"
