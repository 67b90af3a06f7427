#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (build/fuzz, -DTRELVO_FUZZ=ON) and
# runs each for a given time, then reports executions and crashes per target.
#   bench/fuzz.sh [SECONDS] [TARGET...]     (default 60 s, every fuzz_* target)
# Corpora grow in build/fuzz/corpus/<target> (seeded from fuzz/corpus/<target>);
# crash inputs land in build/fuzz/crashes/<target>/. Exit status 1 when any
# target crashed.
set -euo pipefail
cd "$(dirname "$0")/.."

command -v clang++ >/dev/null || { echo "clang++ is missing (apt-get install clang)" >&2; exit 2; }
seconds=${1:-60}
shift || true
build=build/fuzz
jobs=${FUZZ_BUILD_JOBS:-2}

# -O1 with line tables, asserts on: quick to build, fast enough to fuzz, and
# stack traces that name the line.
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only" "${launcher[@]}" \
  -DTRELVO_FUZZ=ON -DTRELVO_BUILD_TESTS=OFF -DTRELVO_BUILD_GUI=OFF -DTRELVO_BUILD_BENCH=OFF \
  >/dev/null
targets=("$@")
if ((${#targets[@]} == 0)); then
  mapfile -t targets < <(cmake --build "$build" --target help | sed -n 's/^\(fuzz_[a-z0-9_]*\):.*/\1/p' | sort)
fi
cmake --build "$build" --target "${targets[@]}" -j "$jobs"

# Log documents and temporary databases of the targets stay in the build tree.
export TMPDIR=$PWD/$build/tmp
mkdir -p "$TMPDIR"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

printf '%-24s %12s %10s %8s %8s\n' target executions exec/s crashes seconds
failed=0
for t in "${targets[@]}"; do
  corpus=$build/corpus/$t
  crashes=$build/crashes/$t
  mkdir -p "$corpus" "$crashes"
  seeds=()
  [[ -d fuzz/corpus/$t ]] && seeds=("fuzz/corpus/$t")
  dict=()
  [[ -f fuzz/$t.dict ]] && dict=("-dict=fuzz/$t.dict")
  log=$build/$t.log
  before=$(find "$crashes" -type f | wc -l)
  status=0
  "$build/bin/$t" "$corpus" "${seeds[@]}" "${dict[@]}" -max_total_time="$seconds" \
    -artifact_prefix="$crashes/" -print_final_stats=1 >"$log" 2>&1 || status=$?
  after=$(find "$crashes" -type f | wc -l)
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n1)
  found=$((after - before))
  if ((status != 0 && found == 0)); then found=1; fi  # died without an artifact
  ((found > 0)) && failed=1
  printf '%-24s %12s %10s %8s %8s\n' "$t" "${runs:-?}" "${rate:-?}" "$found" "$seconds"
  ((found > 0)) && echo "  see $log and $crashes/"
done
exit "$failed"
