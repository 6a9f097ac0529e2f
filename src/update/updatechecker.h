#pragma once

#include <QString>
#include <QUrl>

#include <functional>

class InstallerVerifier;

// Where the version notes and installers live below the server's base address.
inline constexpr char kUpdateFolder[] = "/Telechargements/Rallyxon/";

// Largest installer that is downloaded; a larger one is refused.
inline constexpr qint64 kMaxInstallerSize = qint64(512) * 1024 * 1024;

// A download that receives nothing for this long is given up.
inline constexpr int kStallTimeoutMs = 30000;

struct UpdateCheckOptions
{
    qint64 maxInstallerSize = kMaxInstallerSize;
    int stallTimeoutMs = kStallTimeoutMs;
    // Called with the installer's absolute path once it has been checked and
    // named, just before it is started.
    std::function<void(const QString&)> beforeStart;
};

// The whole update check against the server at baseUrl (https only): reads the
// newest published version, asks the operator, downloads the installer into
// "sw_fw", has verifier accept it and starts it. updateNotes receives the
// notes of a newer version. True only when the installer was started. Every
// failure after the operator's yes is shown in a box with its reason.
bool RunUpdateCheck(const QUrl& baseUrl, const InstallerVerifier& verifier, QString& updateNotes,
                    const UpdateCheckOptions& options = {});
