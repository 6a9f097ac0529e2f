#!/usr/bin/env bash
# CTest's emulator for the Windows build: runs one test program under Wine.
# The Wine prefix and display come from scripts/test.sh windows.
set -euo pipefail
if [ -z "${WINEPREFIX:-}" ] || [ -z "${DISPLAY:-}" ]; then
    echo "Run the Windows tests through scripts/test.sh windows (no Wine prefix or display set)" >&2
    exit 1
fi
# Wine hides variables named QT_* from Windows programs unless they come as
# WINEQT_*: hand CTest's settings (QT_QPA_PLATFORM=offscreen) on that way.
while IFS= read -r name; do
    export "WINE$name=${!name}"
done < <(compgen -e | grep '^QT_' || true)
exec /usr/lib/wine/wine64 "$@"
