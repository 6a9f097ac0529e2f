#!/usr/bin/env bash
# scripts/package-windows.sh - cross-builds the Windows program and zips the
# folder it runs from (rallyxon.exe with its Qt and MinGW libraries and
# plugins) into build-windows/rallyxon-<version>-win64.zip. Prints the zip's path.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

"$root/scripts/setup.sh" windows
dir="$("$root/scripts/build.sh" windows rallyxon)"
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$dir/CMakeCache.txt")"
name="rallyxon-$version-win64"
zip="$dir/$name.zip"

# A staging folder named like the zip, so that it unpacks into one folder.
stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
mkdir "$stage/$name"
cp -r "$dir/bin/." "$stage/$name/"
rm -f "$zip"
(cd "$stage" && cmake -E tar cf "$zip" --format=zip "$name")
echo "$zip"
