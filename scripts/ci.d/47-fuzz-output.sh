#!/usr/bin/env bash
# A short libFuzzer run of the projector path and the picture stream (clang,
# ASan + UBSan): random settings, point rates and frames.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"

"$root/scripts/setup.sh"
dir="$("$root/scripts/build.sh" fuzz fuzz_projectorpath)"

corpus="$(mktemp -d)"
trap 'rm -rf "$corpus"' EXIT
cd "$corpus"
ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    "$dir/fuzz/fuzz_projectorpath" -max_total_time=30 -max_len=65536 -print_final_stats=1 "$corpus"
