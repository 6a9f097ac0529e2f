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
# A QtTest program under Wine writes nothing to a standard output that is a
# pipe or a file, so CTest's log would show no reason for a failure: its
# report goes to a file of its own instead and is copied out afterwards.
if [ -n "${RALLYXON_QTEST:-}" ]; then
    log="$(mktemp "${TMPDIR:-/tmp}/rallyxon-qtest.XXXXXX")"
    trap 'rm -f "$log"' EXIT
    status=0
    /usr/lib/wine/wine64 "$@" -o "Z:${log//\//\\},txt" || status=$?
    cat "$log"
    exit "$status"
fi
exec /usr/lib/wine/wine64 "$@"
