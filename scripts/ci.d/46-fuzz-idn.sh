#!/usr/bin/env bash
# A short libFuzzer run of the IDN receiver's core (clang, ASan + UBSan).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"

"$root/scripts/setup.sh"
dir="$("$root/scripts/build.sh" fuzz fuzz_idnreceivercore)"

corpus="$(mktemp -d)"
trap 'rm -rf "$corpus"' EXIT
cp "$root"/tests/idnreceiver/fuzz-seeds/* "$corpus"/
cd "$corpus"
# A small quarantine, short allocation stacks and freed memory given back:
# with ASan's defaults the process grows past libFuzzer's RSS limit in a long
# run although the live heap stays small.
asan_options="detect_leaks=1:abort_on_error=1:quarantine_size_mb=16:malloc_context_size=5"
asan_options+=":allocator_release_to_os_interval_ms=1000"
ASAN_OPTIONS="$asan_options" \
    UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    "$dir/fuzz/fuzz_idnreceivercore" -max_total_time=30 -runs=5000000 -max_len=16384 -rss_limit_mb=2048 \
    -print_final_stats=1 \
    "$corpus"
