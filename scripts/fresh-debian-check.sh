#!/usr/bin/env bash
# Tries the project on a freshly bootstrapped Debian 12 (bookworm) as a
# newcomer with only the README would:
#
#   1. debootstraps a Debian 12 root (build/fresh-debian/base) and copies
#      in this machine's apt sources, apt fetch settings and certificate
#      store (the only adaptation; plus resolv.conf and hosts);
#   2. in a copy of it: installs git as the README says, clones this
#      repository's HEAD, runs the README's run command, waits for the
#      server, posts the README's two orders (checks "Sucesso!" and the
#      card order's link), stops it and checks nothing is left running and
#      that no test tool was installed; then runs the README's test
#      command (every test must pass) and scripts/package.sh;
#   3. in a second copy: apt installs the packages, creates the embedded
#      ERP with erp-sandbox init, starts the gateway stand-in, runs
#      trelvo-server --check as the service user (exit 0), starts the
#      server by hand with the unit's user, folder and environment and
#      posts one order to it.
#
# One line per step with its time, then a verdict line; each step's output
# is in build/fresh-debian/logs/. Root only; too slow for CI (minutes on
# a fast machine, far more on two cores), so never part of it. Builds and tests in the roots use at most
# FRESH_JOBS (4) jobs. Only committed work is checked (HEAD).
#
#   scripts/fresh-debian-check.sh [--reuse-base]
#     --reuse-base  keep a base root bootstrapped by an earlier run
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
work=$repo/build/fresh-debian
jobs=${FRESH_JOBS:-4}
suite=bookworm
reuse_base=0
[[ ${1:-} == --reuse-base ]] && reuse_base=1

[[ $(id -u) -eq 0 ]] || { echo "fresh-debian-check: needs root (debootstrap, chroot, mounts)" >&2; exit 2; }

