#!/usr/bin/env bash
# scripts/build.sh [normal|asan|tsan|fuzz] - configures and builds one flavour
# into build/ (normal) or build-<flavour>/. Prints the build directory.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
flavour="${1:-normal}"

args=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo)
[ "${CI:-}" = "true" ] && args+=(-DRALLYXON_WERROR=ON)
case "$flavour" in
    normal) dir="$root/build" ;;
    asan) dir="$root/build-asan"; args+=(-DRALLYXON_ASAN=ON -DRALLYXON_BENCH=OFF) ;;
    tsan) dir="$root/build-tsan"; args+=(-DRALLYXON_TSAN=ON -DRALLYXON_BENCH=OFF) ;;
    fuzz) dir="$root/build-fuzz"
          args+=(-DRALLYXON_FUZZ=ON -DRALLYXON_BENCH=OFF -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang) ;;
    *) echo "unknown flavour: $flavour" >&2; exit 2 ;;
esac

cmake -S "$root" -B "$dir" "${args[@]}" >/dev/null
cmake --build "$dir" --parallel "$(nproc)" >&2
echo "$dir"
