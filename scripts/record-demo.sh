#!/usr/bin/env bash
# scripts/record-demo.sh FILE [SECONDS] - records a game played by a scripted
# operator (tests/bin/operated-rallyxon --play) as an ILDA file, without any
# display: laser-preview runs headless, the game offscreen. Default 30 s.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
[ $# -ge 1 ] || { echo "usage: scripts/record-demo.sh FILE [SECONDS]" >&2; exit 2; }
out="$(realpath -m "$1")"
seconds="${2:-30}"

"$root/scripts/setup.sh"
dir="$("$root/scripts/build.sh" normal operated-rallyxon BEYONDIOx64 laser-preview)"
runtime="$(mktemp -d)"
work="$(mktemp -d)"
trap 'kill $(jobs -p) 2>/dev/null || true; wait || true; rm -rf "$runtime" "$work"' EXIT
export XDG_RUNTIME_DIR="$runtime" QT_QPA_PLATFORM=offscreen

"$dir/bin/laser-preview" --headless --record "$out" --stats &
preview=$!
for _ in $(seq 50); do
    "$dir/bin/laser-preview" --running && break
    sleep 0.1
done
(cd "$work" && LD_LIBRARY_PATH="$dir/bin" exec "$dir/tests/bin/operated-rallyxon" --play) > /dev/null 2>&1 &
game=$!
sleep "$seconds"
kill -TERM "$game"
wait "$game" || true
kill -TERM "$preview"
wait "$preview"
