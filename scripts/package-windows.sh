#!/usr/bin/env bash
# scripts/package-windows.sh - cross-builds the Windows program and zips what
# it runs from (rallyxon.exe with its Qt and MinGW libraries and plugins, as
# the build's install rules list them) into
# build-windows/rallyxon-<version>-win64.zip. Prints the zip's path.
# The shipped binaries carry no debug information; the program's own goes to
# build-windows/rallyxon.exe.debug, which the stripped program names (a GNU
# debug link), so a debugger finds it beside the build.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

"$root/scripts/setup.sh" windows
dir="$("$root/scripts/build.sh" windows rallyxon)"
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$dir/CMakeCache.txt")"
name="rallyxon-$version-win64"
zip="$dir/$name.zip"
objcopy=x86_64-w64-mingw32-objcopy
strip=x86_64-w64-mingw32-strip

# A staging folder named like the zip, so that it unpacks into one folder.
stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
cmake --install "$dir" --prefix "$stage/$name" >/dev/null

"$objcopy" --only-keep-debug "$dir/bin/rallyxon.exe" "$dir/rallyxon.exe.debug"
while IFS= read -r -d '' binary; do
    "$strip" --strip-debug "$binary"
done < <(find "$stage/$name" -type f \( -name '*.exe' -o -name '*.dll' \) -print0)
(cd "$dir" && "$objcopy" --add-gnu-debuglink=rallyxon.exe.debug "$stage/$name/rallyxon.exe")

rm -f "$zip"
(cd "$stage" && cmake -E tar cf "$zip" --format=zip "$name")
echo "$zip"
