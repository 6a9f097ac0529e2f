#!/usr/bin/env bash
# scripts/build.sh [normal|asan|tsan|fuzz|windows] [target...] - configures and
# builds one flavour into build/ (normal) or build-<flavour>/ (all targets, or
# the ones named). Prints the build directory. windows is the MinGW cross
# build against the Qt that scripts/setup.sh windows unpacks.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
flavour="${1:-normal}"

args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
[ "${CI:-}" = "true" ] && args+=(-DRALLYXON_WERROR=ON)
case "$flavour" in
    normal) dir="$root/build" ;;
    asan) dir="$root/build-asan"; args+=(-DRALLYXON_ASAN=ON -DRALLYXON_BENCH=OFF) ;;
    tsan) dir="$root/build-tsan"; args+=(-DRALLYXON_TSAN=ON -DRALLYXON_BENCH=OFF) ;;
    fuzz) dir="$root/build-fuzz"
          args+=(-DRALLYXON_FUZZ=ON -DRALLYXON_BENCH=OFF -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang) ;;
    windows) dir="$root/build-windows"
             qt="$("$root/scripts/setup.sh" --print-windows-qt)"
             # CTest runs the test programs under Wine through this wrapper.
             args+=(-DCMAKE_TOOLCHAIN_FILE="$qt/lib/cmake/Qt6/qt.toolchain.cmake" -DRALLYXON_BENCH=OFF
                    -DCMAKE_CROSSCOMPILING_EMULATOR="$root/scripts/wine/run.sh") ;;
    *) echo "unknown flavour: $flavour" >&2; exit 2 ;;
esac
shift || true
targets=()
for t in "$@"; do targets+=(--target "$t"); done

# A build folder made before (by hand, with another generator) keeps its
# generator: CMake refuses to switch it.
generator="Ninja"
if [ -f "$dir/CMakeCache.txt" ]; then
    cached="$(sed -n 's/^CMAKE_GENERATOR:INTERNAL=//p' "$dir/CMakeCache.txt")"
    [ -n "$cached" ] && generator="$cached"
fi

cmake -S "$root" -B "$dir" -G "$generator" "${args[@]}" >/dev/null
cmake --build "$dir" --parallel "${RALLYXON_BUILD_JOBS:-$(nproc)}" "${targets[@]}" >&2
echo "$dir"
