/*
 * Checks a manifest's ECDSA signature with the platform's crypto library and reduces the outcome
 * to yes or no. ManifestSigned rejects an absent key or an implausible signature length, then
 * calls VerifyP256, which exists once for Windows and once for OpenSSL with the same signature and
 * results. Both versions parse the key, insist on the P-256 curve and then verify; they keep
 * nothing between calls. The three-way Check result serves the log message, since only Valid lets
 * a manifest pass.
 */
#include "installerverifier.h"

#include "updatelog.h"

#include <QDebug>

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After windows.h:
#include <bcrypt.h>
#include <wincrypt.h>

#include <QCryptographicHash>

#include <algorithm>
#include <cstring>
#else
#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#endif

#include <memory>

namespace {

// A DER ECDSA signature of P-256 is at most 72 bytes; anything far larger is
// not one.
constexpr qsizetype kMaxSignatureSize = 256;

// BadKey points to a fault in the build's key, Mismatch to the signature or the attempt to verify
// it.
enum class Check { BadKey, Mismatch, Valid };

#ifdef Q_OS_WIN

// For buffers that CryptDecodeObjectEx allocates under CRYPT_DECODE_ALLOC_FLAG, which must be
// released with LocalFree.
struct LocalFreeDeleter
{
    void operator()(void* memory) const { LocalFree(memory); }
};
struct KeyDestroyer
{
    void operator()(void* key) const { BCryptDestroyKey(static_cast<BCRYPT_KEY_HANDLE>(key)); }
};
using Key = std::unique_ptr<void, KeyDestroyer>;

// The publisher's key from its PEM "PUBLIC KEY", imported into the system's
// crypto API; empty unless it is a P-256 key.
Key ImportP256Key(const QByteArray& pem)
{
    // The first call has no buffer and only reports the size needed; the second fills the buffer
    // and sets derSize to the length written, which is the one used from there on.
    DWORD derSize = 0;
    if (!CryptStringToBinaryA(pem.constData(), DWORD(pem.size()), CRYPT_STRING_BASE64HEADER, nullptr,
                              &derSize, nullptr, nullptr))
        return {};
    QByteArray der(qsizetype(derSize), '\0');
    if (!CryptStringToBinaryA(pem.constData(), DWORD(pem.size()), CRYPT_STRING_BASE64HEADER,
                              reinterpret_cast<BYTE*>(der.data()), &derSize, nullptr, nullptr))
        return {};

    CERT_PUBLIC_KEY_INFO* info = nullptr;
    DWORD infoSize = 0;
    if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO,
                             reinterpret_cast<const BYTE*>(der.constData()), derSize, CRYPT_DECODE_ALLOC_FLAG,
                             nullptr, &info, &infoSize))
        return {};
    const std::unique_ptr<void, LocalFreeDeleter> infoOwner(info);

    // Points into info's buffer, so infoOwner must live until the curve has been decoded.
    const CRYPT_OBJID_BLOB& parameters = info->Algorithm.Parameters;
    LPSTR* curve = nullptr; // the decoder's buffer starts with the text's address
    DWORD curveSize = 0;
    // The algorithm is tested first because only an elliptic curve key is expected to carry a
    // curve identifier in its parameters.
    if (std::strcmp(info->Algorithm.pszObjId, szOID_ECC_PUBLIC_KEY) != 0 ||
        !CryptDecodeObjectEx(X509_ASN_ENCODING, X509_OBJECT_IDENTIFIER, parameters.pbData, parameters.cbData,
                             CRYPT_DECODE_ALLOC_FLAG, nullptr, &curve, &curveSize))
        return {};
    const std::unique_ptr<void, LocalFreeDeleter> curveOwner(curve);
    if (std::strcmp(*curve, szOID_ECC_CURVE_P256) != 0)
        return {};

    BCRYPT_KEY_HANDLE key = nullptr;
    if (!CryptImportPublicKeyInfoEx2(X509_ASN_ENCODING, info, 0, nullptr, &key))
        return {};
    return Key(key);
}

// A big-endian, 32-byte coordinate from one of the decoder's little-endian
// integers; false when it does not fit.
bool PutCoordinate(const CRYPT_UINT_BLOB& value, unsigned char* out)
{
    // The most significant bytes come last in little-endian order, so zeros there are padding. A
    // 33-byte value with a zero at the end shrinks to 32 and fits; one without it is refused.
    DWORD size = value.cbData;
    while (size > 0 && value.pbData[size - 1] == 0)
        --size;
    if (size > 32)
        return false;
    std::fill(out, out + 32, 0);
    // Right-aligned after the zero fill: the value 0x0102, stored as 02 01, becomes thirty zero
    // bytes followed by 01 02.
    std::reverse_copy(value.pbData, value.pbData + size, out + (32 - size));
    return true;
}