started=$SECONDS
failed=()
passed=0
mkdir -p "$work/logs"
rm -f "$work"/logs/*.log

# --- one line per step ---------------------------------------------------------

n=0
ok=1
# step NAME COMMAND...: runs COMMAND with its output in logs/NN-NAME.log and
# prints one line; the last line COMMAND writes to fd 3 is the line's
# detail. Sets ok. The step functions run in this shell (they keep state
# for later steps) as a condition, where set -e does not hold: each checks
# its commands itself.
step() {
  local name=$1 start=$SECONDS rc=0 detail
  shift
  n=$((n + 1))
  local log
  log=$work/logs/$(printf %02d "$n")-$name.log
  : >"$work/detail"
  "$@" >"$log" 2>&1 3>"$work/detail" || rc=$?
  detail=$(tail -n1 "$work/detail")
  ok=$((rc == 0))
  if ((rc == 0)); then
    passed=$((passed + 1))
    printf '%s %-26s ok   %5d s  %s\n' "$(date -u +%H:%M:%S)" "$name" $((SECONDS - start)) "$detail"
  else
    failed+=("$name")
    printf '%s %-26s FAIL %5d s  %s (exit %d; %s)\n' "$(date -u +%H:%M:%S)" "$name" $((SECONDS - start)) \
      "$detail" "$rc" "${log#"$repo"/}"
    tail -n 25 "$log" | sed 's/^/    | /'
  fi
  return 0
}
# needed: stops here when the last step failed.
needed() { ((ok)) || { verdict; exit 1; }; }
note() { echo "$*" >&3; }

verdict() {
  local took=$(((SECONDS - started) / 60))m$(((SECONDS - started) % 60))s
  if ((${#failed[@]} == 0)); then
    echo "VERDICT: PASS - all $passed steps passed on a fresh Debian 12 in $took"
  else
    echo "VERDICT: FAIL - ${#failed[@]} step(s) failed (${failed[*]}), $passed passed, in $took"
  fi
}

# --- roots, mounts, processes ----------------------------------------------------

roots=()
# Processes whose root is one of ours: only what this script started there.
procs_in() {
  local root=$1 p
  for p in /proc/[0-9]*; do
    [[ $(readlink "$p/root" 2>/dev/null) == "$root" ]] && echo "${p#/proc/}"
  done
  return 0
}
stop_procs_in() {
  local root=$1 pids
  pids=$(procs_in "$root")
  [[ -z $pids ]] && return 0
  kill -TERM $pids 2>/dev/null || true
  sleep 2
  pids=$(procs_in "$root")
  [[ -n $pids ]] && kill -KILL $pids 2>/dev/null || true
  return 0
}
unmount_root() {
  local root=$1 m
  # Deepest first.
  for m in $(findmnt -rn -o TARGET | grep -E "^$root/" | sort -r); do
    umount "$m" 2>/dev/null || umount -l "$m" || true
  done
}
cleanup() {
  local r
  for r in "${roots[@]}"; do
    stop_procs_in "$r"
    unmount_root "$r"
  done
}
trap cleanup EXIT
trap 'echo "fresh-debian-check: interrupted" >&2; exit 130' INT TERM

# remove_root DIR: never through a mount (a bound /dev would be emptied).
remove_root() {
  local root=$1
  [[ -e $root ]] || return 0
  unmount_root "$root"
  if findmnt -rn -o TARGET | grep -qE "^$root(/|$)"; then
    echo "fresh-debian-check: $root still has mounts; not removing it" >&2
    return 1
  fi
  rm -rf --one-file-system "$root"
}

mount_root() {
  local root=$1
  roots+=("$root")
  mount -t proc proc "$root/proc"
  mount --rbind /dev "$root/dev"
  mount --make-rslave "$root/dev"
  mount --rbind /sys "$root/sys"
  mount --make-rslave "$root/sys"
}

# What a newcomer's login shell has: no variable of this machine's session
# (its CA variables included) reaches the root.
in_root() {
  local root=$1
  shift
  chroot "$root" /usr/bin/env -i HOME=/root USER=root LOGNAME=root SHELL=/bin/bash TERM=dumb \
    LANG=C.UTF-8 PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    CMAKE_BUILD_PARALLEL_LEVEL="$jobs" CTEST_PARALLEL_LEVEL="$jobs" "$@"
}

# --- this machine's package sources and certificate store -------------------------

# The Debian mirror debootstrap fetches from: the first deb822 URI or
# one-line "deb" URI of this machine's sources that serves the suite.
debian_mirror() {
  local f uri
  for f in /etc/apt/sources.list.d/*.sources; do
    [[ -f $f ]] || continue
    uri=$(awk -v s="$suite" '
      /^URIs:/ {u=$2} /^Suites:/ {for (i=2;i<=NF;i++) if ($i==s) ok=1}
      /^[[:space:]]*$/ {if (ok && u) {print u; done=1; exit} u=""; ok=0}
      END {if (!done && ok && u) print u}' "$f")
    [[ -n $uri ]] && { echo "$uri"; return; }
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -f $f ]] || continue
    uri=$(awk -v s="$suite" '$1=="deb" {for (i=2;i<=NF;i++) if ($i ~ /^[a-z]+:\/\//) {if ($(i+1)==s) {print $i; exit}}}' "$f")
    [[ -n $uri ]] && { echo "$uri"; return; }
  done
  echo "http://deb.debian.org/debian"
}

copy_machine_sources() {
  local root=$1 f
  # Active sources only (a disabled file has another suffix), and apt's
  # fetch settings (proxy, validity checks) of this machine.
  rm -f "$root/etc/apt/sources.list"
  [[ -f /etc/apt/sources.list ]] && cp /etc/apt/sources.list "$root/etc/apt/"
  for f in /etc/apt/sources.list.d/*.sources /etc/apt/sources.list.d/*.list; do
    [[ -f $f ]] && cp "$f" "$root/etc/apt/sources.list.d/"
  done
  for f in /etc/apt/apt.conf /etc/apt/apt.conf.d/*; do
    [[ -f $f ]] && grep -qiE '^[[:space:]]*Acquire' "$f" && cp "$f" "$root${f}"
  done
  # Keys named by the sources (Signed-By) that the root lacks.
  for f in $(grep -hoE 'Signed-By: *[^ ]+|signed-by=[^] ]+' /etc/apt/sources.list /etc/apt/sources.list.d/*.sources \
    /etc/apt/sources.list.d/*.list 2>/dev/null | sed -E 's/^Signed-By: *|^signed-by=//'); do
    [[ -f $f && ! -e $root$f ]] && install -D -m 0644 "$f" "$root$f"
  done
  # The certificate store, with this machine's own authorities where
  # update-ca-certificates (ca-certificates, once installed) keeps them.
  mkdir -p "$root/etc/ssl/certs" "$root/usr/local/share/ca-certificates"
  cp -L /etc/ssl/certs/ca-certificates.crt "$root/etc/ssl/certs/ca-certificates.crt"
  cp -a /usr/local/share/ca-certificates/. "$root/usr/local/share/ca-certificates/" 2>/dev/null || true
  # npm's own pointer to that store, if this machine has one.
  for f in /etc/npmrc /usr/etc/npmrc; do
    [[ -f $f ]] && install -D -m 0644 "$f" "$root$f"
  done
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  cp /etc/hosts "$root/etc/hosts"
}

# --- the README ----------------------------------------------------------------

readme=$repo/README.md
# The indented command of the "Two commands" section that starts with $1.
readme_command() {
  awk -v want="$1" '/^## Two commands/ {s=1; next} /^## / {s=0}
    s && $0 ~ "^    " want {sub(/^    /, ""); print; exit}' "$readme"
}
# The NUMBERth indented block of "Posting an order" that starts with WORD.
readme_block() {
  awk -v want="$1" -v nth="$2" '/^## Posting an order/ {s=1; next} /^## / {s=0}
    !s {next}
    /^    [^ ]/ && !inb { if (substr($0, 5, length(want)) == want) { k++; if (k == nth) inb=1 } }
    inb && /^    / {sub(/^    /, ""); print; next}
    inb {exit}' "$readme"
}
order_cmd() { readme_block "curl -s -X POST" "$1" | awk '{print} /\x27$/ && NR>1 {exit}'; }
link_query() { readme_block "sqlite3" 1 | head -n1; }

port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
wait_port() {  # wait_port PORT SECONDS PID
  local i
  for ((i = 0; i < $2; i++)); do
    port_free "$1" || return 0
    kill -0 "$3" 2>/dev/null || return 1
    sleep 1
  done
  return 1
}

# --- the steps ---------------------------------------------------------------------

base=$work/base
newcomer=$work/newcomer
target=$work/target
commit=$(git -C "$repo" rev-parse --short HEAD)
echo "fresh-debian-check: $(git -C "$repo" log -1 --format='%h %s' | cut -c1-70)"
[[ -z $(git -C "$repo" status --porcelain --untracked-files=no) ]] ||
  echo "fresh-debian-check: the work tree has uncommitted changes; only HEAD ($commit) is checked"

bootstrap() {
  if ((reuse_base)) && [[ -x $base/bin/bash ]]; then
    note "kept from an earlier run"
    return 0
  fi
  command -v debootstrap >/dev/null || apt-get install -y debootstrap || return
  remove_root "$base" || return
  local mirror
  mirror=$(debian_mirror)
  debootstrap "$suite" "$base" "$mirror" || return
  note "$suite from $mirror, $(chroot "$base" dpkg-query -W | wc -l) packages"
}
step debootstrap bootstrap; needed

fresh_root() {  # fresh_root DIR: a copy of the base, with this machine's sources
  remove_root "$1" || return
  cp -a "$base" "$1" || return
  copy_machine_sources "$1" || return
  mount_root "$1" || return
  note "$(du -sh "$1" | cut -f1) in ${1#"$repo"/}"
}
step newcomer-root fresh_root "$newcomer"; needed

clone() {
  local branch
  branch=$(git -C "$repo" rev-parse --abbrev-ref HEAD)
  rm -rf "$work/origin.git"
  git clone --bare --quiet --no-local "$repo" "$work/origin.git" || return
  [[ $branch == HEAD ]] || git --git-dir="$work/origin.git" symbolic-ref HEAD "refs/heads/$branch" || return
  mkdir -p "$newcomer/srv" && cp -a "$work/origin.git" "$newcomer/srv/trelvo.git" || return
  # As the README says: git first, it is not on a fresh Debian.
  in_root "$newcomer" bash -c 'apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y git' || return
  in_root "$newcomer" bash -c 'cd /root && git clone /srv/trelvo.git trelvo && cd trelvo && git checkout -q '"$commit" || return
  note "HEAD $commit cloned into /root/trelvo, git $(in_root "$newcomer" git --version | awk '{print $3}')"
}
step clone clone; needed

packages_before=$(in_root "$newcomer" dpkg-query -W | wc -l)
run_port=8080
gateway_port=8099
run_args=()
port_free 8080 || { run_port=18080; run_args=(--port 18080); }
port_free 8099 || gateway_port=18099
run_cmd=$(readme_command "./scripts/run")
test_cmd=$(readme_command "./scripts/test")

run_pid=
run_start() {
  [[ -n $run_cmd ]] || { note "no run command in the README"; return 1; }
  [[ $run_port == 8080 && $gateway_port == 8099 ]] ||
    echo "ports 8080/8099 are busy on this machine: server on $run_port, stand-in on $gateway_port"
  # Its own session, as in a terminal: Ctrl-C reaches the whole group.
  in_root "$newcomer" env TRELVO_GATEWAY_PORT="$gateway_port" setsid bash -c \
    "cd /root/trelvo && exec $run_cmd ${run_args[*]}" >"$work/logs/run-command.out" 2>&1 &
  run_pid=$!
  if ! wait_port "$run_port" 3600 "$run_pid"; then
    tail -n 40 "$work/logs/run-command.out"
    note "the server did not start listening on $run_port"
    return 1
  fi
  cat "$work/logs/run-command.out"
  note "'$run_cmd' listening on $run_port: $(grep -c '^setup: ' "$work/logs/run-command.out") set-up lines, $(($(in_root "$newcomer" dpkg-query -W | wc -l) - packages_before)) packages added"
}
step run-command run_start

# post_orders ROOT PORT [CARD_QUERY]: the README's orders, checked, sent
# from ROOT (or from this machine for "-": a target has no curl of its own).
post_orders() {
  local root=$1 port=$2 query=${3:-} plain card answer link
  shell() { if [[ $root == - ]]; then bash -c "$1"; else in_root "$root" bash -c "$1"; fi; }
  plain=$(order_cmd 1 | sed "s|localhost:8080|localhost:$port|")
  card=$(order_cmd 2 | sed "s|localhost:8080|localhost:$port|")
  [[ -n $plain && -n $card ]] || { note "the README's orders were not found"; return 1; }
  answer=$(shell "$plain")
  echo "order 1: $answer"
  grep -qF '"status":"1","mensagem":"Sucesso!"' <<<"$answer" || { note "order 1 answered: $answer"; return 1; }
  answer=$(shell "$card")
  echo "card order: $answer"
  grep -qF '"mensagem":"Sucesso!"' <<<"$answer" || { note "the card order answered: $answer"; return 1; }
  [[ -n $query ]] || { note "order 1 and the card order: Sucesso!"; return 0; }
  link=$(shell "$query")
  echo "link: $link"
  [[ $link =~ ^http://127\.0\.0\.1:$gateway_port/pay/[^[:space:]]+$ ]] ||
    { note "the card order's link is '$link'"; return 1; }
  note "Sucesso! twice; card link $link"
}
run_orders() {
  [[ -n $run_pid ]] && kill -0 "$run_pid" 2>/dev/null || { note "the run command is not running"; return 1; }
  post_orders "$newcomer" "$run_port" "cd /root/trelvo && $(link_query)"
}
step run-orders run_orders

run_stop() {
  [[ -n $run_pid ]] || { note "nothing to stop"; return 1; }
  local i rc=0 left p pgid=
  for p in $(procs_in "$newcomer"); do
    if grep -qF scripts/run.sh "/proc/$p/cmdline" 2>/dev/null; then pgid=$(ps -o pgid= -p "$p" | tr -d ' '); break; fi
  done
  [[ -n $pgid ]] || { note "no scripts/run.sh process found"; return 1; }
  # Ctrl-C: SIGINT to the terminal's process group.
  kill -INT -- "-$pgid" || return
  for ((i = 0; i < 60; i++)); do kill -0 "$run_pid" 2>/dev/null || break; sleep 1; done
  wait "$run_pid" || rc=$?
  tail -n 5 "$work/logs/run-command.out"
  left=$(procs_in "$newcomer" | xargs -r ps -o pid=,args= -p || true)
  if [[ -n $left ]]; then
    echo "left running: $left"
    note "still running after Ctrl-C: $(echo "$left" | awk '{print $2}' | xargs)"
    return 1
  fi
  port_free "$run_port" && port_free "$gateway_port" || { note "a port is still taken"; return 1; }
  ((rc == 0 || rc == 130)) || { note "the run command exited $rc"; return 1; }
  note "Ctrl-C: exit $rc, no process left, ports $run_port and $gateway_port free"
}
step run-stop run_stop

# What the run command must not have brought: test tools, a browser, Qt,
# npm packages, test or benchmark programs.
run_lean() {
  local bad=() p
  for p in chromium nodejs npm qt6-base-dev libqt6core6 nginx-light wrk xvfb imagemagick libgtest-dev libbenchmark-dev; do
    in_root "$newcomer" dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" && bad+=("$p")
  done
  [[ -d $newcomer/root/trelvo/tests/browser/node_modules ]] && bad+=("tests/browser/node_modules")
  for p in "$newcomer"/root/trelvo/build/release/bin/{test_,bench_,TrelvoCRM}*; do
    [[ -e $p ]] && bad+=("${p##*/}")
  done
  echo "packages: $(in_root "$newcomer" dpkg-query -W | wc -l); root: $(du -sh --one-file-system "$newcomer" | cut -f1)"
  if ((${#bad[@]})); then note "the run command brought: ${bad[*]}"; return 1; fi
  local warnings
  warnings=$(grep -c 'warning:' "$work/logs/run-command.out" || true)
  ((warnings == 0)) || { note "its clean release build printed $warnings warnings"; return 1; }
  note "no browser, Qt, nginx/wrk, npm, test or bench program, no warning; $(in_root "$newcomer" dpkg-query -W | wc -l) packages, $(du -sh --one-file-system "$newcomer" | cut -f1)"
}
step run-lean run_lean

run_tests() {
  [[ -n $test_cmd ]] || { note "no test command in the README"; return 1; }
  local rc=0 log warnings
  log=$work/logs/$(printf %02d "$n")-test-command.log
  in_root "$newcomer" bash -c "cd /root/trelvo && $test_cmd" || rc=$?
  warnings=$(grep -c 'warning:' "$log" || true)
  note "'$test_cmd': $(grep -hE 'tests passed|tests failed' "$log" | tail -n1); $warnings build warnings"
  ((warnings == 0)) || rc=1
  return "$rc"
}
step test-command run_tests

debs=()
package() {
  in_root "$newcomer" bash -c 'cd /root/trelvo && ./scripts/package.sh' || return
  local f
  for f in "$newcomer"/root/trelvo/build/release/package/*.deb; do debs+=("$f"); done
  ((${#debs[@]} == 2)) || { note "expected two packages, found ${#debs[@]}"; return 1; }
  note "$(for f in "${debs[@]}"; do printf '%s ' "${f##*/}"; done)"
}
step package package; needed

step target-root fresh_root "$target"; needed

install_debs() {
  local f names=()
  for f in "${debs[@]}"; do cp "$f" "$target/root/" || return; names+=("./${f##*/}"); done
  in_root "$target" bash -c "apt-get update && cd /root && DEBIAN_FRONTEND=noninteractive apt-get install -y ${names[*]}" || return
  in_root "$target" bash -c 'command -v trelvo-server erp-sandbox gateway-sandbox trelvo-checkout && id trelvo-server' || return
  note "apt install ${names[*]}: $(in_root "$target" dpkg-query -W | wc -l) packages"
}
step apt-install install_debs; needed

# As the README's "Install as a service" goes, without systemd running.
install_erp() {
  in_root "$target" bash -c "
    set -e
    erp-sandbox init /var/lib/trelvo-server/erp.db --password 'S3cret' --gateway-url http://127.0.0.1:$gateway_port
    chown trelvo-server: /var/lib/trelvo-server/erp.db*
    echo 'TRELVO_DB_PASSWORD=S3cret' >> /etc/trelvo-server/environment" || return
  note "erp-sandbox init /var/lib/trelvo-server/erp.db"
}
step erp-sandbox-init install_erp

gateway_pid=
start_gateway() {
  # The unit's program, as a user of no rights (the unit's is dynamic).
  local exec
  exec=$(sed -n '/^ExecStart=/,/[^\\]$/p' "$target/usr/lib/systemd/system/trelvo-gateway-sandbox.service" |
    sed 's/^ExecStart=//; s/\\$//' | tr '\n' ' ' |
    sed "s/--port 8099/--port $gateway_port/; s/127\.0\.0\.1:8080/127.0.0.1:$run_port/g" | tr -s ' ' | sed 's/ $//')
  in_root "$target" setsid runuser -u nobody -- $exec >"$work/logs/gateway-sandbox.out" 2>&1 &
  gateway_pid=$!
  wait_port "$gateway_port" 30 "$gateway_pid" || { cat "$work/logs/gateway-sandbox.out"; note "the stand-in did not listen"; return 1; }
  note "$exec as nobody"
}
step stand-in start_gateway

check_as_service() {
  in_root "$target" bash -c 'cd /etc/trelvo-server && set -a && . ./environment && runuser -u trelvo-server -- trelvo-server --check' >"$work/check.out" || { cat "$work/check.out"; return 1; }
  cat "$work/check.out"
  note "trelvo-server --check as trelvo-server: exit 0, $(grep -c '^ok ' "$work/check.out") checks ok"
}
step check check_as_service

# The unit's user, folder and environment, read from the installed unit.
server_pid=
unit=$target/usr/lib/systemd/system/trelvo-server.service
unit_key() { sed -n "s/^$1=//p" "$unit"; }
start_service_by_hand() {
  local user dir envfile exec envs=()
  user=$(unit_key User)
  dir=$(unit_key WorkingDirectory)
  envfile=$(unit_key EnvironmentFile | sed 's/^-//')
  mapfile -t envs < <(unit_key Environment)
  exec=$(unit_key ExecStart)
  echo "User=$user WorkingDirectory=$dir EnvironmentFile=$envfile Environment=${envs[*]} ExecStart=$exec"
  local port_line=
  [[ $run_port == 8080 ]] || port_line="TRELVO_PORT=$run_port"
  in_root "$target" setsid bash -c "
    set -e
    cd '$dir'
    set -a
    $(printf '%s\n' "${envs[@]}")
    . '$envfile'
    $port_line
    set +a
    exec runuser -u '$user' -- $exec" >"$work/logs/service.out" 2>&1 &
  server_pid=$!
  wait_port "$run_port" 60 "$server_pid" || { cat "$work/logs/service.out"; note "the server did not listen"; return 1; }
  post_orders - "$run_port" || return
  note "as $user in $dir on $run_port: the order and the card order Sucesso!"
}
step installed-order start_service_by_hand

stop_installed() {
  local rc=0 i p
  [[ -n $server_pid ]] || { note "no server to stop"; return 1; }
  for p in $(procs_in "$target"); do
    [[ $(cat "/proc/$p/comm" 2>/dev/null) == trelvo-server ]] && kill -TERM "$p"
  done
  for ((i = 0; i < 30; i++)); do kill -0 "$server_pid" 2>/dev/null || break; sleep 1; done
  wait "$server_pid" || rc=$?
  kill -TERM "$gateway_pid" 2>/dev/null || true
  wait "$gateway_pid" 2>/dev/null || true
  tail -n 3 "$work/logs/service.out"
  ((rc == 0)) || { note "the installed server exited $rc on SIGTERM"; return 1; }
  note "SIGTERM: exit 0"
}
step installed-stop stop_installed

verdict
((${#failed[@]} == 0))
