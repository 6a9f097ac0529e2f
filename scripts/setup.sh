#!/usr/bin/env bash
# scripts/setup.sh [windows] - installs every Debian package that building,
# testing and running need; with windows also what the Windows cross build and
# its runs under Wine need, and unpacks the MinGW build of Qt into a cache
# folder outside the repository.
# scripts/setup.sh --print-windows-qt prints where that Qt is (unpacking it if
# needed) and installs nothing.
# Idempotent: installs only what is missing, and says nothing when nothing is.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

qt_name="qt-6.4.2-mingw64"
qt_cache="${RALLYXON_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/rallyxon}"
qt_archive="$(dirname "$root")/shared/toolchains/$qt_name.tar.xz"

unpack_windows_qt() {
    if [ ! -f "$qt_cache/$qt_name/lib/cmake/Qt6/qt.toolchain.cmake" ]; then
        if [ ! -f "$qt_archive" ]; then
            echo "The MinGW build of Qt is missing: $qt_archive" >&2
            exit 1
        fi
        mkdir -p "$qt_cache"
        # Unpacked aside and moved at once, so an interrupted run leaves nothing half done.
        tmp="$(mktemp -d "$qt_cache/.unpack.XXXXXX")"
        tar xJf "$qt_archive" -C "$tmp"
        rm -rf "${qt_cache:?}/$qt_name"
        mv "$tmp/$qt_name" "$qt_cache/$qt_name"
        rmdir "$tmp"
    fi
}

if [ "${1:-}" = "--print-windows-qt" ]; then
    unpack_windows_qt
    echo "$qt_cache/$qt_name"
    exit 0
fi

packages=(
    # build
    build-essential cmake ninja-build pkg-config
    qt6-base-dev qt6-base-dev-tools libgl-dev
    # platform layers
    librtmidi-dev libasound2-dev libsdl2-dev libssl-dev openssl
    # tests, fuzzing and benchmarks
    clang libclang-rt-dev libbenchmark-dev jackd1 libjack-dev xvfb xauth
    # the window tests' own network namespace (tests/own-network.sh)
    iproute2
    # compile check of the Windows backends
    g++-mingw-w64-x86-64
    # the README's screenshot (scripts/screenshot.sh); its buttons found by colour
    # in scripts/measure-preview.sh
    imagemagick
    # the operator's clicks in scripts/measure-preview.sh
    xdotool
    # the tree's own checks (scripts/ci.d/10-style.sh)
    clang-format shellcheck
)
if [ "${1:-}" = "windows" ]; then
    packages+=(
        # the cross build (its Qt uses the host's moc, uic and rcc from qt6-base-dev-tools)
        g++-mingw-w64-x86-64-posix
        # the tests and the program under Wine, and the signing of test files
        wine64 osslsigncode
        # the smoke run looks at the program's windows from outside
        x11-utils
        # the HTTPS server of the Windows update test (tests/update/update-test-server.py)
        python3
    )
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
        missing+=("$p")
    fi
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo=""
    if [ "$(id -u)" -ne 0 ]; then
        sudo="sudo"
    fi
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get update -qq
    $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

if [ "${1:-}" = "windows" ]; then
    unpack_windows_qt
fi
