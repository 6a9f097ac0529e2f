#!/usr/bin/env bash
# The Windows program cross-built with warnings as errors (which compiles the
# Windows MIDI, controller and signature backends), then run under Wine and
# watched from outside: its window, the SDK calls, a learned key, and that it
# ends with its settings stored, five times; then the missing-library box.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"

CI=true "$root/scripts/windows-smoke.sh" 5
