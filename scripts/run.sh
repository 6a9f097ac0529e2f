#!/usr/bin/env bash
# scripts/run.sh [--idn] [laser-preview options] - sets up, builds and starts
# the game. laser-preview stands in for the laser-show application: it is
# started first (unless one already runs for this user) and stopped again
# when the game ends. Options go to laser-preview, e.g. "--record game.ild"
# or "--zones 4".
# With --idn the game drives a network laser DAC instead: laser-preview
# receives IDN-Stream on 127.0.0.1:7255, the ".pong" of this folder is set to
# "LaserOutput=IDN" and "LaserOutputAddress=127.0.0.1" (its other keys kept),
# and the game runs without the SDK library or its stand-in.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

idn=false
if [ "${1:-}" = "--idn" ]; then
    idn=true
    shift
fi

# set_keys FILE KEY=VALUE... - sets each key in the [General] part of an INI
# file (the keys before any section count as [General]), replacing the key's
# line where it is and adding it where it is missing; every other line stays.
set_keys() {
    local file="$1"
    shift
    local tmp="$file.run-sh.$$"
    local source="$file"
    [ -f "$file" ] || source=/dev/null
    awk -v pairs="$*" '
        BEGIN {
            n = split(pairs, list, " ")
            for (i = 1; i <= n; i++) {
                eq = index(list[i], "=")
                key[i] = substr(list[i], 1, eq - 1)
                value[i] = substr(list[i], eq + 1)
            }
            general = 1
        }
        function add_missing(   i) {
            for (i = 1; i <= n; i++)
                if (!done[i]) { print key[i] "=" value[i]; done[i] = 1 }
        }
        /^[ \t]*\[.*\][ \t]*$/ {
            name = $0
            gsub(/^[ \t]*\[|\][ \t]*$/, "", name)
            if (general && name != "General") add_missing()
            general = (name == "General")
            print
            if (general) add_missing()
            next
        }
        general {
            for (i = 1; i <= n; i++) {
                if ($0 ~ "^[ \t]*" key[i] "[ \t]*=") {
                    if (!done[i]) { print key[i] "=" value[i]; done[i] = 1 }
                    next
                }
            }
        }
        { print }
        END { add_missing() }
    ' "$source" > "$tmp"
    mv -f "$tmp" "$file"
}

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display found: run it under a virtual X server with" \
        "xvfb-run -a -s \"-screen 0 1600x900x24\" scripts/run.sh (add --record game.ild to keep the show)." >&2
    exit 2
fi

"$root/scripts/setup.sh"
if $idn; then
    # The program and the preview; no stand-in library.
    dir="$("$root/scripts/build.sh" normal rallyxon laser-preview)"
else
    # Only what runs here: the program, the SDK stand-in beside it and the preview.
    dir="$("$root/scripts/build.sh" normal rallyxon BEYONDIOx64 laser-preview)"
fi
bin="$dir/bin"
game="$bin/rallyxon"
preview_args=("$@")
if $idn; then
    preview_args=(--idn 127.0.0.1:7255 "$@")
    # The program finds the SDK library beside itself, and bin/ holds the
    # stand-in once the ordinary mode was built: this copy has none beside it.
    mkdir -p "$dir/idn-bin"
    ln -f "$bin/rallyxon" "$dir/idn-bin/rallyxon" 2>/dev/null || cp -f "$bin/rallyxon" "$dir/idn-bin/rallyxon"
    game="$dir/idn-bin/rallyxon"
    set_keys "$PWD/.pong" LaserOutput=IDN LaserOutputAddress=127.0.0.1
fi

preview=""
# shellcheck disable=SC2317  # called by the trap below
stop_preview() {
    if [ -n "$preview" ]; then
        # SIGTERM lets it close a recording properly.
        kill -TERM "$preview" 2>/dev/null || true
        wait "$preview" 2>/dev/null || true
        preview=""
    fi
}
trap stop_preview EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

running() {
    if $idn; then
        "$bin/laser-preview" --running --idn 127.0.0.1:7255
    else
        "$bin/laser-preview" --running
    fi
}

if running; then
    [ $# -eq 0 ] || echo "laser-preview already runs, so the options $* are not applied: record with its" \
        "Record... button, or close its window and run this again." >&2
else
    "$bin/laser-preview" "${preview_args[@]}" &
    preview=$!
    # The game looks for it once a second anyway; waiting here only saves
    # the first "not started" status line.
    for _ in $(seq 50); do
        running && break
        if ! kill -0 "$preview" 2>/dev/null; then
            code=0
            wait "$preview" || code=$?
            preview=""
            echo "laser-preview ended at once (exit code $code)." >&2
            exit 1
        fi
        sleep 0.1
    done
fi

status=0
"$game" || status=$?
exit "$status"
