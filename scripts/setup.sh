#!/usr/bin/env bash
# Installs what this project needs from Debian 12, only what is missing, one
# line per step (the tools' own output goes to a log file, shown on failure).
# Needs root (or sudo).
#
#   scripts/setup.sh server   building and running the server, the checkout
#                             command and the two stand-ins (scripts/run.sh)
#   scripts/setup.sh window   the same and Qt, for the control window
#   scripts/setup.sh package  the server and the tools scripts/package.sh
#                             checks the package with
#   scripts/setup.sh [all]    everything: the above, and what the tests, the
#                             benchmarks and CI need on top (chromium, Node.js
#                             and the browser suite's npm packages, GoogleTest,
#                             Xvfb, nginx, wrk, ...); the default
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

server=(
  build-essential cmake ninja-build pkg-config
  libboost-dev nlohmann-json3-dev libsqlite3-dev unixodbc-dev libinih-dev
  libcurl4-openssl-dev libssl-dev libmimalloc-dev
  sqlite3 curl ca-certificates
)
window=(qt6-base-dev qt6-base-dev-tools libgl-dev)
package=(systemd file)
tests=(
  git clang-format clang-tidy unixodbc libsqliteodbc
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb x11-utils imagemagick wrk nginx-light haproxy procps
  chromium
)

case ${1:-all} in
  server) packages=("${server[@]}"); browser=0 ;;
  window) packages=("${server[@]}" "${window[@]}"); browser=0 ;;
  package) packages=("${server[@]}" "${package[@]}"); browser=0 ;;
  all) packages=("${server[@]}" "${window[@]}" "${package[@]}" "${tests[@]}"); browser=1 ;;
  *) echo "usage: scripts/setup.sh [server|window|package|all]" >&2; exit 2 ;;
esac

log=$(mktemp "${TMPDIR:-/tmp}/trelvo-setup.XXXXXX")
trap 'rm -f "$log"' EXIT

# step LABEL COMMAND...: one line per step; the output only when it fails.
step() {
  local label=$1 start=$SECONDS
  shift
  printf 'setup: %s ... ' "$label"
  if "$@" >"$log" 2>&1; then
    echo "ok ($((SECONDS - start)) s)"
  else
    local rc=$?
    echo "FAILED (exit $rc); its output:"
    tail -n 40 "$log" | sed 's/^/  /'
    exit "$rc"
  fi
}

# The browser suite's Node.js: the playwright-core release its lock file
# pins names the oldest it runs on. A node found on PATH is checked before
# anything is installed, since installing Debian's nodejs would not replace
# it; without one, Debian's nodejs (18.x on Debian 12) is installed.
lock=$root/tests/browser/package-lock.json
node_major_needed() {
  sed -n '/"node_modules\/playwright-core"/,/}$/s/.*"node": *">= *\([0-9]*\).*/\1/p' "$lock" | head -n1
}
check_node() {
  local need have
  need=$(node_major_needed)
  have=$(node --version 2>/dev/null | sed -n 's/^v\([0-9]*\)\..*/\1/p')
  if [[ -z $need ]]; then
    echo "setup: $lock names no Node.js version for playwright-core" >&2
    exit 1
  fi
  if [[ -z $have ]] || ((have < need)); then
    echo "setup: $(command -v node || echo 'no node on PATH'): Node.js $(node --version 2>/dev/null || echo 'missing');" \
      "the browser suite (tests/browser, playwright-core) needs Node.js $need or newer." >&2
    echo "setup: put a newer node first on PATH, or remove this one so that Debian's nodejs is installed." >&2
    exit 1
  fi
  echo "setup: node $(node --version) at $(command -v node) ... ok (needs $need or newer)"
}
node_checked=0
if ((browser)); then
  if command -v node >/dev/null; then
    check_node
    node_checked=1
    command -v npm >/dev/null || packages+=(npm)
  else
    packages+=(nodejs npm)
  fi
fi

sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]} > 0)); then
  step "apt-get update" "${sudo_cmd[@]}" apt-get update
  step "installing ${#missing[@]} Debian packages (${missing[*]})" \
    "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y --no-install-recommends "${missing[@]}"
else
  echo "setup: Debian packages (${1:-all}) ... all ${#packages[@]} installed"
fi

((browser)) || exit 0
((node_checked)) || check_node

# The browser suite's npm packages, exactly as its lock file pins them. The
# browser is Debian's chromium: no browser is downloaded (playwright-core has
# no install step, and scripts are not run). A copy of the lock file beside
# node_modules tells whether they are current.
browser_dir=$root/tests/browser
if ! cmp -s "$browser_dir/package-lock.json" "$browser_dir/node_modules/.installed-lock.json"; then
  step "npm ci in tests/browser" bash -c "cd '$browser_dir' &&
    npm ci --ignore-scripts --no-audit --no-fund --loglevel=error &&
    cp package-lock.json node_modules/.installed-lock.json"
else
  echo "setup: npm packages of tests/browser ... current"
fi
