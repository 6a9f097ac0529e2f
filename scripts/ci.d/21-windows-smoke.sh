#!/usr/bin/env bash
# The Windows program under Wine, watched from outside: its window, the SDK
# calls, a learned key, and that it ends with its settings stored, five times;
# then the missing-library box.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"

CI=true "$root/scripts/windows-smoke.sh" 5
