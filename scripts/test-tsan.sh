#!/usr/bin/env bash
# Builds with ThreadSanitizer and runs every test but the window's (Qt's own
# libraries are not instrumented, so its thread pool reads as racy).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh tsan
export TSAN_OPTIONS=second_deadlock_stack=1:halt_on_error=0
ctest --preset tsan -j "$(nproc)" -E '^gui\.' "$@"
