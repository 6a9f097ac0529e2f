/*
 * Checks a detached Ed25519 signature over a manifest's exact bytes and returns false on every
 * path except a successful match. Cheap tests of the key and of the signature's length come first.
 * The PEM key is then parsed and the check runs through OpenSSL or, on Windows, through
 * Ed25519KeyFromPem and Ed25519Verify. The key is parsed anew on each call, so calls share no
 * state beyond the key text.
 */
#include "installerverifier.h"

#include <QDebug>

#ifdef Q_OS_WIN
#include "ed25519.h"
#else
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#endif

namespace {

constexpr qsizetype kSignatureSize = 64;

#ifndef Q_OS_WIN

struct BioFree
{
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct PkeyFree
{
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree
{
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// The TLS layer shares this thread's OpenSSL error queue; a refused key or
// signature must not leave entries there for it to misread.
struct ErrorQueueGuard
{
    ErrorQueueGuard() = default;
    ErrorQueueGuard(const ErrorQueueGuard&) = delete;
    ErrorQueueGuard& operator=(const ErrorQueueGuard&) = delete;
    ~ErrorQueueGuard() { ERR_clear_error(); }
};

#endif

} // namespace

bool Ed25519Verifier::ManifestSigned(const QByteArray& manifest, const QByteArray& signature) const
{
    if (publicKeyPem.isEmpty()) {
        qDebug("Installer refused: this build has no update signing key");
        return false;
    }
    if (signature.size() != kSignatureSize) {
        qDebug("Installer refused: manifest signature missing or malformed");
        return false;
    }

#ifdef Q_OS_WIN
    // The system's crypto API has no Ed25519.
    const std::optional<QByteArray> key = Ed25519KeyFromPem(publicKeyPem);
    if (!key) {
        qDebug("Installer refused: the update signing key is not an Ed25519 public key");
        return false;
    }
    const bool valid = Ed25519Verify(*key, manifest, signature);
#else
    // Declared before the OpenSSL objects, so it is destroyed after them and also clears whatever
    // freeing them may queue.
    const ErrorQueueGuard clearErrors;
    // The BIO reads publicKeyPem's bytes in place without copying them, so they must stay
    // unchanged while it lives.
    const std::unique_ptr<BIO, BioFree> bio(
        BIO_new_mem_buf(publicKeyPem.constData(), int(publicKeyPem.size())));
    if (!bio)
        return false;
    const std::unique_ptr<EVP_PKEY, PkeyFree> key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    // The PEM reader accepts other key types too, such as RSA, so the type needs its own test.
    if (!key || EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519) {
        qDebug("Installer refused: the update signing key is not an Ed25519 public key");
        return false;
    }

    const std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    // The digest argument stays null because Ed25519 does its own hashing; OpenSSL refuses a
    // digest named here.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    // Only 1 means a match: 0 is a mismatch and other values are errors, so a plain truth test
    // would let a negative result pass.
    const bool valid =
        EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                         size_t(signature.size()),
                         reinterpret_cast<const unsigned char*>(manifest.constData()),
                         size_t(manifest.size())) == 1;
#endif
    if (!valid)
        qDebug("Installer refused: manifest signature does not match");
    return valid;
}
