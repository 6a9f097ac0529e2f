#!/usr/bin/env bash
# scripts/windows-smoke.sh [runs] - starts the Windows build of the program
# under Wine on an Xvfb display, each time in a fresh working directory, and
# checks it from outside:
#  - with the SDK double beside rallyxon.exe: the operator window appears, the
#    double sees the start-up sequence and frames, a learned key moves the left
#    paddle (first run), closing the window ends the program and stores .pong;
#    this is repeated `runs` times (default 5), as ending is what used to fail;
#  - the end of the session: asked whether it may end, the program stores what
#    shutdown stores while it still runs; told that it ends, it ends;
#  - without the library: the "BEYOND DLL Not Found" box appears, and
#    dismissing it ends the program.
# Every wait is bounded; Wine, Xvfb and the folders are removed at the end.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
runs="${1:-5}"

"$root/scripts/setup.sh" windows
dir="$("$root/scripts/build.sh" windows rallyxon sdkdouble windowpoke)"
# The program scans the network at start, and Wine makes its sockets in
# wineserver: the whole run goes into a network namespace of its own.
if [ -z "${RALLYXON_OWN_NETWORK:-}" ]; then
    exec "$root/tests/common/in-own-network.sh" "$0" "$runs"
fi
qt="$("$root/scripts/setup.sh" --print-windows-qt)"
# shellcheck source=scripts/wine/env.sh
. "$root/scripts/wine/env.sh"

app_pid=""
cleanup() {
    if [ -n "$app_pid" ]; then
        kill "$app_pid" 2>/dev/null || true
    fi
    wine_env_stop
}
trap cleanup EXIT
wine_env_start

title="Rallyxon - by Kestrivo"
poke() { "$wine_bin" "$dir/tests/smoke/windowpoke.exe" "$@"; }
fail() {
    echo "windows smoke: FAILED: $*" >&2
    # What the screen showed, for the log reader.
    if [ -n "${RALLYXON_SMOKE_KEEP:-}" ] && [ -n "$wine_env_dir" ]; then
        cp -r "$wine_env_dir" "$RALLYXON_SMOKE_KEEP" 2>/dev/null || true
    fi
    exit 1
}

# wait_for SECONDS COMMAND...: true once COMMAND succeeds, polled every 0.2 s.
wait_for() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.2
    done
}

# An X window of that exact name is mapped.
x_window_shown() { xwininfo -root -tree 2>/dev/null | grep -qF "\"$1\""; }
app_running() { kill -0 "$app_pid" 2>/dev/null; }
app_ended() { ! app_running; }
log_has() { grep -q "$1" "$log" 2>/dev/null; }

# The program copied into a fresh folder, as a user unpacks it; with the SDK
# double beside it when $1 is "with-library".
fresh_install() {
    local target="$1/app"
    mkdir -p "$target"
    cp -r "$dir/bin/." "$target/"
    if [ "$2" = "with-library" ]; then
        cp "$dir/tests/sdkdouble/full/BEYONDIOx64.dll" "$target/"
    fi
}

start_app() {
    (cd "$1/work" && SDKDOUBLE_LOG="$(wine_path "$log")" exec "$wine_bin" "$1/app/rallyxon.exe") \
        >"$1/output.txt" 2>&1 &
    app_pid=$!
}

# Ends with exit status 0 within the time, or fails.
expect_end() {
    wait_for 30 app_ended || fail "$1: rallyxon.exe still runs 30 s after $2"
    local status=0
    wait "$app_pid" || status=$?
    app_pid=""
    [ "$status" -eq 0 ] || fail "$1: rallyxon.exe ended with status $status"
}

# The mean y of the left paddle in the last frame that shows the game: the
# points at the frame's smallest x, off the court lines.
left_paddle_y() {
    grep '^ldbSendFrame 0 [0-9]* [1-9]' "$log" | tail -n 1 | awk '{
        minx = 1e9
        for (i = 5; i <= NF; i++) { split($i, p, ","); if (p[1] + 0 < minx) minx = p[1] + 0 }
        n = 0; sum = 0
        for (i = 5; i <= NF; i++) {
            split($i, p, ",")
            if (p[1] + 0 == minx && p[2] + 0 < 31000 && p[2] + 0 > -31000) { n++; sum += p[2] }
        }
        if (n > 0) printf "%d\n", sum / n
    }'
}

# The centre of the show button on screen: the lower of the two idle-blue
# toggle buttons (#79F) at the top of the operator column.
show_button_centre() {
    local geometry shot
    geometry="$(poke find "$title" | tr -d '\r')"
    read -r wx wy ww wh <<<"$geometry"
    shot="$1/shot.png"
    import -display "$DISPLAY" -window root "$shot"
    convert "$shot" -crop "${ww}x${wh}+${wx}+${wy}" +repage -depth 8 txt:- | awk -F'[,: ]+' -v wx="$wx" -v wy="$wy" '
        /#7799FF/ { x = $1; y = $2
            if (y > lasty + 1 && n > 0) run++
            if (run == 1) { sx += x; sy += y; c++ }
            lasty = y; n++ }
        END { if (c > 0) printf "%d %d\n", wx + sx / c, wy + sy / c }'
}

