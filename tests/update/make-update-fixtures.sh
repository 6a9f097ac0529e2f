#!/usr/bin/env bash
# make-update-fixtures.sh INSTALLER.exe OUTDIR - what the Windows update test
# serves: a TLS certificate and key for 127.0.0.1, the manifest of INSTALLER
# as version 1.02 with its ECDSA (P-256) signature, and the public key that
# checks it. Keys are made afresh each time.
set -euo pipefail
installer="$1"
out="$2"
mkdir -p "$out"

# A root of its own and a server certificate for 127.0.0.1 that it issues:
# the client trusts the root.
cat >"$out/ext.cnf" <<'CNF'
[root]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[server]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = IP:127.0.0.1
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
CNF
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$out/tls-root.key" -out "$out/tls-root.crt" -days 30 \
    -subj "/CN=Rallyxon Test TLS Root" -config "$out/ext.cnf" -extensions root 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout "$out/tls.key" -out "$out/tls.csr" -subj "/CN=127.0.0.1" \
    -config "$out/ext.cnf" 2>/dev/null
openssl x509 -req -in "$out/tls.csr" -CA "$out/tls-root.crt" -CAkey "$out/tls-root.key" -CAcreateserial \
    -out "$out/tls.crt" -days 30 -extfile "$out/ext.cnf" -extensions server 2>/dev/null
rm "$out/tls-root.key" "$out/tls.csr" "$out/ext.cnf" "$out/tls-root.srl"
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$out/sign.key" 2>/dev/null
openssl pkey -in "$out/sign.key" -pubout -out "$out/sign.pub"
size="$(stat -c %s "$installer")"
sha="$(openssl dgst -sha256 -r "$installer" | cut -d' ' -f1)"
printf 'version=1.02\nsize=%s\nsha256=%s\n' "$size" "$sha" >"$out/installer.manifest"
openssl dgst -sha256 -sign "$out/sign.key" -out "$out/installer.manifest.sig" "$out/installer.manifest"
rm "$out/sign.key"
