#!/usr/bin/env bash
# Installs every Debian package that building, testing and running need.
# Idempotent: installs only what is missing, and says nothing when nothing is.
set -euo pipefail

packages=(
    # build
    build-essential cmake ninja-build pkg-config
    qt6-base-dev qt6-base-dev-tools libgl-dev
    # platform layers
    librtmidi-dev libsdl2-dev libssl-dev openssl
    # tests, fuzzing and benchmarks
    clang libclang-rt-dev libbenchmark-dev jackd1 libjack-dev xvfb xauth
    # compile check of the Windows backends
    g++-mingw-w64-x86-64
    # the README's screenshot (scripts/screenshot.sh)
    imagemagick
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
