#!/usr/bin/env bash
# Sets up the machine for the tests (scripts/setup.sh: everything), builds
# with ASan and UBSan, and runs every test. CMAKE_BUILD_PARALLEL_LEVEL and
# CTEST_PARALLEL_LEVEL bound the jobs (default: one per core).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh all
scripts/build.sh debug
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --preset debug -j "${CTEST_PARALLEL_LEVEL:-$(nproc)}" "$@"
