#!/usr/bin/env bash
# scripts/measure-idn.sh [--busy N] [--rate R] [--device-realtime] [--no-realtime] [SECONDS] - the figures of the
# program (build/bin/rallyxon) streaming IDN-Stream to laser-preview --idn:
# what the receiver measured over SECONDS (default 60) after a warm-up of 3 s
# (samples per second against the point rate, the largest lead, the largest
# pause between datagrams with samples, errors by kind) and the processor
# time of both processes. --busy N keeps N busy processes per core running
# for the whole run; --rate R sets "PointRate" (default 30000).
#
# The program runs on a virtual X server in a fresh working directory whose
# .pong chooses IDN to 127.0.0.1 on a free port, from a copy with no SDK
# library beside it; an operator clicks "Enable Laser Output" and "Show pong".
# Nobody presses Start, so the board is what streams.
# --device-realtime runs the receiving device (here on the same machine) at a
# real-time priority, as a projector has processors of its own, so that a run
# under load measures the program and not a starved receiver.
# --no-realtime runs the program as a desktop user without real-time rights
# runs it, even where the script runs as root: no CAP_SYS_NICE, and limits of
# 0 for real-time priority and for lowering the nice value, so that the
# "Laser out" thread keeps normal priority (nice 0).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=scripts/operator-clicks.sh
. "$root/scripts/operator-clicks.sh"
measure_targets=(rallyxon laser-preview)
# Taken out here and kept in the environment: the shared options do not know it.
args=()
for arg in "$@"; do
    if [ "$arg" = --no-realtime ]; then
        export MEASURE_IDN_NO_REALTIME=1
    else
        args+=("$arg")
    fi
done
measure_start ${args[@]+"${args[@]}"}
unprivileged=()
if [ -n "${MEASURE_IDN_NO_REALTIME:-}" ]; then
    unprivileged=(prlimit --rtprio=0:0 --nice=0:0 -- setpriv --inh-caps=-sys_nice --bounding-set=-sys_nice --)
fi

runtime="$(mktemp -d)"
work="$(mktemp -d)"
stats="$(mktemp)"
trap 'kill $(jobs -p) 2>/dev/null || true; wait || true; rm -rf "$runtime" "$work" "$stats"' EXIT
export XDG_RUNTIME_DIR="$runtime"

fail() {
    echo "measure-idn: $*" >&2
    exit 1
}

# A free UDP port: the receiver is asked for port 0 and says which it got.
QT_QPA_PLATFORM=offscreen "$dir/bin/laser-preview" --idn 127.0.0.1:0 --headless --stats > "$stats" \
    2> "$work/preview.log" &
preview=$!
if [ -n "$device_realtime" ]; then
    chrt -a -f -p 30 "$preview" || fail "cannot give the device a real-time priority"
fi
address=""
for _ in $(seq 50); do
    address="$(grep -o 'ready on [0-9.:]*' "$work/preview.log" | head -n 1 | cut -d' ' -f3)" || true
    [ -n "$address" ] && break
    sleep 0.1
done
[ -n "$address" ] || fail "laser-preview did not start: $(tr '\n' ';' < "$work/preview.log")"

mkdir "$work/bin"
cp "$dir/bin/rallyxon" "$work/bin/rallyxon"
printf '[General]\nControlModeLeft=XBOX\nControlModeRight=XBOX\nLaserOutput=IDN\nLaserOutputAddress=%s\nPointRate=%s\n' \
    "$address" "$rate" > "$work/.pong"
(cd "$work" && exec ${unprivileged[@]+"${unprivileged[@]}"} "$work/bin/rallyxon" -geometry +0+0) > /dev/null 2>&1 &
game=$!
wid="$(operator_window)" || fail "the operator window did not appear"
show_game_with_output "$wid" "$work"

[ "$busy_per_core" -gt 0 ] && start_busy "$busy_per_core"
sleep 3
load0="$(uptime)"
p0=$(ticks "$preview"); g0=$(ticks "$game"); t0=$(date +%s.%N)
# The receiver counts from here: its figures so far were the warm-up's.
kill -USR1 "$preview" 2>/dev/null || true
sleep "$seconds"
p1=$(ticks "$preview"); g1=$(ticks "$game"); t1=$(date +%s.%N)
load1="$(uptime)"
# What the output thread runs at, as the system has it: policy 0 is the
# ordinary one, 1 real-time FIFO (fields 19 and 41 of its stat, after the name).
laser_thread=""
for task in /proc/"$game"/task/*; do
    if [ "$(cat "$task/comm" 2>/dev/null)" = "Laser out" ]; then
        laser_thread="$(sed 's/.*) //' "$task/stat" | awk '{ print "nice " $17 ", policy " $39 }')"
    fi
done
hz=$(getconf CLK_TCK)
kill -TERM "$game"; wait "$game" || true
stop_busy
kill -TERM "$preview"; wait "$preview" || true

figure() { awk -F': ' -v key="$1" '$1 == key { print $2 }' "$stats"; }
[ -n "$(figure "idn samples")" ] || fail "laser-preview gave no IDN figures: $(tr '\n' ';' < "$stats")"
# Dark all along means the program's pictures did not reach the stream in time.
[ "$(figure "idn lit samples")" -gt 0 ] || echo "WARNING: no lit samples arrived while measuring"

echo "load at the start: $load0"
echo "load at the end:  $load1"
echo "busy processes: $busy_per_core per core ($(nproc) cores)"
echo "Laser out thread: ${laser_thread:-not found}${MEASURE_IDN_NO_REALTIME:+ (run without real-time rights)}"
grep -h -e 'Laser out thread' -e 'IDN' -e 'warning' "$work/rallyxon.log" 2>/dev/null | grep -v 'ran dry' | tail -n 40 || true
echo "times the stream ran dry, as the program logged them: $(grep -c 'ran dry' "$work/rallyxon.log" 2>/dev/null || true) lines"
awk -v p="$((p1 - p0))" -v g="$((g1 - g0))" -v hz="$hz" -v t0="$t0" -v t1="$t1" \
    -v rate="$rate" -v got="$(figure "idn stream rate")" -v samples="$(figure "idn samples")" 'BEGIN {
    t = t1 - t0
    printf "samples per second: %s at PointRate %d (%+.2f %%) by their timestamps\n", got, rate, 100 * (got - rate) / rate
    printf "samples arrived per second: %.0f (%+.2f %%) by the clock\n", samples / t, 100 * (samples / t - rate) / rate
    printf "processor time over %.1f s: laser-preview %.1f %%, rallyxon %.1f %% of one core\n",
        t, 100 * p / hz / t, 100 * g / hz / t }'
echo "largest lead ms: $(figure "idn max lead ms") (smallest $(figure "idn min lead ms"))"
echo "largest pause ms: $(figure "idn largest pause ms")"
echo "errors by kind (those not 0):"
awk -F': ' '$1 ~ /^idn error / && $2 != 0 { print "  " substr($1, 11) ": " $2; n++ } END { if (!n) print "  none" }' "$stats"
grep '^idn ' "$stats"
