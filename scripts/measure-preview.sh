#!/usr/bin/env bash
# scripts/measure-preview.sh [--window] [SECONDS] - the figures of a game shown
# and played (tests/bin/operated-rallyxon --play) against laser-preview,
# headless or, with --window, with its window on a virtual X server: the
# preview's statistics over the run, and the processor time of both
# processes over SECONDS (default 10) after a warm-up of 3 s, from /proc.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
window=""
if [ "${1:-}" = "--window" ]; then
    window=1
    shift
fi
seconds="${1:-10}"

if [ -n "$window" ] && [ -z "${MEASURE_INSIDE_XVFB:-}" ]; then
    "$root/scripts/setup.sh"
    dir="$("$root/scripts/build.sh" normal)"
    export MEASURE_INSIDE_XVFB="$dir"
    exec xvfb-run -a -s "-screen 0 1800x720x24" "$0" --window "$seconds"
fi
dir="${MEASURE_INSIDE_XVFB:-}"
if [ -z "$dir" ]; then
    "$root/scripts/setup.sh"
    dir="$("$root/scripts/build.sh" normal)"
fi

runtime="$(mktemp -d)"
work="$(mktemp -d)"
stats="$(mktemp)"
trap 'kill $(jobs -p) 2>/dev/null || true; wait || true; rm -rf "$runtime" "$work" "$stats"' EXIT
export XDG_RUNTIME_DIR="$runtime"

if [ -n "$window" ]; then
    "$dir/bin/laser-preview" --stats > "$stats" 2>/dev/null &
else
    QT_QPA_PLATFORM=offscreen "$dir/bin/laser-preview" --headless --stats > "$stats" 2>/dev/null &
fi
preview=$!
for _ in $(seq 50); do
    "$dir/bin/laser-preview" --running && break
    sleep 0.1
done
(cd "$work" && QT_QPA_PLATFORM=offscreen LD_LIBRARY_PATH="$dir/bin" \
    exec "$dir/tests/bin/operated-rallyxon" --play) > /dev/null 2>&1 &
game=$!

ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
sleep 3
p0=$(ticks "$preview"); g0=$(ticks "$game"); t0=$(date +%s.%N)
sleep "$seconds"
p1=$(ticks "$preview"); g1=$(ticks "$game"); t1=$(date +%s.%N)
hz=$(getconf CLK_TCK)
kill -TERM "$game"; wait "$game" || true
kill -TERM "$preview"; wait "$preview" || true

awk -v p="$((p1 - p0))" -v g="$((g1 - g0))" -v hz="$hz" -v t0="$t0" -v t1="$t1" 'BEGIN {
    t = t1 - t0
    printf "processor time over %.1f s: laser-preview %.1f %%, game %.1f %%, together %.1f %% of one core\n",
        t, 100 * p / hz / t, 100 * g / hz / t, 100 * (p + g) / hz / t }'
cat "$stats"
