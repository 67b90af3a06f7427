#!/usr/bin/env bash
# verify-unit.sh UNIT [PROGRAM]: runs `systemd-analyze verify` on a copy of
# the service unit UNIT and fails on any complaint (systemd-analyze exits 0
# on unknown keys and bad values, so its output is the verdict). When
# PROGRAM is given, ExecStart runs it instead of the installed path, which
# does not exist before the package is installed. Needs no running systemd.
set -euo pipefail
unit=$1
program=${2:-}
command -v systemd-analyze >/dev/null || { echo "systemd-analyze is missing (apt-get install systemd)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
copy="$work/$(basename "$unit")"
if [[ -n $program ]]; then
  sed -E "s|^ExecStart=[^ ]+|ExecStart=$program|" "$unit" >"$copy"
else
  cp "$unit" "$copy"
fi
set +e
output=$(SYSTEMD_LOG_COLOR=0 systemd-analyze verify --man=no "$copy" 2>&1)
rc=$?
set -e
if [[ $rc -ne 0 || -n $output ]]; then
  echo "$output"
  echo "FAIL: systemd-analyze verify $(basename "$unit") (exit $rc)" >&2
  exit 1
fi
echo "ok: systemd-analyze verify $(basename "$unit")"
