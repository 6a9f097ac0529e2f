#!/usr/bin/env bash
# Compile check of the Windows MIDI and game-controller backends with the
# MinGW cross compiler, against its windows.h, mmsystem.h and xinput.h.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"

"$root/scripts/setup.sh"
for source in winmmplatform.cpp winxinputplatform.cpp; do
    x86_64-w64-mingw32-g++ -std=c++20 -fsyntax-only -Wall -Wextra -Wpedantic -Werror \
        -I"$root/src/input" "$root/src/input/$source"
    echo "$source compiles for Windows"
done
