#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <optional>

// The signed description of one published installer. Its signature is what
// binds the installer's bytes to the version offered, so that a genuine but
// older installer cannot be passed off as a newer one.
//
// The file is three lines, in this order, each ended by a line feed:
//   version=1.02
//   size=1234567
//   sha256=<64 hexadecimal digits>
struct InstallerManifest
{
    QString version;
    qint64 size = 0;
    QByteArray sha256; // 32 bytes
};

// Largest manifest (and manifest signature) that is read.
inline constexpr qint64 kMaxManifestSize = 4096;

// The manifest in text, or nothing when it is not exactly the form above.
std::optional<InstallerManifest> ParseInstallerManifest(const QByteArray& text);

// True when text is a version text: digits, one dot, digits.
bool IsVersionText(const QString& text);
