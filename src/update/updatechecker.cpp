#include "updatechecker.h"

#include "heldfile.h"
#include "installermanifest.h"
#include "installerverifier.h"
#include "versionnotes.h"

#include <QCoreApplication>
#include <QCryptographicHash>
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
#include <QRandomGenerator>

#include <memory>
#include <optional>

#ifdef Q_OS_WIN
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("MainWindow", text);
}

// Bytes taken from the network at a time and held in the reply at most.
constexpr qint64 kChunkSize = 256 * 1024;

struct Download
{
    QByteArray body;       // empty when the body went to a sink
    qint64 received = 0;   // bytes of body taken
    bool complete = false; // finished, no network error, HTTP success status, within the limit
    bool tooLarge = false; // more than the limit announced or sent: the rest was not read
    bool writeFailed = false;
};

// One GET, waited for in a local event loop so the window keeps working.
// No time limit: the request ends when the network layer reports it finished.
// At most maxSize bytes are taken, into body or, given a sink, written there
// as they arrive so that nothing large is ever held in memory.
Download Fetch(const QUrl& url, qint64 maxSize, QIODevice* sink = nullptr)
{
    QEventLoop loop;
    QNetworkAccessManager manager;
    std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(url)));
    reply->setReadBufferSize(kChunkSize);
    Download download;

    const auto drain = [&] {
        while (!download.tooLarge && !download.writeFailed && reply->bytesAvailable() > 0) {
            const QByteArray chunk = reply->read(kChunkSize);
            if (chunk.size() > maxSize - download.received) {
                download.tooLarge = true;
            } else if (sink) {
                download.writeFailed = sink->write(chunk) != chunk.size();
            } else {
                download.body += chunk;
            }
            if (!download.tooLarge)
                download.received += chunk.size();
        }
        if ((download.tooLarge || download.writeFailed) && reply->isRunning())
            reply->abort();
    };
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, &loop, [&] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > maxSize) {
            download.tooLarge = true;
            reply->abort();
        }
    });
    QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, drain);
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec();
    drain();

    // The loop also ends when the application quits; an unfinished reply is no download.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    download.complete = reply->isFinished() && reply->error() == QNetworkReply::NoError && status >= 200 &&
                        status < 300 && !download.tooLarge && !download.writeFailed;
    return download;
}

QUrl ResourceUrl(const QUrl& baseUrl, const QString& name)
{
    const QString base = baseUrl.toString(QUrl::StripTrailingSlash);
    return QUrl(base + QLatin1String(kUpdateFolder) + name);
}

// True when the manifest published beside the installer is signed by the
// publisher, names the version that was offered, and gives the size and
// SHA-256 of the file at path.
bool MatchesSignedManifest(const QUrl& baseUrl, const QString& installerName, const QString& version,
                           HeldFile& installer, const InstallerVerifier& verifier)
{
    const Download manifestFile =
        Fetch(ResourceUrl(baseUrl, installerName + QLatin1String(kManifestSuffix)), kMaxManifestSize);
    const Download signatureFile = Fetch(
        ResourceUrl(baseUrl, installerName + QLatin1String(kManifestSignatureSuffix)), kMaxManifestSize);
    if (!manifestFile.complete || !signatureFile.complete) {
        qDebug("Installer refused: no manifest or no manifest signature");
        return false;
    }
    if (!verifier.ManifestSigned(manifestFile.body, signatureFile.body))
        return false;
    const std::optional<InstallerManifest> manifest = ParseInstallerManifest(manifestFile.body);
    if (!manifest) {
        qDebug("Installer refused: malformed manifest");
        return false;
    }
    // A genuine manifest of another version means an installer other than the one offered.
    if (manifest->version != version) {
        qDebug("Installer refused: its manifest is for version %s", qPrintable(manifest->version));
        return false;
    }

    // Read through the handle that stays open until the start: the bytes checked are the bytes started.
    QFile& file = installer.Reader();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file) || file.error() != QFileDevice::NoError) {
        qDebug("Installer refused: cannot read it back");
        return false;
    }
    if (file.size() != manifest->size || hash.result() != manifest->sha256) {
        qDebug("Installer refused: size or SHA-256 differs from its manifest");
        return false;
    }
    return true;
}

// A fresh file in folder that a download goes to until it has been checked.
// It is created exclusively, so it is never an older file, nor reached
// through a link planted in its place; it is removed again unless kept.
class FreshFile
{
public:
    FreshFile() = default;
    FreshFile(const FreshFile&) = delete;
    FreshFile& operator=(const FreshFile&) = delete;
    ~FreshFile()
    {
        file.close();
        if (!kept && !path.isEmpty())
            QFile::remove(path);
    }

    bool Create(const QString& folder)
    {
        for (int attempt = 0; attempt < 16; ++attempt) {
            const QString candidate = folder + QStringLiteral("/.download-") +
                                      QString::number(QRandomGenerator::system()->generate64(), 36);
            switch (CreateExclusive(candidate)) {
            case Result::Created:
                path = candidate;
                return true;
            case Result::Exists:
                continue;
            case Result::Failed:
                return false;
            }
        }
        return false;
    }

