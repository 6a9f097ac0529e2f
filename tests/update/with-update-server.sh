#!/usr/bin/env bash
# with-update-server.sh FIXTURES COMMAND... - runs COMMAND while an HTTPS
# server on 127.0.0.1 serves two update sites made from the test fixtures in
# FIXTURES: "signed" offers the signed test program as installer 1.02,
# "tampered" the same program changed after signing, each with the signed
# manifest. RALLYXON_TEST_UPDATE_URL names the server. The Windows build's TLS
# backend cannot serve under Wine (it finds no usable server certificate), so
# the server runs on the build host.
set -euo pipefail
fixtures="$1"
shift
work="$(mktemp -d)"
server=""
cleanup() {
    if [ -n "$server" ] && kill "$server" 2>/dev/null; then
        wait "$server" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

separator="==========================================="
for site in signed tampered; do
    dir="$work/www/$site/Telechargements/Rallyxon"
    mkdir -p "$dir"
    printf '%s\r\nV1.02 Faster ball\r\nFaster ball\r\n%s\r\n1.01 First\r\n' "$separator" "$separator" \
        >"$dir/VersionNotes.txt"
    cp "$fixtures/authenticode/$site.exe" "$dir/Rallyxon_v1.02_setup.exe"
    cp "$fixtures/updatecheck/installer.manifest" "$dir/Rallyxon_v1.02_setup.exe.manifest"
    cp "$fixtures/updatecheck/installer.manifest.sig" "$dir/Rallyxon_v1.02_setup.exe.manifest.sig"
done

here="$(cd "$(dirname "$0")" && pwd)"
: >"$work/server.log"
python3 "$here/update-test-server.py" "$work/www" "$fixtures/updatecheck/tls.crt" "$fixtures/updatecheck/tls.key" \
    "$fixtures/updatecheck/tls-root.crt" >"$work/server.log" 2>&1 &
server=$!
port=""
for _ in $(seq 300); do
    port="$(sed -n 's/^ACCEPT .*:\([0-9][0-9]*\)$/\1/p' "$work/server.log")"
    [ -n "$port" ] && break
    sleep 0.1
done
if [ -z "$port" ]; then
    echo "the test's HTTPS server did not start" >&2
    cat "$work/server.log" >&2
    exit 1
fi
export RALLYXON_TEST_UPDATE_URL="https://127.0.0.1:$port"
"$@"
