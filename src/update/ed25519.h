#pragma once

#include <QByteArray>

#include <optional>

// Ed25519 signature verification of its own, for systems without a crypto
// library that offers it (Windows' CNG does not). Verification only: every
// input is public, so nothing here needs to run in constant time.

// The 32-byte key from a PEM "PUBLIC KEY" (SubjectPublicKeyInfo) of an Ed25519
// key, or nothing when pem is not exactly that.
std::optional<QByteArray> Ed25519KeyFromPem(const QByteArray& pem);

// True when signature (64 bytes) is a valid signature of message under the
// 32-byte public key. A non-canonical S or an undecodable key is refused.
bool Ed25519Verify(const QByteArray& publicKey, const QByteArray& message, const QByteArray& signature);
