#!/usr/bin/env bash
# Compile check of the Windows installer signature check with the MinGW cross compiler.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"

"$root/scripts/setup.sh"
x86_64-w64-mingw32-g++ -std=c++20 -fsyntax-only -Wall -Wextra -Wpedantic -Werror \
    "$root/src/update/authenticode_win.cpp"
echo "authenticode_win.cpp compiles for Windows"
