#!/usr/bin/env bash
# scripts/measure-preview.sh [--window] [SECONDS] - the figures of the program
# (build/bin/rallyxon) showing its board against laser-preview: the preview's
# statistics over the run, and the processor time of both processes over
# SECONDS (default 10) after a warm-up of 3 s, from /proc. What is measured is
# the board, not a rally: nobody presses Start, so the ball waits to be served.
#
# The program runs on a virtual X server, in a fresh working directory whose
# .pong puts both sides on game controllers (keys on the operator controls
# would be taken as a player's while a side plays by keyboard). It finds the
# SDK stand-in beside itself. An operator clicks "Show pong" and "Enable Laser
# Output"; the buttons are found by their idle colour in a picture of the
# window. The preview is headless, or with --window shows its window too.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
window=""
if [ "${1:-}" = "--window" ]; then
    window=1
    shift
fi
seconds="${1:-10}"

if [ -z "${MEASURE_INSIDE_XVFB:-}" ]; then
    "$root/scripts/setup.sh"
    dir="$("$root/scripts/build.sh" normal rallyxon BEYONDIOx64 laser-preview)"
    export MEASURE_INSIDE_XVFB="$dir"
    exec xvfb-run -a -s "-screen 0 1800x720x24" "$0" ${window:+--window} "$seconds"
fi
dir="$MEASURE_INSIDE_XVFB"

runtime="$(mktemp -d)"
work="$(mktemp -d)"
stats="$(mktemp)"
trap 'kill $(jobs -p) 2>/dev/null || true; wait || true; rm -rf "$runtime" "$work" "$stats"' EXIT
export XDG_RUNTIME_DIR="$runtime"

# shellcheck source=scripts/operator-clicks.sh
. "$root/scripts/operator-clicks.sh"

fail() {
    echo "measure-preview: $*" >&2
    exit 1
}

if [ -n "$window" ]; then
    "$dir/bin/laser-preview" --stats -geometry 860x720+940+0 > "$stats" 2>/dev/null &
else
    QT_QPA_PLATFORM=offscreen "$dir/bin/laser-preview" --headless --stats > "$stats" 2>/dev/null &
fi
preview=$!
for _ in $(seq 50); do
    "$dir/bin/laser-preview" --running && break
    sleep 0.1
done
"$dir/bin/laser-preview" --running || fail "laser-preview did not start"

printf '[General]\nControlModeLeft=XBOX\nControlModeRight=XBOX\n' > "$work/.pong"
(cd "$work" && exec "$dir/bin/rallyxon" -geometry +0+0) > /dev/null 2>&1 &
game=$!
wid="$(operator_window)" || fail "the operator window did not appear"
show_game_with_output "$wid" "$work"
sleep 3
p0=$(ticks "$preview"); g0=$(ticks "$game"); t0=$(date +%s.%N)
sleep "$seconds"
p1=$(ticks "$preview"); g1=$(ticks "$game"); t1=$(date +%s.%N)
hz=$(getconf CLK_TCK)
kill -TERM "$game"; wait "$game" || true
kill -TERM "$preview"; wait "$preview" || true

# The program disables output as it ends, so the preview saw it switch.
awk -F': ' '$1 == "output switches" && $2 > 0 { on = 1 } END { exit !on }' "$stats" ||
    fail "laser-preview never saw output enabled: $(tr '\n' ';' < "$stats")"
awk -F': ' '$1 == "points per drawn frame" && $2 > 0 { lit = 1 } END { exit !lit }' "$stats" ||
    fail "laser-preview received no lit frames: $(tr '\n' ';' < "$stats")"

awk -v p="$((p1 - p0))" -v g="$((g1 - g0))" -v hz="$hz" -v t0="$t0" -v t1="$t1" 'BEGIN {
    t = t1 - t0
    printf "processor time over %.1f s: laser-preview %.1f %%, rallyxon %.1f %%, together %.1f %% of one core\n",
        t, 100 * p / hz / t, 100 * g / hz / t, 100 * (p + g) / hz / t }'
cat "$stats"
