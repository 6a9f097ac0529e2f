#!/usr/bin/env bash
# Short libFuzzer runs of the parsers of what the program reads off the
# network (clang, ASan + UBSan): IDN scan replies, service maps and
# acknowledges with the name cleaner, and Ether Dream broadcasts, responses
# and statuses.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"

"$root/scripts/setup.sh"
dir="$("$root/scripts/build.sh" fuzz fuzz_idnpackets fuzz_etherdreamprotocol)"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/idnpackets" "$work/etherdream"
cp "$root"/tests/output/fuzz-seeds/idnpackets/* "$work/idnpackets"/
cp "$root"/tests/output/fuzz-seeds/etherdream/* "$work/etherdream"/
cd "$work"
# A small quarantine, short allocation stacks and freed memory given back:
# with ASan's defaults the process grows past libFuzzer's RSS limit in a long
# run although the live heap stays small.
asan_options="detect_leaks=1:abort_on_error=1:quarantine_size_mb=16:malloc_context_size=5"
asan_options+=":allocator_release_to_os_interval_ms=1000"
export ASAN_OPTIONS="$asan_options"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
"$dir/fuzz/fuzz_idnpackets" -max_total_time=30 -max_len=2048 -rss_limit_mb=2048 -print_final_stats=1 \
    "$work/idnpackets"
"$dir/fuzz/fuzz_etherdreamprotocol" -max_total_time=30 -max_len=256 -rss_limit_mb=2048 -print_final_stats=1 \
    "$work/etherdream"