    QFile file;
    QString path;
    bool kept = false;

private:
    enum class Result { Created, Exists, Failed };

    Result CreateExclusive(const QString& candidate)
    {
#ifdef Q_OS_WIN
        const HANDLE handle =
            CreateFileW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(candidate).utf16()),
                        GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE)
            return GetLastError() == ERROR_FILE_EXISTS ? Result::Exists : Result::Failed;
        const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY);
        if (fd < 0) {
            CloseHandle(handle);
            QFile::remove(candidate);
            return Result::Failed;
        }
#else
        const int fd = ::open(QFile::encodeName(candidate).constData(),
                              O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            return errno == EEXIST ? Result::Exists : Result::Failed;
#endif
        if (!file.open(fd, QIODevice::ReadWrite, QFileDevice::AutoCloseHandle)) {
#ifdef Q_OS_WIN
            _close(fd);
#else
            ::close(fd);
#endif
            QFile::remove(candidate);
            return Result::Failed;
        }
        return Result::Created;
    }
};

void ReportNotStartable(const QString& absolutePath)
{
    QMessageBox::critical(nullptr, tr("Setup program cannot be executed"),
                          tr("Setup program cannot be executed at following path: ") + absolutePath,
                          QMessageBox::Ok);
}

} // namespace

bool RunUpdateCheck(const QUrl& baseUrl, const InstallerVerifier& verifier, QString& updateNotes,
                    qint64 maxInstallerSize)
{
    // Installers are only ever taken from an authenticated server.
    if (!baseUrl.isValid() || baseUrl.scheme() != QLatin1String("https") || baseUrl.host().isEmpty()) {
        qDebug("Cannot connect to Website");
        return false;
    }

    const Download notesFile =
        Fetch(ResourceUrl(baseUrl, QStringLiteral("VersionNotes.txt")), kMaxNotesFileSize);
    if (notesFile.tooLarge) {
        qDebug("Cannot parse Version file");
        return false;
    }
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

    // Long notes would push the buttons off the screen: the question holds
    // their start, the box's details all of them.
    const NotesPreview preview = PreviewNotes(updateNotes);
    QString question = tr("Version ") + version +
                       tr(" is available.\n\nDo you want to update and restart now?\n\nContent of this new "
                          "version:\n") +
                       preview.text;
    if (preview.cut) {
        if (!question.endsWith(u'\n'))
            question += u'\n';
        question += QChar(0x2026);
    }
    QMessageBox box(QMessageBox::Question, tr("New version available"), question,
                    QMessageBox::Yes | QMessageBox::No);
    if (preview.cut)
        box.setDetailedText(QString(updateNotes).replace(QLatin1String("\r\n"), QLatin1String("\n")));
    if (box.exec() != QMessageBox::Yes)
        return false;

    const QString folder = QLatin1String(kInstallerFolder);
    QDir workDir(QDir::currentPath());
    if (!workDir.exists(folder))
        workDir.mkdir(folder);
    // The download goes to a fresh file of its own and takes the installer's
    // name only once it has passed the checks.
    FreshFile download;
    if (!download.Create(folder)) {
        qDebug("Cannot write file");
        return false;
    }
    QFile& file = download.file;

    const QString installerName = QFileInfo(relativePath).fileName();
    const QUrl installerUrl = ResourceUrl(baseUrl, installerName);
    const Download installer = Fetch(installerUrl, maxInstallerSize, &file);
    const bool written = !installer.writeFailed && file.flush();
    file.close();
    if (!written) {
        qDebug("Cannot write file");
        return false;
    }
    if (installer.received == 0 && !installer.tooLarge)
        return false;

    const QString absolutePath = QDir::currentPath() + u'/' + relativePath;
    bool trusted = installer.complete;
    if (installer.tooLarge)
        qDebug("Installer refused: larger than %lld bytes", static_cast<long long>(maxInstallerSize));
    else if (!trusted)
        qDebug("Installer refused: incomplete download");
    // Opened once, and held open until the installer has started.
    HeldFile held;
    if (trusted && !held.Open(download.path)) {
        qDebug("Installer refused: cannot read it back");
        trusted = false;
    }
    if (trusted)
        trusted = MatchesSignedManifest(baseUrl, installerName, version, held, verifier) &&
                  verifier.InstallerTrusted(held);
    if (!trusted) {
        // The refused download goes with the temporary file; an older copy stays.
        ReportNotStartable(absolutePath);
        return false;
    }

    QFile::setPermissions(download.path,
                          QFile::permissions(download.path) | QFileDevice::ExeOwner | QFileDevice::ExeUser);
    if (!held.RenameTo(relativePath)) {
        qDebug("Cannot write file");
        return false;
    }
    download.kept = true;
    if (!QProcess::startDetached(absolutePath, QStringList())) {
        ReportNotStartable(absolutePath);
        return false;
    }
    return true;
}
