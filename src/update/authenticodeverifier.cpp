#include "installerverifier.h"

#include "authenticode_win.h"

#include <QDebug>
#include <QDir>

bool AuthenticodeVerifier::InstallerTrusted(const QString& installerPath) const
{
    const std::wstring path = QDir::toNativeSeparators(installerPath).toStdWString();
    const std::wstring name = publisher.toStdWString();
    const bool trusted = AuthenticodeSignedBy(path.c_str(), name.c_str());
    if (!trusted)
        qDebug("Installer refused: no valid signature of the publisher");
    return trusted;
}
