#!/usr/bin/env bash
# scripts/run.sh [laser-preview options] - sets up, builds and starts the game.
# laser-preview stands in for the laser-show application: it is started first
# (unless one already runs for this user) and stopped again when the game
# ends. Options go to laser-preview, e.g. "--record game.ild" or "--zones 4".
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display found: run it under a virtual X server with" \
        "xvfb-run -a -s \"-screen 0 1600x900x24\" scripts/run.sh (add --record game.ild to keep the show)." >&2
    exit 2
fi

"$root/scripts/setup.sh"
# Only what runs here: the program, the SDK stand-in beside it and the preview.
dir="$("$root/scripts/build.sh" normal rallyxon BEYONDIOx64 laser-preview)"
bin="$dir/bin"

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

if "$bin/laser-preview" --running; then
    [ $# -eq 0 ] || echo "laser-preview already runs, so the options $* are not applied: record with its" \
        "Record... button, or close its window and run this again." >&2
else
    "$bin/laser-preview" "$@" &
    preview=$!
    # The game looks for it once a second anyway; waiting here only saves
    # the first "not started" status line.
    for _ in $(seq 50); do
        "$bin/laser-preview" --running && break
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
"$bin/rallyxon" || status=$?
exit "$status"
