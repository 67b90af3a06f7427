#!/usr/bin/env bash
# Installs the Debian 12 packages that building, testing and running need,
# and the npm packages of the browser suite (tests/browser). Idempotent:
# installs only what is missing. Needs root (or sudo).
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git clang-format
  libboost-dev nlohmann-json3-dev libsqlite3-dev sqlite3
  unixodbc unixodbc-dev libsqliteodbc libinih-dev libcurl4-openssl-dev libssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev libmimalloc-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev
  xvfb x11-utils imagemagick
  wrk nginx-light procps curl haproxy
  chromium
  systemd file
)
# Node.js runs the browser suite; a machine that has it already keeps its own.
if ! command -v node > /dev/null || ! command -v npm > /dev/null; then
  packages+=(nodejs npm)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]} > 0)); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The browser suite's npm packages, exactly as its lock file pins them. The
# browser is Debian's chromium: no browser is downloaded (playwright-core has
# no install step, and scripts are not run). A copy of the lock file beside
# node_modules tells whether they are current.
browser_dir=$(cd "$(dirname "$0")/../tests/browser" && pwd)
if ! cmp -s "$browser_dir/package-lock.json" "$browser_dir/node_modules/.installed-lock.json"; then
  echo "Installing the browser suite's npm packages (tests/browser)"
  (cd "$browser_dir" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error > /dev/null)
  cp "$browser_dir/package-lock.json" "$browser_dir/node_modules/.installed-lock.json"
fi
