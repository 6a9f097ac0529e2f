#include "updatechecker.h"

#include "updatelog.h"

#include "heldfile.h"
#include "installerfolder.h"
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
#include <QProgressDialog>
#include <QTimer>

#include <memory>
#include <optional>

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("MainWindow", text);
}

// Bytes taken from the network at a time and held in the reply at most.
constexpr qint64 kChunkSize = 256 * 1024;
// Redirects followed at most; a loop ends here.
constexpr int kMaxRedirects = 10;
// Body of an answer other than 200 that is read (and dropped) before the request is given up.
constexpr qint64 kMaxSkippedBody = 64 * 1024;

struct Download
{
    QByteArray body;       // empty when the body went to a sink
    qint64 received = 0;   // bytes of body taken
    bool complete = false; // finished, no network error, HTTP status 200, within the limit, written
    bool cancelled = false;
    bool tooLarge = false; // more than the limit announced or sent: the rest was not read
    QString failure;       // why it is no download, for the operator; empty when complete
};

struct FetchLimits
{
    qint64 maxSize = 0;
    int stallTimeoutMs = kStallTimeoutMs;
};

QString StallText(int timeoutMs)
{
    return tr("No data arrived for %1 seconds; the download was given up.").arg(timeoutMs / 1000.0);
}

// Why a finished reply is no download, or empty.
QString ReplyFailure(QNetworkReply& reply)
{
    switch (reply.error()) {
    case QNetworkReply::InsecureRedirectError:
        return tr("The server sent the download on to an address that is not secure (%1).")
            .arg(QString::fromLatin1(reply.rawHeader("Location")));
    case QNetworkReply::TooManyRedirectsError:
        return tr("The server sent the download on too many times (a redirect loop).");
    default:
        break;
    }
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && status.toInt() != 200)
        return tr("The server answered with HTTP status %1 instead of the file.").arg(status.toInt());
    if (reply.error() != QNetworkReply::NoError)
        return tr("The download failed: %1").arg(reply.errorString());
    if (!status.isValid())
        return tr("The server sent no HTTP answer.");
    return QString();
}

// One GET, waited for in a local event loop so the window keeps working.
// Only a reply with HTTP status 200 is read. It ends when the network layer
// reports it finished, when nothing arrives for the stall time, or when the
// operator cancels it in progress. At most maxSize bytes are taken, into
// body or, given a sink, written there as they arrive so that nothing large
// is ever held in memory.
Download Fetch(const QUrl& url, const FetchLimits& limits, QIODevice* sink = nullptr,
               QProgressDialog* progress = nullptr)
{
    QEventLoop loop;
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    // Redirects stay on https, and do not go on for ever.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(kMaxRedirects);
    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    reply->setReadBufferSize(kChunkSize);
    Download download;
    bool& tooLarge = download.tooLarge;
    bool stalled = false;
    QString writeError;

    QTimer stall;
    stall.setSingleShot(true);
    stall.setInterval(limits.stallTimeoutMs);
    const auto stop = [&] {
        if (reply->isRunning())
            reply->abort();
    };
    QObject::connect(&stall, &QTimer::timeout, &loop, [&] {
        stalled = true;
        stop();
    });

    qint64 skipped = 0;
    const auto drain = [&] {
        if (!reply->isOpen())
            return;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (status.isValid() && status.toInt() != 200) {
            // The body of any other answer is never taken for the file, and
            // only a short one is waited for.
            skipped += reply->readAll().size();
            if (skipped > kMaxSkippedBody)
                stop();
            return;
        }
        while (!tooLarge && writeError.isEmpty() && reply->bytesAvailable() > 0) {
            const QByteArray chunk = reply->read(kChunkSize);
            if (chunk.size() > limits.maxSize - download.received) {
                tooLarge = true;
            } else if (sink) {
                if (sink->write(chunk) != chunk.size())
                    writeError = sink->errorString();
            } else {
                download.body += chunk;
            }
            if (!tooLarge)
                download.received += chunk.size();
        }
        if (progress) {
            // What has been written, of the announced size; an unknown size shows a busy bar.
            const qint64 total = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
            progress->setMaximum(total > 0 ? int(qMin<qint64>(total, INT_MAX)) : 0);
            progress->setValue(total > 0 ? int(qMin<qint64>(download.received, INT_MAX)) : 0);
        }
        if (!tooLarge && writeError.isEmpty())
            return;
        stop();
    };
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, &loop, [&] {
        stall.start();
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (status.toInt() == 200 && length.isValid() && length.toLongLong() > limits.maxSize) {
            tooLarge = true;
            stop();
        }
    });
    QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, [&] {
        stall.start();
        drain();
    });
    QObject::connect(reply.get(), &QNetworkReply::downloadProgress, &loop, [&] { stall.start(); });
    if (progress) {
        QObject::connect(progress, &QProgressDialog::canceled, &loop, [&] {
            download.cancelled = true;
            stop();
        });
    }
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    stall.start();
    if (!reply->isFinished())
        loop.exec();
    stall.stop();
    if (reply->isFinished())
        drain();

    if (download.cancelled)
        download.failure = tr("The download was cancelled.");
    else if (stalled)
        download.failure = StallText(limits.stallTimeoutMs);
    else if (tooLarge)
        download.failure = tr("The file is larger than %1 bytes.").arg(limits.maxSize);
    else if (!writeError.isEmpty())
        download.failure = tr("The installer could not be written: %1").arg(writeError);
    else if (!reply->isFinished()) // the loop also ends when the application quits
        download.failure = tr("The download did not finish.");
    else
        download.failure = ReplyFailure(*reply);
    download.complete = download.failure.isEmpty();
    if (!download.complete)
        download.body.clear();
    return download;
}

