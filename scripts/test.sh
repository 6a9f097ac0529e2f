#!/usr/bin/env bash
# scripts/test.sh [normal|asan|tsan|windows] [ctest args...] - sets up, builds
# and runs the whole test suite with CTest. windows cross-builds with MinGW and
# runs every test of the Windows build under Wine, in a fresh Wine prefix on an
# Xvfb display of its own.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
flavour="${1:-normal}"
shift || true

if [ "$flavour" = "windows" ]; then
    "$root/scripts/setup.sh" windows
    dir="$("$root/scripts/build.sh" windows)"
    # Wine makes every socket in wineserver, not in the test: the whole run
    # (wineserver, the display, the servers the tests start) goes into one
    # network namespace of its own, loopback only.
    if [ -z "${RALLYXON_OWN_NETWORK:-}" ]; then
        exec "$root/tests/common/in-own-network.sh" "$0" windows "$@"
    fi
    qt="$("$root/scripts/setup.sh" --print-windows-qt)"
    # shellcheck source=scripts/wine/env.sh
    . "$root/scripts/wine/env.sh"
    trap wine_env_stop EXIT
    wine_env_start
    ctest --test-dir "$dir" --output-on-failure --parallel "$(nproc)" "$@"
    exit
fi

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
ctest "${ctest_args[@]}" "$@"
