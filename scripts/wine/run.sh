#!/usr/bin/env bash
# CTest's emulator for the Windows build: runs one test program under Wine.
# The Wine prefix and display come from scripts/test.sh windows.
set -euo pipefail
if [ -z "${WINEPREFIX:-}" ] || [ -z "${DISPLAY:-}" ]; then
    echo "Run the Windows tests through scripts/test.sh windows (no Wine prefix or display set)" >&2
    exit 1
fi
exec /usr/lib/wine/wine64 "$@"