QUrl ResourceUrl(const QUrl& baseUrl, const QString& name)
{
    const QString base = baseUrl.toString(QUrl::StripTrailingSlash);
    return QUrl(base + QLatin1String(kUpdateFolder) + name);
}

// Empty when the manifest published beside the installer is signed by the
// publisher, names the version that was offered, and gives the size and
// SHA-256 of the held installer; otherwise why not.
QString SignedManifestMismatch(const QUrl& baseUrl, const QString& installerName, const QString& version,
                               HeldFile& installer, const InstallerVerifier& verifier, int stallTimeoutMs)
{
    const FetchLimits limits{kMaxManifestSize, stallTimeoutMs};
    const Download manifestFile =
        Fetch(ResourceUrl(baseUrl, installerName + QLatin1String(kManifestSuffix)), limits);
    if (!manifestFile.complete)
        return tr("The installer's signed manifest could not be fetched: %1").arg(manifestFile.failure);
    const Download signatureFile =
        Fetch(ResourceUrl(baseUrl, installerName + QLatin1String(kManifestSignatureSuffix)), limits);
    if (!signatureFile.complete)
        return tr("The signature of the installer's manifest could not be fetched: %1")
            .arg(signatureFile.failure);
    if (!verifier.ManifestSigned(manifestFile.body, signatureFile.body))
        return tr("The installer's manifest does not carry the publisher's signature.");
    const std::optional<InstallerManifest> manifest = ParseInstallerManifest(manifestFile.body);
    if (!manifest)
        return tr("The installer's manifest is malformed.");
    // A genuine manifest of another version means an installer other than the one offered.
    if (manifest->version != version)
        return tr("The installer's manifest is for version %1, not %2.").arg(manifest->version, version);

    // Read through the handle that stays open until the start: the bytes checked are the bytes started.
    QFile& file = installer.Reader();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file) || file.error() != QFileDevice::NoError)
        return tr("The installer cannot be read back: %1").arg(file.errorString());
    if (file.size() != manifest->size || hash.result() != manifest->sha256)
        return tr("The installer differs from its signed manifest (size or SHA-256).");
    return QString();
}

// The download's file, removed again unless it became the installer.
struct DownloadFile
{
    const InstallerFolder& folder;
    QString name;
    bool kept = false;
    ~DownloadFile()
    {
        if (!kept && !name.isEmpty())
            folder.Remove(name);
    }
};

// The box that every failure after the operator's yes ends in.
bool Fail(const QString& absolutePath, const QString& reason)
{
    qCDebug(lcUpdate, "Update failed: %s", qPrintable(reason));
    QMessageBox::critical(nullptr, tr("Setup program cannot be executed"),
                          tr("Setup program cannot be executed at following path: ") + absolutePath +
                              QStringLiteral("\n\n") + reason,
                          QMessageBox::Ok);
    return false;
}

} // namespace

