#!/usr/bin/env bash
# The test suite cross-built for Windows with warnings as errors and run under
# Wine (scripts/wine/run.sh starts each test): every test whose subject
# exists on Windows.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"

CI=true "$root/scripts/test.sh" windows
