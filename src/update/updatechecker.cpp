#include "updatechecker.h"

#include "installerverifier.h"
#include "versionnotes.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>

#include <memory>

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("MainWindow", text);
}

struct Download
{
    QByteArray body;
    bool complete = false; // finished, no network error, HTTP success status
};

// One GET, waited for in a local event loop so the window keeps working.
// No time limit: the request ends when the network layer reports it finished.
Download Fetch(const QUrl& url)
{
    QEventLoop loop;
    QNetworkAccessManager manager;
    std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(url)));
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec();

    Download download;
    download.body = reply->readAll();
    // The loop also ends when the application quits; an unfinished reply is no download.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    download.complete =
        reply->isFinished() && reply->error() == QNetworkReply::NoError && status >= 200 && status < 300;
    return download;
}

QUrl ResourceUrl(const QUrl& baseUrl, const QString& name)
{
    const QString base = baseUrl.toString(QUrl::StripTrailingSlash);
    return QUrl(base + QLatin1String(kUpdateFolder) + name);
}

void ReportNotStartable(const QString& absolutePath)
{
    QMessageBox::critical(nullptr, tr("Setup program cannot be executed"),
                          tr("Setup program cannot be executed at following path: ") + absolutePath,
                          QMessageBox::Ok);
}

} // namespace

bool RunUpdateCheck(const QUrl& baseUrl, const InstallerVerifier& verifier, QString& updateNotes)
{
    // Installers are only ever taken from an authenticated server.
    if (!baseUrl.isValid() || baseUrl.scheme() != QLatin1String("https") || baseUrl.host().isEmpty()) {
        qDebug("Cannot connect to Website");
        return false;
    }

    const Download notesFile = Fetch(ResourceUrl(baseUrl, QStringLiteral("VersionNotes.txt")));
    const VersionNotes notes = ReadVersionNotes(notesFile.body);
    if (notes.outcome != VersionNotes::Outcome::Newer) {
        qDebug("%s", VersionNotesLogLine(notes.outcome));
        return false;
    }
    const QString& version = notes.version;
    const QString relativePath = InstallerRelativePath(version);
    if (relativePath.isEmpty()) {
        qDebug("Cannot parse Version file");
        return false;
    }
    updateNotes += notes.notes;
    qDebug("Update Requested - Actual Version = %d", appVersion);

    const QString question =
        tr("Version ") + version +
        tr(" is available.\n\nDo you want to update and restart now?\n\nContent of this new "
           "version:\n") +
        updateNotes;
    if (QMessageBox::question(nullptr, tr("New version available"), question,
                              QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return false;

    const QString installerName = QFileInfo(relativePath).fileName();
    const QUrl installerUrl = ResourceUrl(baseUrl, installerName);
    const Download installer = Fetch(installerUrl);
    if (installer.body.isEmpty())
        return false;

    const QString folder = QLatin1String(kInstallerFolder);
    QDir workDir(QDir::currentPath());
    if (!workDir.exists(folder))
        workDir.mkdir(folder);
    QFile file(relativePath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qDebug("Cannot write file");
        return false;
    }
    const bool written = file.write(installer.body) == installer.body.size() && file.flush();
    file.close();
    if (!written) {
        qDebug("Cannot write file");
        file.remove();
        return false;
    }

    const QString absolutePath = QDir::currentPath() + u'/' + relativePath;
    bool trusted = installer.complete;
    if (!trusted)
        qDebug("Installer refused: incomplete download");
    if (trusted) {
        QByteArray signature;
        const QString suffix = verifier.SignatureSuffix();
        if (!suffix.isEmpty()) {
            const Download signatureFile = Fetch(ResourceUrl(baseUrl, installerName + suffix));
            if (signatureFile.complete)
                signature = signatureFile.body;
        }
        trusted = verifier.Verify(absolutePath, signature);
    }
    if (!trusted) {
        // An unverified file must not stay behind under the installer's name.
        QFile::remove(relativePath);
        ReportNotStartable(absolutePath);
        return false;
    }

    file.setPermissions(file.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeUser);
    if (!QProcess::startDetached(absolutePath, QStringList())) {
        ReportNotStartable(absolutePath);
        return false;
    }
    return true;
}
