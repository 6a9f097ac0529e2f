#!/usr/bin/env bash
# Short libFuzzer runs of the players' controls (clang, ASan + UBSan): random
# input into a running main window, and random bytes as its settings file.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"

"$root/scripts/setup.sh"
dir="$("$root/scripts/build.sh" fuzz)"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/controls" "$work/settings"
cp "$root"/tests/controls/fuzz-seeds/* "$work/settings"/

export QT_QPA_PLATFORM=offscreen
export LD_LIBRARY_PATH="$dir/tests/sdkdouble/full"
# A small quarantine, short allocation stacks and freed memory given back:
# with ASan's defaults the process grows past libFuzzer's RSS limit in a long
# run although the live heap stays small.
asan_options="detect_leaks=1:abort_on_error=1:quarantine_size_mb=16:malloc_context_size=5"
asan_options+=":allocator_release_to_os_interval_ms=1000"
export ASAN_OPTIONS="$asan_options"
export LSAN_OPTIONS="suppressions=$root/tests/controls/fuzz-lsan.supp"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

cd "$work"
run() {
    local name="$1"
    shift
    local status=0
    "$dir/fuzz/$name" "$@" >"$work/$name.log" 2>&1 || status=$?
    if [ "$status" -ne 0 ]; then
        cat "$work/$name.log"
        echo "$name failed ($status)" >&2
        exit "$status"
    fi
    grep -v '^#[0-9]' "$work/$name.log" | tail -12 || true
}
run fuzz_controls -max_total_time=20 -max_len=256 -len_control=0 -rss_limit_mb=2048 -print_final_stats=1 \
    "$work/controls"
# Inputs up to 128 KB on a 1 MB stack (Windows' default): a value nested
# deep enough to exhaust it fits, as the seed nested.ini shows.
(
    ulimit -s 1024
    run fuzz_settingsfile -max_total_time=20 -max_len=131072 -len_control=0 \
        -dict="$root/tests/controls/fuzz-settings.dict" -rss_limit_mb=2048 -print_final_stats=1 "$work/settings"
)
