#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <memory>
#include <utility>

// Decides whether a downloaded installer comes from the publisher. The
// program starts what passes, so every backend refuses when in doubt.
//
// Two checks: the signed manifest published beside the installer (it binds
// the version offered to the installer's size and hash), and whatever check
// of the installer file itself the host system has.
class HeldFile;

class InstallerVerifier
{
public:
    virtual ~InstallerVerifier() = default;

    // True when signature is the publisher's signature over manifest, the
    // manifest's bytes exactly as fetched.
    virtual bool ManifestSigned(const QByteArray& manifest, const QByteArray& signature) const = 0;

    // True when the installer, held open, passes the host system's own code
    // signature check; true where the system has none (the manifest's hash
    // then stands for the file alone).
    virtual bool InstallerTrusted(const HeldFile& installer) const = 0;
};

// Suffixes of the manifest and of its detached signature beside the installer.
inline constexpr char kManifestSuffix[] = ".manifest";
inline constexpr char kManifestSignatureSuffix[] = ".manifest.sig";

// The manifest's signature: ECDSA over P-256 with SHA-256, DER-encoded as
// `openssl dgst -sha256 -sign` writes it, checked against the publisher's
// public key in PEM form by the system's crypto library (OpenSSL; on Windows
// the system's own). Without a usable key everything is refused. Where the
// system has no file signature check, that is all.
class ManifestVerifier : public InstallerVerifier
{
public:
    explicit ManifestVerifier(QByteArray publicKeyPem) : publicKeyPem(std::move(publicKeyPem)) {}
    bool ManifestSigned(const QByteArray& manifest, const QByteArray& signature) const override;
    bool InstallerTrusted(const HeldFile&) const override { return true; }

private:
    QByteArray publicKeyPem;
};

#ifdef Q_OS_WIN
// On Windows the installer must also carry a valid Authenticode signature of
// the publisher: the signer's name, and when the build names one, the SHA-256
// of its certificate's public key (SubjectPublicKeyInfo, DER).
class AuthenticodeVerifier final : public ManifestVerifier
{
public:
    AuthenticodeVerifier(QByteArray publicKeyPem, QString publisher, QByteArray publisherKeySha256)
        : ManifestVerifier(std::move(publicKeyPem)), publisher(std::move(publisher)),
          publisherKeySha256(std::move(publisherKeySha256))
    {
    }
    bool InstallerTrusted(const HeldFile& installer) const override;

private:
    QString publisher;
    QByteArray publisherKeySha256; // 32 bytes, or empty: the name alone
};
#endif

// The verifier of this build, with the build's manifest key (and, on
// Windows, its Authenticode publisher).
std::unique_ptr<InstallerVerifier> MakeBuildVerifier();
