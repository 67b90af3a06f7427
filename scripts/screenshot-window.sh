#!/usr/bin/env bash
# Starts the control window TrelvoCRM on a virtual X display, waits for it,
# saves a screenshot of it as PNG and stops the program.
#   scripts/screenshot-window.sh [OUT.png]        (default build/window.png)
# TRELVO_BIN names the folder holding TrelvoCRM; otherwise the first of
# build/release/bin, build/debug/bin, build-*/bin that has it.
set -euo pipefail
cd "$(dirname "$0")/.."

out=${1:-build/window.png}
bin=${TRELVO_BIN:-}
if [[ -z $bin ]]; then
  for d in build/release/bin build/debug/bin build-*/bin; do
    if [[ -x $d/TrelvoCRM ]]; then bin=$d; break; fi
  done
fi
if [[ -z $bin || ! -x $bin/TrelvoCRM ]]; then
  echo "TrelvoCRM not found; build it first (scripts/build.sh) or set TRELVO_BIN" >&2
  exit 1
fi
for tool in xvfb-run import; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done

mkdir -p "$(dirname "$out")"
export SHOT_OUT=$(realpath "$out")
export SHOT_PROGRAM=$(realpath "$bin/TrelvoCRM")
export SHOT_CAPTION="DRAVONA Recursos Server Trelvo CRM"
workdir=$(mktemp -d)
trap 'rm -rf "$workdir"' EXIT
export SHOT_WORKDIR=$workdir

# Everything below runs inside the virtual display.
xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  set -euo pipefail
  cd "$SHOT_WORKDIR"
  QT_QPA_PLATFORM=xcb "$SHOT_PROGRAM" >program.log 2>&1 &
  pid=$!
  trap "kill $pid 2>/dev/null; wait $pid 2>/dev/null || true" EXIT

  # The window is up once the X server knows a window with its caption;
  # without xwininfo, give it a few seconds and take the whole screen.
  if ! command -v xwininfo >/dev/null; then
    sleep 4
    import -window root "$SHOT_OUT"
    exit 0
  fi
  window=
  for _ in $(seq 1 150); do
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "TrelvoCRM ended before its window showed:" >&2
      cat program.log >&2
      exit 1
    fi
    window=$(xwininfo -root -tree 2>/dev/null | grep -F "\"$SHOT_CAPTION\"" | head -n1 | awk "{print \$1}" || true)
    [[ -n $window ]] && break
    sleep 0.2
  done
  if [[ -z $window ]]; then
    echo "the window did not show within 30 s" >&2
    exit 1
  fi
  sleep 1  # let it paint
  import -window "$window" "$SHOT_OUT"
'
echo "saved $out"
