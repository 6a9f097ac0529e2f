#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <memory>
#include <utility>

// Decides whether a downloaded installer comes from the publisher. The
// program starts what passes, so every backend refuses when in doubt.
class InstallerVerifier
{
public:
    virtual ~InstallerVerifier() = default;

    // Suffix of the signature file published beside the installer on the
    // update server, or empty when the signature is inside the installer.
    virtual QString SignatureSuffix() const = 0;

    // True when the file at installerPath carries a valid signature of the
    // publisher; signature is the fetched detached signature, if any.
    virtual bool Verify(const QString& installerPath, const QByteArray& signature) const = 0;
};

#ifndef Q_OS_WIN
// A detached Ed25519 signature (the 64 raw bytes over the whole file), checked
// against the publisher's public key in PEM form. Without a usable key every
// installer is refused.
class Ed25519Verifier final : public InstallerVerifier
{
public:
    explicit Ed25519Verifier(QByteArray publicKeyPem) : publicKeyPem(std::move(publicKeyPem)) {}
    QString SignatureSuffix() const override { return QStringLiteral(".sig"); }
    bool Verify(const QString& installerPath, const QByteArray& signature) const override;

private:
    QByteArray publicKeyPem;
};
#endif

#ifdef Q_OS_WIN
// The host system's Authenticode check, with the signer's name compared with
// the expected publisher.
class AuthenticodeVerifier final : public InstallerVerifier
{
public:
    explicit AuthenticodeVerifier(QString publisher) : publisher(std::move(publisher)) {}
    QString SignatureSuffix() const override { return QString(); }
    bool Verify(const QString& installerPath, const QByteArray& signature) const override;

private:
    QString publisher;
};
#endif

// The verifier of this build: Authenticode on Windows, Ed25519 with the
// build's public key elsewhere.
std::unique_ptr<InstallerVerifier> MakeBuildVerifier();
