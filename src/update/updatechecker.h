#pragma once

#include <QString>
#include <QUrl>

class InstallerVerifier;

// Where the version notes and installers live below the server's base address.
inline constexpr char kUpdateFolder[] = "/Telechargements/Rallyxon/";

// Largest installer that is downloaded; a larger one is refused.
inline constexpr qint64 kMaxInstallerSize = qint64(512) * 1024 * 1024;

// The whole update check against the server at baseUrl (https only): reads the
// newest published version, asks the operator, downloads the installer into
// "sw_fw", has verifier accept it and starts it. updateNotes receives the
// notes of a newer version. True only when the installer was started.
bool RunUpdateCheck(const QUrl& baseUrl, const InstallerVerifier& verifier, QString& updateNotes,
                    qint64 maxInstallerSize = kMaxInstallerSize);
