#!/usr/bin/env bash
# scripts/run.sh - sets up, builds and starts the application.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

"$root/scripts/setup.sh"
dir="$("$root/scripts/build.sh" normal)"
exec "$dir/bin/rallyxon" "$@"