check_paddle_key() {
    local before after centre=""
    # The window may not be painted yet when it first appears.
    for _ in $(seq 40); do
        centre="$(show_button_centre "$1")"
        [ -z "$centre" ] || break
        sleep 0.5
    done
    [ -n "$centre" ] || fail "run $2: no show button found on the screen (see $1/shot.png)"
    # shellcheck disable=SC2086
    poke click $centre
    wait_for 10 log_has '^ldbSendFrame 0 [0-9]* [1-9]' || fail "run $2: no frame shows the game after the show button"
    sleep 0.5
    before="$(left_paddle_y)"
    # W, learned as the left player's Up key in the prepared settings.
    poke key "$title" 87 400
    sleep 0.5
    after="$(left_paddle_y)"
    if [ -z "$before" ] || [ -z "$after" ]; then
        fail "run $2: no left paddle in the frames"
    fi
    [ "$after" -gt "$before" ] || fail "run $2: the learned key did not move the left paddle up ($before -> $after)"
    echo "run $2: learned key moved the left paddle from y $before to $after"
}

# The first SDK calls of a run: the first connection, leaving out the zone
# counts that the window asks for and the window's own switching off of the
# output, which comes before or after the connection depending on how fast
# the window starts.
startup_sequence() {
    grep -v '^ldbGetZoneCount' "$log" | head -n 5 | awk '{print $1}' | tr '\n' ' ' |
        sed 's/^ldbDisableLaserOutput //' | cut -d' ' -f1-4
}
expected_startup="ldbBeyondExeReady ldbCreate ldbGetBeyondVersion ldbDisableLaserOutput"

# start_with_library DIR LABEL SETTINGS: the program in the fresh folder DIR
# with the SDK double, on a .pong of SETTINGS (printf's escapes), once its
# window shows and the double sees frames; sets base and log.
start_with_library() {
    base="$1"
    mkdir -p "$base/work"
    log="$base/sdk.log"
    fresh_install "$base" with-library
    printf '%b' "$3" >"$base/work/.pong"
    start_app "$base"
    wait_for 60 x_window_shown "$title" || fail "$2: no window titled \"$title\" within 60 s"
    wait_for 20 log_has '^ldbSendFrame' || fail "$2: the SDK double saw no frame"
}

smoke_started="$SECONDS"
for run in $(seq "$runs"); do
    # Keyboard play on the left, W and S learned as its Up and Down keys.
    start_with_library "$wine_env_dir/run$run" "run $run" \
        '[General]\nControlModeLeft=KEYBOARD\nKeyboardUpL=87\nKeyboardDownL=83\nSensL=600\n'
    [ "$(startup_sequence)" = "$expected_startup" ] ||
        fail "run $run: start-up calls were '$(startup_sequence)', not '$expected_startup'"
    if [ "$run" -eq 1 ]; then
        check_paddle_key "$base" "$run"
    fi

    sleep 1
    poke close "$title" || fail "run $run: the window could not be found to close it"
    expect_end "run $run" "its window was closed"
    grep -q '^SensL=600' "$base/work/.pong" || fail "run $run: .pong lacks the stored sensitivity"
    grep -q '^KeyboardUpL=87' "$base/work/.pong" || fail "run $run: .pong lost the learned key"
    grep -q '^ControlModeLeft=KEYBOARD' "$base/work/.pong" || fail "run $run: .pong lost the control mode"
    tail -n 3 "$log" | grep -q '^ldbDestroy' || fail "run $run: the SDK instance was not destroyed at the end"
    echo "run $run: window shown, start-up sequence and frames seen, ended on close with .pong stored"
done

# The end of the session. SensR is missing from the prepared file, so only
# what shutdown stores writes it.
start_with_library "$wine_env_dir/endsession" "end of session" '[General]\nControlModeLeft=KEYBOARD\nSensL=600\n'
sleep 1
! grep -q '^SensR=' "$base/work/.pong" || fail "end of session: SensR stored before shutdown"
answer="$(poke query-end "$title" | tr -d '\r')" || fail "end of session: the window did not answer the query"
[ "$answer" = "1" ] || fail "end of session: the window answered '$answer' to the query, not 1"
grep -q '^SensR=512' "$base/work/.pong" || fail "end of session: .pong lacks SensR after the query"
grep -q '^SensL=600' "$base/work/.pong" || fail "end of session: .pong lost SensL"
app_running || fail "end of session: the query alone ended the program"
poke end "$title" || fail "end of session: the window could not be told that the session ends"
expect_end "end of session" "the session ended"
echo "end of session: the query stored the settings, the end ended the program"

# Without the library.
base="$wine_env_dir/nolibrary"
mkdir -p "$base/work"
log="$base/sdk.log"
fresh_install "$base" without-library
start_app "$base"
wait_for 60 x_window_shown "BEYOND DLL Not Found" || fail "no library: no \"BEYOND DLL Not Found\" box within 60 s"
poke key "BEYOND DLL Not Found" 13 || fail "no library: the box could not be found to dismiss it"
expect_end "no library" "the box was dismissed"
echo "no library: the box appeared, and dismissing it ended the program"

echo "windows smoke: passed ($runs runs with the library, one ending with the session, one without the library, $((SECONDS - smoke_started)) s)"
