#!/usr/bin/env bash
# The MinGW cross build with warnings as errors (it compiles the Windows MIDI,
# controller and signature backends), and its test suite under Wine.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"

CI=true "$root/scripts/test.sh" windows
