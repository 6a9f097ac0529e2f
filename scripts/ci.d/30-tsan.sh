#!/usr/bin/env bash
# The tests written for ThreadSanitizer, in the tsan build.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
"$root/scripts/test.sh" tsan
