// Online update check and installer launch.
#include "installerverifier.h"
#include "mainwindow.h"
#include "updatechecker.h"
#include "updateconfig.h"

std::unique_ptr<InstallerVerifier> MakeBuildVerifier()
{
#ifdef Q_OS_WIN
    // The key hash is kept as hex text and decoded to raw bytes here.
    return std::make_unique<AuthenticodeVerifier>(QByteArray(kUpdatePublicKeyPem),
                                                  QString::fromUtf8(kUpdatePublisher),
                                                  QByteArray::fromHex(kUpdatePublisherKeySha256));
#else
    return std::make_unique<ManifestVerifier>(QByteArray(kUpdatePublicKeyPem));
#endif
}

bool MainWindow::CheckForUpdate()
{
    // RunUpdateCheck only borrows the verifier, so it must outlive the call, which blocks through
    // the dialogs and the download.
    const std::unique_ptr<InstallerVerifier> verifier = MakeBuildVerifier();
    // Newer notes are appended to updateNotes, so text from an earlier check stays in front.
    return RunUpdateCheck(QUrl(QString::fromLatin1(kUpdateBaseUrl)), *verifier, updateNotes);
}
