#!/usr/bin/env bash
# scripts/test.sh [normal|asan|tsan] - sets up, builds and runs the whole test
# suite with CTest.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
flavour="${1:-normal}"

"$root/scripts/setup.sh"
dir="$("$root/scripts/build.sh" "$flavour")"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1 second_deadlock_stack=1 suppressions=$root/tests/tsan.supp}"

ctest_args=(--test-dir "$dir" --output-on-failure --parallel "$(nproc)")
if [ "$flavour" = "tsan" ]; then
    # Under ThreadSanitizer only the tests written for it run: Qt itself is not instrumented.
    ctest_args+=(-L tsan)
fi
ctest "${ctest_args[@]}"
