#!/usr/bin/env bash
# make-authenticode-fixtures.sh SUBJECT.exe OUTDIR - signs copies of a small
# Windows program for the Authenticode verifier's tests: with a test root's
# certificate issued to "Kestrivo", with one issued to another name, and
# tampered after signing; writes the root certificate (DER) and the SHA-256 of
# the publisher's public key beside them. Certificates are made afresh each time.
set -euo pipefail
subject="$1"
out="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
# osslsigncode will not write over an earlier run's output.
rm -f "$out/signed.exe" "$out/othername.exe"

cat >"$work/ext.cnf" <<'CNF'
[root]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[leaf]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
CNF

openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/root.key" -out "$work/root.crt" -days 30 \
    -subj "/CN=Rallyxon Test Root" -config "$work/ext.cnf" -extensions root 2>/dev/null
for who in Kestrivo Other; do
    openssl req -newkey rsa:2048 -nodes -keyout "$work/$who.key" -out "$work/$who.csr" -subj "/CN=$who" \
        -config "$work/ext.cnf" 2>/dev/null
    openssl x509 -req -in "$work/$who.csr" -CA "$work/root.crt" -CAkey "$work/root.key" -CAcreateserial \
        -out "$work/$who.crt" -days 30 -extfile "$work/ext.cnf" -extensions leaf 2>/dev/null
done

cp "$subject" "$out/unsigned.exe"
osslsigncode sign -certs "$work/Kestrivo.crt" -key "$work/Kestrivo.key" -h sha256 \
    -in "$subject" -out "$out/signed.exe" >/dev/null
osslsigncode sign -certs "$work/Other.crt" -key "$work/Other.key" -h sha256 \
    -in "$subject" -out "$out/othername.exe" >/dev/null
# One byte of the program changed after signing (inside the first section, not the signature).
cp "$out/signed.exe" "$out/tampered.exe"
printf '\xcc' | dd of="$out/tampered.exe" bs=1 seek=1100 conv=notrunc status=none
openssl x509 -in "$work/root.crt" -outform DER -out "$out/root.der"
openssl x509 -in "$work/Kestrivo.crt" -pubkey -noout | openssl pkey -pubin -outform DER |
    openssl dgst -sha256 -r | cut -d' ' -f1 >"$out/publisher-key.sha256"
