#!/usr/bin/env bash
# scripts/measure-etherdream.sh [--busy N] [--rate R] [--device-realtime]
#   [--reply-delay MS] [--jitter MS] [--estop-at SEC[:SEC]] [SECONDS] - the figures
# of the program (build/bin/rallyxon) streaming to an emulated Ether Dream
# (tools/etherdream-emulator) for SECONDS (default 60) after a warm-up of
# 3 s, with the DAC rebooted once half-way: underflows, the largest fullness
# in ms, the time from the reboot to points playing again (the operator
# enables output again as soon as the program lets him), lit points after
# the operator disabled output, and the processor time of the program, of its
# "Laser out" thread and of the emulator. --busy N keeps N busy processes per
# core running for the whole run; --rate R sets "PointRate" (default 30000).
#
# The program runs on a virtual X server in a fresh working directory whose
# .pong chooses ETHERDREAM at the emulator's address, from a copy with no SDK
# library beside it; an operator clicks "Enable Laser Output" and "Show pong",
# and at the end "Disable Laser Output". Nobody presses Start, so the board is
# what streams.
# --device-realtime runs the receiving device (here on the same machine) at a
# real-time priority, as a projector has processors of its own, so that a run
# under load measures the program and not a starved receiver.
# --reply-delay MS and --jitter MS put the emulator behind a slow link: each
# answer comes MS ms (give or take the jitter) after its command was sent.
# --estop-at SEC[:SEC] holds the emulator's stop input from SEC seconds after
# its start (released at the second SEC): the program must go dark, send no
# clear, and light nothing until the operator enables output again.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=scripts/operator-clicks.sh
. "$root/scripts/operator-clicks.sh"
measure_targets=(rallyxon etherdream-emulator)
# Taken out here and kept in the environment: the shared options do not know it.
args=()
while [ $# -gt 0 ]; do
    if [ "$1" = --estop-at ] && [ $# -gt 1 ]; then
        export MEASURE_ED_ESTOP_AT="$2"
        shift 2
    else
        args+=("$1")
        shift
    fi
done
measure_start ${args[@]+"${args[@]}"}
estop=()
if [ -n "${MEASURE_ED_ESTOP_AT:-}" ]; then
    estop=(--estop-at "$MEASURE_ED_ESTOP_AT")
fi

runtime="$(mktemp -d)"
work="$(mktemp -d)"
counters="$(mktemp)"
trap 'kill $(jobs -p) 2>/dev/null || true; wait || true; rm -rf "$runtime" "$work" "$counters"' EXIT
export XDG_RUNTIME_DIR="$runtime"

fail() {
    echo "measure-etherdream: $*" >&2
    exit 1
}

# A free stream port: the emulator is asked for port 0 and says which it got.
"$dir/bin/etherdream-emulator" --port 0 --reply-delay "$reply_delay" --jitter "$jitter" ${estop[@]+"${estop[@]}"} > "$counters" 2> "$work/dac.log" &
dac=$!
if [ -n "$device_realtime" ]; then
    chrt -a -f -p 30 "$dac" || fail "cannot give the device a real-time priority"
fi
address=""
for _ in $(seq 50); do
    address="$(grep -o 'listening on [0-9.:]*' "$work/dac.log" | head -n 1 | cut -d' ' -f3)" || true
    [ -n "$address" ] && break
    sleep 0.1
done
[ -n "$address" ] || fail "etherdream-emulator did not start: $(tr '\n' ';' < "$work/dac.log")"

mkdir "$work/bin"
cp "$dir/bin/rallyxon" "$work/bin/rallyxon"
printf '[General]\nControlModeLeft=XBOX\nControlModeRight=XBOX\nLaserOutput=ETHERDREAM\nLaserOutputAddress=%s\nPointRate=%s\n' \
    "$address" "$rate" > "$work/.pong"
(cd "$work" && exec "$work/bin/rallyxon" -geometry +0+0) > /dev/null 2>&1 &
game=$!
wid="$(operator_window)" || fail "the operator window did not appear"
show_game_with_output "$wid" "$work"

output_thread=""
for task in /proc/"$game"/task/*; do
    [ "$(cat "$task/comm")" = "Laser out" ] && output_thread="$game/task/${task##*/}"
done
[ -n "$output_thread" ] || fail "the program has no \"Laser out\" thread"

[ "$busy_per_core" -gt 0 ] && start_busy "$busy_per_core"
sleep 3
load0="$(uptime)"
d0=$(ticks "$dac"); g0=$(ticks "$game"); o0=$(ticks "$output_thread"); t0=$(date +%s.%N)
half=$((seconds / 2))
sleep "$half"
kill -USR1 "$dac"
r0=$(date +%s.%N)
# Losing the DAC hides the game and disables output, as losing the laser-show
# application does; the operator switches both on again once it is back.
show_game_with_output "$wid" "$work"
r1=$(date +%s.%N)
rest=$(awk -v r0="$r0" -v r1="$r1" -v s="$((seconds - half))" 'BEGIN { r = s - (r1 - r0); print (r > 0 ? r : 0) }')
sleep "$rest"
d1=$(ticks "$dac"); g1=$(ticks "$game"); o1=$(ticks "$output_thread"); t1=$(date +%s.%N)
load1="$(uptime)"
hz=$(getconf CLK_TCK)

# The operator disables output; from a moment later the DAC must be dark.
xdotool mousemove --window "$wid" "$button_x" "$enable_y" click 1 mousemove 1799 719
sleep 0.5
kill -USR2 "$dac"
sleep 2
kill -TERM "$game"; wait "$game" || true
stop_busy
kill -TERM "$dac"; wait "$dac" || true

figure() { awk -F': ' -v key="$1" '$1 == key { print $2 }' "$counters"; }
[ "$(figure "lit points played")" -gt 0 ] 2>/dev/null ||
    fail "the emulated DAC played no lit points: $(tr '\n' ';' < "$counters")"

echo "load at the start: $load0"
echo "load at the end:  $load1"
echo "busy processes: $busy_per_core per core ($(nproc) cores)"
echo "link: answers ${reply_delay} ms late, jitter ${jitter} ms"
echo "mean fullness ms: $(figure "mean fullness ms")"
echo "underflows (whole run): $(figure "underflows")"
echo "largest fullness ms: $(figure "largest fullness ms") ($(figure "largest fullness") points)"
echo "reboot to playing ms: $(figure "reboot to playing ms") (with the operator's clicks, which took until $(
    awk -v r0="$r0" -v r1="$r1" 'BEGIN { printf "%.0f", 1000 * (r1 - r0) }') ms after it)"
echo "lit points after output was disabled: $(figure "lit points while stopped")"
awk -v d="$((d1 - d0))" -v g="$((g1 - g0))" -v o="$((o1 - o0))" -v hz="$hz" -v t0="$t0" -v t1="$t1" 'BEGIN {
    t = t1 - t0
    printf "processor time over %.1f s: rallyxon %.1f %% (its \"Laser out\" thread %.1f %%), emulator %.1f %% of one core\n",
        t, 100 * g / hz / t, 100 * o / hz / t, 100 * d / hz / t }'
sed 's/^/dac /' "$counters"
