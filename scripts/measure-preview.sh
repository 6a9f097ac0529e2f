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
wid="$(timeout 20 xdotool search --sync --onlyvisible --name "Rallyxon - by Kestrivo" | head -n 1)" ||
    fail "the operator window did not appear"

# A picture of the window, and the colour of its pixel at x y.
shot() { import -window "$wid" "$work/shot.miff"; }
colour() { convert "$work/shot.miff" -crop "1x1+$1+$2" -depth 8 txt:- | grep -o '#[0-9A-F]\{6\}' | head -n 1; }
idle="#7799FF"
active="#FFAA88"

# Both toggles start idle, one above the other: the box around the idle
# colour holds them, and a column near its left edge (clear of the centred
# labels) crosses each once; the middle of each crossing is clicked.
w=0
h=0
for _ in $(seq 40); do
    shot
    box="$(convert "$work/shot.miff" -fill black +opaque "$idle" -format '%@' info: 2>/dev/null)"
    read -r w h x y <<< "${box//[x+]/ }"
    [ "$w" -gt 20 ] && [ "$h" -gt 20 ] && break
    sleep 0.5
done
{ [ "$w" -gt 20 ] && [ "$h" -gt 20 ]; } || fail "the operator window shows no idle toggles"
read -r enable_y show_y <<< "$(convert "$work/shot.miff" -crop "1x$h+$((x + 4))+$y" -depth 8 txt:- |
    awk -v colour="$idle" -v top="$y" -F'[,:]' 'NR > 1 {
        on = index($0, colour) > 0
        if (on && !was) { n++; from[n] = $2 }
        if (on) to[n] = $2
        was = on
    }
    END { if (n == 2) print top + int((from[1] + to[1]) / 2), top + int((from[2] + to[2]) / 2) }')"
[ -n "${show_y:-}" ] || fail "the two toggles were not found in the operator window"
button_x=$((x + w / 2))

# A toggle answers once the program is connected; until then a click is lost
# and the button stays idle, so each is clicked until it turns active.
for target in "$enable_y" "$show_y"; do
    for _ in $(seq 40); do
        shot
        [ "$(colour $((x + 4)) "$target")" = "$active" ] && break
        # The pointer leaves, so that no button is drawn in its hover colour.
        [ "$(colour $((x + 4)) "$target")" = "$idle" ] &&
            xdotool mousemove --window "$wid" "$button_x" "$target" click 1 mousemove 1799 719
        sleep 0.5
    done
    shot
    [ "$(colour $((x + 4)) "$target")" = "$active" ] ||
        fail "the game could not be shown with output enabled (a toggle at y $target stayed off)"
done

ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
sleep 3
p0=$(ticks "$preview"); g0=$(ticks "$game"); t0=$(date +%s.%N)
sleep "$seconds"
p1=$(ticks "$preview"); g1=$(ticks "$game"); t1=$(date +%s.%N)
hz=$(getconf CLK_TCK)
kill -TERM "$game"; wait "$game" || true
kill -TERM "$preview"; wait "$preview" || true

grep -qx "output: enabled" "$stats" || fail "laser-preview saw output disabled: $(tr '\n' ';' < "$stats")"
awk -F': ' '$1 == "points per drawn frame" && $2 > 0 { lit = 1 } END { exit !lit }' "$stats" ||
    fail "laser-preview received no lit frames: $(tr '\n' ';' < "$stats")"

awk -v p="$((p1 - p0))" -v g="$((g1 - g0))" -v hz="$hz" -v t0="$t0" -v t1="$t1" 'BEGIN {
    t = t1 - t0
    printf "processor time over %.1f s: laser-preview %.1f %%, rallyxon %.1f %%, together %.1f %% of one core\n",
        t, 100 * p / hz / t, 100 * g / hz / t, 100 * (p + g) / hz / t }'
cat "$stats"
