# shellcheck shell=bash
# Sourced by the measuring scripts: drives the operator window of a program
# on a virtual X server as an operator would, and counts processor time.
#
# operator_window - the id of the visible operator window (waits up to 20 s).
# show_game_with_output WID WORKDIR - clicks "Enable Laser Output" and "Show
#   pong" until both are shown active; the buttons are found by their idle
#   colour in a picture of the window. Fails the script when they are not.
#   Leaves the buttons' places in button_x, enable_y and show_y.
# ticks PID - processor time of a process so far, in clock ticks.
# start_busy N / stop_busy - N busy processes per core, and their end.

operator_window() {
    timeout 20 xdotool search --sync --onlyvisible --name "Rallyxon - by Kestrivo" | head -n 1
}

show_game_with_output() {
    local wid="$1" shots="$2"
    local idle="#7799FF" active="#FFAA88"
    shot() { import -window "$wid" "$shots/shot.miff"; }
    colour() { convert "$shots/shot.miff" -crop "1x1+$1+$2" -depth 8 txt:- | grep -o '#[0-9A-F]\{6\}' | head -n 1; }

    # Both toggles start idle, one above the other: the box around the idle
    # colour holds them, and a column near its left edge (clear of the centred
    # labels) crosses each once; the middle of each crossing is clicked.
    local w=0 h=0 x=0 y=0 box
    for _ in $(seq 40); do
        shot
        box="$(convert "$shots/shot.miff" -fill black +opaque "$idle" -format '%@' info: 2>/dev/null)"
        read -r w h x y <<< "${box//[x+]/ }"
        [ "$w" -gt 20 ] && [ "$h" -gt 20 ] && break
        sleep 0.5
    done
    { [ "$w" -gt 20 ] && [ "$h" -gt 20 ]; } || fail "the operator window shows no idle toggles"
    enable_y="" show_y=""
    read -r enable_y show_y <<< "$(convert "$shots/shot.miff" -crop "1x$h+$((x + 4))+$y" -depth 8 txt:- |
        awk -v colour="$idle" -v top="$y" -F'[,:]' 'NR > 1 {
            on = index($0, colour) > 0
            if (on && !was) { n++; from[n] = $2 }
            if (on) to[n] = $2
            was = on
        }
        END { if (n == 2) print top + int((from[1] + to[1]) / 2), top + int((from[2] + to[2]) / 2) }')"
    [ -n "${show_y:-}" ] || fail "the two toggles were not found in the operator window"
    button_x=$((x + w / 2))
    local target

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
}

ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

busy=()
start_busy() {
    local i
    for i in $(seq $(($1 * $(nproc)))); do
        sh -c 'while :; do :; done' &
        busy+=("$!")
        : "$i"
    done
}
stop_busy() {
    [ "${#busy[@]}" -eq 0 ] && return 0
    kill "${busy[@]}" 2>/dev/null || true
    wait "${busy[@]}" 2>/dev/null || true
    busy=()
}

# The options of the DAC measurements ([--busy N] [--rate R]
# [--device-realtime] [--reply-delay MS] [--jitter MS] [SECONDS]) into
# busy_per_core, rate, device_realtime, reply_delay, jitter (the emulated
# Ether Dream's slow link; the IDN measurement has none) and seconds; then, outside the virtual X server, the build of the targets named
# in measure_targets and the script again inside one. Inside it, dir is the
# build folder.
# shellcheck disable=SC2034,SC2154 # root and measure_targets come from the caller, which reads the rest
measure_start() {
    busy_per_core=0
    rate=30000
    device_realtime=""
    reply_delay=0
    jitter=0
    while [ $# -gt 0 ]; do
        case "$1" in
            --busy) busy_per_core="$2"; shift 2 ;;
            --rate) rate="$2"; shift 2 ;;
            --device-realtime) device_realtime=1; shift ;;
            --reply-delay) reply_delay="$2"; shift 2 ;;
            --jitter) jitter="$2"; shift 2 ;;
            *) break ;;
        esac
    done
    seconds="${1:-60}"
    if [ -z "${MEASURE_INSIDE_XVFB:-}" ]; then
        "$root/scripts/setup.sh"
        MEASURE_INSIDE_XVFB="$("$root/scripts/build.sh" normal "${measure_targets[@]}")"
        export MEASURE_INSIDE_XVFB
        exec xvfb-run -a -s "-screen 0 1800x720x24" "$0" --busy "$busy_per_core" --rate "$rate" \
            ${device_realtime:+--device-realtime} --reply-delay "$reply_delay" --jitter "$jitter" "$seconds"
    fi
    dir="$MEASURE_INSIDE_XVFB"
}
