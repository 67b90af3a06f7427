#!/usr/bin/env bash
# Runs clang-tidy (the checks of .clang-tidy) on every C++ file of the
# tree: the libraries, the programs, the window, the benchmarks, the fuzz
# targets and the tests (in the batches the build compiles them in), with
# the headers they include. Its compile commands are those of the debug
# preset with the benchmarks and the fuzz targets on, configured in
# build/tidy, which is never built. Fails on any finding.
#   scripts/tidy.sh [REGEX]   only the files whose path matches REGEX
# CLANG_TIDY_JOBS bounds the parallel runs (default: one per core).
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/tidy
cmake --preset debug -B "$build" -G Ninja -DTRELVO_BUILD_BENCH=ON -DTRELVO_FUZZ=ON >/dev/null
# The window's files include what moc generates; moc runs without a build.
autogen=$(ninja -C "$build" -t targets all | sed -n 's/^\([a-z_]*_autogen\): phony$/\1/p')
if [[ -n $autogen ]]; then
  # shellcheck disable=SC2086 # one word per target
  cmake --build "$build" --target $autogen >/dev/null
fi
tidy=$(command -v clang-tidy-14 || command -v clang-tidy || true)
runner=$(command -v run-clang-tidy-14 || command -v run-clang-tidy || true)
if [[ -z $tidy || -z $runner ]]; then
  echo "tidy: clang-tidy is not installed (scripts/setup.sh installs it)" >&2
  exit 1
fi
# Our sources and the test batches; not Qt's generated meta-object files.
files=${1:-"^$(pwd)/(src|sandbox|gui|bench|fuzz|tests|$build/tests/CMakeFiles)/"}
log=$build/tidy.log
start=$SECONDS
status=0
"$runner" -clang-tidy-binary "$tidy" -p "$build" -j "${CLANG_TIDY_JOBS:-$(nproc)}" -quiet \
  "$files" >"$log" 2>&1 || status=$?
# The runner colours clang-tidy's output whatever it writes to.
sed -i 's/\x1b\[[0-9;]*m//g' "$log"
if ((status != 0)); then
  # The findings and the lines under them, not each file's command line.
  grep -E '^[^ ]+:[0-9]+:[0-9]+: (error|warning):' -A3 "$log" | grep -v '^--$' || tail -n 20 "$log"
  echo "tidy: findings above (all of the output: $log)" >&2
  exit 1
fi
echo "tidy: no findings in $(grep -c '^/.*clang-tidy' "$log" || true) files ($((SECONDS - start)) s)"
