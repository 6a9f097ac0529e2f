#!/usr/bin/env bash
# The subsystems' boundaries: with each subsystem target's own compile command,
# exactly the headers the architecture allows it can be included (the normal
# build, and the Windows build when the step before made one).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"

"$root/scripts/setup.sh"
dir="$("$root/scripts/build.sh" normal)"
python3 "$root/scripts/check-boundaries.py" "$dir"
if [ -f "$root/build-windows/compile_commands.json" ]; then
    python3 "$root/scripts/check-boundaries.py" "$root/build-windows"
fi
