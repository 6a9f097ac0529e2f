#!/usr/bin/env bash
# scripts/screenshot.sh [--idn] [FILE] - takes the README's picture: the
# operator window and laser-preview during a game, on a virtual X server. The
# game is tests/bin/operated-rallyxon --keyboard: the application with a
# scripted operator and two keyboard players who follow the README's keyboard
# quick start (Keyboard on both sides, Start, Up and Down learned through the
# learn buttons, the game shown, output enabled) and then play with those
# keys. With --idn (picture docs/screenshot-idn.png) the game streams
# IDN-Stream to laser-preview --idn instead, as scripts/run.sh --idn plays it,
# with no SDK library to be found.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
idn=""
if [ "${1:-}" = "--idn" ]; then
    idn=1
    shift
fi
default="$root/docs/screenshot${idn:+-idn}.png"
out="$(realpath -m "${1:-$default}")"

if [ -z "${SCREENSHOT_INSIDE_XVFB:-}" ]; then
    "$root/scripts/setup.sh"
    dir="$("$root/scripts/build.sh" normal operated-rallyxon BEYONDIOx64 laser-preview)"
    export SCREENSHOT_INSIDE_XVFB="$dir"
    exec xvfb-run -a -s "-screen 0 1800x720x24" "$0" ${idn:+--idn} "$out"
fi

dir="$SCREENSHOT_INSIDE_XVFB"
runtime="$(mktemp -d)"
work="$(mktemp -d)"
trap 'kill $(jobs -p) 2>/dev/null || true; wait || true; rm -rf "$runtime" "$work"' EXIT
export XDG_RUNTIME_DIR="$runtime"

if [ -n "$idn" ]; then
    "$dir/bin/laser-preview" --idn 127.0.0.1:0 -geometry 860x720+940+0 2> "$work/preview.log" &
    address=""
    for _ in $(seq 50); do
        address="$(grep -o 'ready on [0-9.:]*' "$work/preview.log" | head -n 1 | cut -d' ' -f3)" || true
        [ -n "$address" ] && break
        sleep 0.1
    done
    [ -n "$address" ] || { echo "screenshot: laser-preview --idn did not start" >&2; exit 1; }
    printf '[General]\nLaserOutput=IDN\nLaserOutputAddress=%s\n' "$address" > "$work/.pong"
    (cd "$work" && exec "$dir/tests/bin/operated-rallyxon" --keyboard --dac -geometry +0+0) > /dev/null &
else
    "$dir/bin/laser-preview" -geometry 860x720+940+0 &
    for _ in $(seq 50); do
        "$dir/bin/laser-preview" --running && break
        sleep 0.1
    done
    (cd "$work" && LD_LIBRARY_PATH="$dir/bin" exec "$dir/tests/bin/operated-rallyxon" --keyboard -geometry +0+0) > /dev/null &
fi
# Connected within a second, the keys learned in about three, then a few rallies.
sleep 9
import -window root "$out"
echo "$out"