Check VerifyP256(const QByteArray& publicKeyPem, const QByteArray& message, const QByteArray& signature)
{
    const Key key = ImportP256Key(publicKeyPem);
    if (!key)
        return Check::BadKey;

    CERT_ECC_SIGNATURE* decoded = nullptr;
    DWORD decodedSize = 0;
    if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ECC_SIGNATURE,
                             reinterpret_cast<const BYTE*>(signature.constData()), DWORD(signature.size()),
                             CRYPT_DECODE_ALLOC_FLAG, nullptr, &decoded, &decodedSize))
        return Check::Mismatch;
    const std::unique_ptr<void, LocalFreeDeleter> decodedOwner(decoded);
    // BCryptVerifySignature wants r and s as two fixed 32-byte halves, not the DER form in which
    // the signature arrives.
    unsigned char raw[64];
    if (!PutCoordinate(decoded->r, raw) || !PutCoordinate(decoded->s, raw + 32))
        return Check::Mismatch;

    // BCrypt verifies a finished digest, so the message is hashed here; the OpenSSL version passes
    // the whole message and hashes inside the call.
    QByteArray digest = QCryptographicHash::hash(message, QCryptographicHash::Sha256);
    const NTSTATUS status = BCryptVerifySignature(static_cast<BCRYPT_KEY_HANDLE>(key.get()), nullptr,
                                                  reinterpret_cast<PUCHAR>(digest.data()),
                                                  ULONG(digest.size()), raw, ULONG(sizeof raw), 0);
    // Any status other than zero counts as a mismatch, so a failing call refuses the manifest too.
    return status == 0 ? Check::Valid : Check::Mismatch;
}

#else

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

// The key type alone covers many curves, such as P-384, so the curve's name is looked up as well.
// Comparing numeric identifiers avoids depending on one spelling of the name; a failed lookup
// means no.
bool IsP256(EVP_PKEY* key)
{
    if (EVP_PKEY_id(key) != EVP_PKEY_EC)
        return false;
    char group[64] = {};
    size_t length = 0;
    return EVP_PKEY_get_group_name(key, group, sizeof group, &length) == 1 &&
           OBJ_txt2nid(group) == NID_X9_62_prime256v1;
}

Check VerifyP256(const QByteArray& publicKeyPem, const QByteArray& message, const QByteArray& signature)
{
    // Declared first, hence destroyed last, after the OpenSSL objects below have been freed.
    const ErrorQueueGuard clearErrors;
    const std::unique_ptr<BIO, BioFree> bio(
        BIO_new_mem_buf(publicKeyPem.constData(), int(publicKeyPem.size())));
    if (!bio)
        return Check::BadKey;
    const std::unique_ptr<EVP_PKEY, PkeyFree> key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    if (!key || !IsP256(key.get()))
        return Check::BadKey;

    const std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    // A failed setup is reported as a mismatch, because the key has already been accepted by this
    // point.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1)
        return Check::Mismatch;
    // Only 1 is a match; a malformed signature can give a negative result, which must not read as
    // true.
    const bool valid =
        EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                         size_t(signature.size()),
                         reinterpret_cast<const unsigned char*>(message.constData()),
                         size_t(message.size())) == 1;
    return valid ? Check::Valid : Check::Mismatch;
}

#endif

} // namespace

bool ManifestVerifier::ManifestSigned(const QByteArray& manifest, const QByteArray& signature) const
{
    if (publicKeyPem.isEmpty()) {
        qCDebug(lcUpdate, "Installer refused: this build has no update signing key");
        return false;
    }
    // The upper bound is loose on purpose, as DER lengths vary with the values of r and s; exact
    // form is left to the decoder. It also keeps the Windows version's cast of the size to DWORD
    // lossless.
    if (signature.isEmpty() || signature.size() > kMaxSignatureSize) {
        qCDebug(lcUpdate, "Installer refused: manifest signature missing or malformed");
        return false;
    }
    switch (VerifyP256(publicKeyPem, manifest, signature)) {
    case Check::Valid:
        return true;
    case Check::BadKey:
        qCDebug(lcUpdate, "Installer refused: the update signing key is not a P-256 public key");
        return false;
    // Leaves the switch for the shared refusal below, so a value without a case would be refused
    // as well.
    case Check::Mismatch:
        break;
    }
    qCDebug(lcUpdate, "Installer refused: manifest signature does not match");
    return false;
}