bool RunUpdateCheck(const QUrl& baseUrl, const InstallerVerifier& verifier, QString& updateNotes,
                    const UpdateCheckOptions& options)
{
    // Installers are only ever taken from an authenticated server.
    if (!baseUrl.isValid() || baseUrl.scheme() != QLatin1String("https") || baseUrl.host().isEmpty()) {
        qCDebug(lcUpdate, "Cannot connect to Website");
        return false;
    }

    const Download notesFile = Fetch(ResourceUrl(baseUrl, QStringLiteral("VersionNotes.txt")),
                                     {kMaxNotesFileSize, options.stallTimeoutMs});
    if (!notesFile.complete) {
        qCDebug(lcUpdate, "%s",
                notesFile.tooLarge ? "Cannot parse Version file" : "Cannot connect to Website");
        qCDebug(lcUpdate, "Version notes not read: %s", qPrintable(notesFile.failure));
        return false;
    }
    const VersionNotes notes = ReadVersionNotes(notesFile.body);
    if (notes.outcome != VersionNotes::Outcome::Newer) {
        qCDebug(lcUpdate, "%s", VersionNotesLogLine(notes.outcome));
        return false;
    }
    const QString& version = notes.version;
    const QString relativePath = InstallerRelativePath(version);
    if (relativePath.isEmpty()) {
        qCDebug(lcUpdate, "Cannot parse Version file");
        return false;
    }
    updateNotes += notes.notes;
    qCDebug(lcUpdate, "Update Requested - Actual Version = %d", appVersion);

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
    // The notes come from the server: shown as they are, never as markup.
    box.setTextFormat(Qt::PlainText);
    if (preview.cut)
        box.setDetailedText(QString(updateNotes).replace(QLatin1String("\r\n"), QLatin1String("\n")));
    if (box.exec() != QMessageBox::Yes)
        return false;

    const QString absolutePath = QDir::currentPath() + u'/' + relativePath;
    const QString installerName = QFileInfo(relativePath).fileName();

    InstallerFolder folder;
    if (const QString refused = folder.Open(QLatin1String(kInstallerFolder)); !refused.isEmpty()) {
        qCDebug(lcUpdate, "Cannot write file");
        return Fail(absolutePath, refused);
    }
    if (const int removed = folder.RemoveStaleDownloads())
        qCDebug(lcUpdate, "Removed %d download(s) left by an interrupted update", removed);
    if (const QString blocked = folder.NameBlocked(installerName); !blocked.isEmpty()) {
        qCDebug(lcUpdate, "Cannot write file");
        return Fail(absolutePath, blocked);
    }

    // The download goes to a fresh file of its own and takes the installer's
    // name only once it has passed the checks.
    DownloadFile download{folder, QString()};
    Download installer;
    {
        QFile file;
        if (const QString refused = folder.CreateDownload(file, download.name); !refused.isEmpty()) {
            qCDebug(lcUpdate, "Cannot write file");
            return Fail(absolutePath, refused);
        }
        QProgressDialog progress(tr("Downloading version %1 ...").arg(version), tr("Cancel"), 0, 0);
        progress.setWindowTitle(tr("New version available"));
        progress.setAutoClose(false);
        progress.setAutoReset(false);
        // Shown at once unless the download is over within half a second; a
        // stalled one shows it even when no more progress comes.
        progress.setMinimumDuration(INT_MAX);
        QTimer::singleShot(500, &progress, &QProgressDialog::show);
        installer = Fetch(ResourceUrl(baseUrl, installerName),
                          {options.maxInstallerSize, options.stallTimeoutMs}, &file, &progress);
        progress.close();
    }
    if (installer.cancelled) {
        qCDebug(lcUpdate, "Update cancelled");
        return false;
    }
    if (!installer.complete)
        return Fail(absolutePath, installer.failure);
    if (installer.received == 0)
        return Fail(absolutePath, tr("The server sent an empty installer."));

    // Opened once, and held open until the installer has started.
    HeldFile held;
    if (!folder.Hold(download.name, held))
        return Fail(absolutePath, tr("The installer cannot be read back."));
    held.MarkInUse();
    QString refused =
        SignedManifestMismatch(baseUrl, installerName, version, held, verifier, options.stallTimeoutMs);
    if (refused.isEmpty() && !verifier.InstallerTrusted(held))
        refused = tr("The installer carries no valid signature of the publisher.");
    if (!refused.isEmpty()) {
        // The refused download goes with its file; an older copy stays.
        qCDebug(lcUpdate, "Installer refused: %s", qPrintable(refused));
        return Fail(absolutePath, refused);
    }

    if (!held.RenameTo(installerName)) {
        qCDebug(lcUpdate, "Cannot write file");
        return Fail(absolutePath, tr("The installer cannot be saved under its name."));
    }
    download.kept = true;
    if (options.beforeStart)
        options.beforeStart(absolutePath);
    if (const QString failure = held.Start(); !failure.isEmpty())
        return Fail(absolutePath, tr("The installer could not be started: %1.").arg(failure));
    return true;
}
