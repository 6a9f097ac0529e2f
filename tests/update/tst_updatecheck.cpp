/*
 * Drives RunUpdateCheck against a local HTTPS server and compares its return value, log lines,
 * message boxes, server requests and the contents of sw_fw with what each data row expects. Keys
 * and certificates are made once with the openssl program, after which each test function serves
 * its files, lets a BoxAnswerer answer the boxes and calls Run. The installer served is a small
 * shell script that leaves a marker file, so a test can tell whether it was really executed. The
 * server, the keys and the collected log are shared by all tests, which is why init() resets the
 * server and the log before each row. The paths under sw_fw are relative and depend on the current
 * directory, so a TempWorkDir is set up first in each test.
 */
#include "boxanswerer.h"
#include "installerverifier.h"
#include "tempworkdir.h"
#include "testhttpsserver.h"
#include "updatechecker.h"
#include "versionnotes.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCryptographicHash>
#include <QMessageBox>
#include <QMutex>
#include <QNetworkProxy>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTimer>
#include <QtTest>

#include <csignal>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// These constants are built in the order written, and some use earlier ones: newerNotes needs sep,
// installerScript needs markerName. Keep that order when moving them.
const QByteArray sep(kNotesSeparator);
// Server paths of the release files. The manifest and its signature have the installer's path with
// ".manifest" and ".manifest.sig" appended.
const QString notesPath = QStringLiteral("/Telechargements/Rallyxon/VersionNotes.txt");
const QString installerPath = QStringLiteral("/Telechargements/Rallyxon/Rallyxon_v1.02_setup.exe");
// Relative to the current directory; the file name matches the last part of installerPath.
const QString localInstaller = QStringLiteral("sw_fw/Rallyxon_v1.02_setup.exe");
// Relative as well, so the script writes it to whatever directory it is started in. The tests look
// for it in their work directory.
const QString markerName = QStringLiteral("installer-ran");
// A user id that is not the test's (nobody).
constexpr uid_t kOtherUser = 65534;
// A complete program of 35 bytes. Its length matters to the size rows of delivery(): a limit of 35
// lets it through, 34 does not.
const QByteArray installerScript = "#!/bin/sh\necho ran > " + markerName.toLatin1() + "\n";
// The manifest published beside an installer, as the release steps make it.
QByteArray Manifest(const QByteArray& version, qint64 size, const QByteArray& installer)
{
    // For version 1.02 and the 35-byte script this gives the lines "version=1.02", "size=35" and
    // "sha256=" with 64 lower-case hex digits. Each line ends in a bare LF; the CR LF row of
    // delivery_data() expects any other form to be refused.
    return "version=" + version + "\nsize=" + QByteArray::number(size) +
           "\nsha256=" + QCryptographicHash::hash(installer, QCryptographicHash::Sha256).toHex() + "\n";
}
// Offers 1.02 with two lines of notes, followed by an older entry. delivery() expects just "Faster
// ball\nNew sounds\n" back: neither the heading line nor anything from the second separator on.
const QByteArray newerNotes = sep + "\nV1.02 Faster ball\nFaster ball\nNew sounds\n" + sep + "\n1.01 First\n";

// Guards logLines, since Qt may call a message handler from any thread.
QMutex logMutex;
QStringList logLines;
// Set by initTestCase() and put back by cleanupTestCase().
QtMessageHandler previousHandler = nullptr;

// Keeps debug messages for TakeLog() and hands every message on, whatever its type, so the test's
// usual output is not lost.
void CollectLog(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // The braces end the lock before the next handler is called, so that handler never runs while
    // the mutex is held.
    if (type == QtDebugMsg) {
        const QMutexLocker lock(&logMutex);
        logLines.append(message);
    }
    // Null until initTestCase() has stored the handler it replaced.
    if (previousHandler)
        previousHandler(type, context, message);
}

// Returns the lines collected since the last call and leaves the list empty, so a second call in
// the same test does not see them again.
QStringList TakeLog()
{
    const QMutexLocker lock(&logMutex);
    QStringList lines;
    // The swap empties the shared list and takes its lines in one step under the lock, so no line
    // is lost or returned twice.
    lines.swap(logLines);
    return lines;
}

// How notesOutcomes() sets up the server or the address. Just NoNotesFile leaves the notes
// unserved; Down and PlainHttp change the address instead.
enum class Server { Serving, NoNotesFile, NotesWithError, Down, PlainHttp };
// What delivery() serves as installer, manifest and signature. Each value other than Signed and
// AtSizeLimit spoils one thing, so that the row's reason can be traced to it.
enum class Delivery {
    Signed,
    Empty,
    Tampered,
    NoSignature,
    ForeignSignature,
    ShortSignature,
    NotFound,
    Truncated,
    AtSizeLimit,
    OverSizeLimit,
    AnnouncedOverSizeLimit,
    NoManifest,
    Downgrade,
    OtherVersionText,
    OtherSize,
    ManifestWithCrLf,
    ManifestAltered
};
// State of sw_fw before the check. The first three belong to delivery(), the others to
// folderRefused(), which fails the test when it is given one of the first three.
enum class Folder {
    Missing,
    OlderCopy,
    LinkAtInstallerName,
    IsAFile,
    InstallerNameTaken,
    WorldWritable,
    GroupWritable,
    LinkedFolder,
    OtherOwner
};

} // namespace

// Needed for addColumn and QFETCH, which carry row values as QVariant. The macro has to stand
// outside any namespace, hence after the anonymous one.
Q_DECLARE_METATYPE(Server)
Q_DECLARE_METATYPE(Delivery)
Q_DECLARE_METATYPE(Folder)
Q_DECLARE_METATYPE(BoxAnswerer::Answer)
Q_DECLARE_METATYPE(TestHttpsServer::Resource)

class TestUpdateCheck : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test finds the private slots by name: initTestCase() and cleanupTestCase() run once,
    // init() before each data row, and a slot ending in _data fills the table for its namesake.
    void initTestCase();
    void init();
    void cleanupTestCase();
    void notesOutcomes_data();
    void notesOutcomes();
    void declined_data();
    void declined();
    void delivery_data();
    void delivery();
    void folderRefused_data();
    void folderRefused();
    void downloadFails_data();
    void downloadFails();
    void downloadCancelled();
    void staleDownloadsRemoved();
    void swapAfterCheck_data();
    void swapAfterCheck();

private:
    bool Openssl(const QStringList& arguments);
    QByteArray Sign(const QByteArray& data, const QString& keyPath);
    QByteArray ReadFile(const QString& path);
    // Valid once initTestCase() has started the server. The host has to match the subjectAltName
    // of the test certificate, or the TLS handshake fails.
    QUrl Base() const { return QUrl(QStringLiteral("https://127.0.0.1:%1").arg(server.Port())); }
    bool Run(const QUrl& base, const QByteArray& key, QString& notes, const UpdateCheckOptions& options = {});
    // Serves the newer notes, the installer and its signed manifest.
    void ServeRelease(const TestHttpsServer::Resource& installer);
    // The reason that the failure box gave, after its fixed first line.
    static QString Reason(const BoxAnswerer& answerer);
    // Counts any request for the installer, including one that was answered with an error or cut
    // off.
    bool InstallerRequested() const { return server.Requests().contains(installerPath); }

    // Holds the TLS key and certificate, both signing keys and the scratch files of Sign(). It is
    // removed with this object.
    QTemporaryDir keys;
    // Public half of sign.key in PEM form. Run() is given an empty array instead where a build
    // without a key is meant.
    QByteArray publicKey;
    // One server for the whole run, on one port. What it serves and what it has recorded is
    // cleared between rows.
    TestHttpsServer server;
};

// Runs openssl without a shell, so paths need no quoting. A missing program, a timeout after 30
// seconds, a crash and a nonzero exit code all give false, with the error output in the log.
bool TestUpdateCheck::Openssl(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("openssl"), arguments);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        qWarning() << "openssl" << arguments << process.readAllStandardError();
        return false;
    }
    return true;
}

// Gives an empty array both for a file that cannot be opened and for an empty one, so a caller who
// needs to tell them apart has to check separately.
QByteArray TestUpdateCheck::ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Signs by way of two scratch files in keys that are reused on each call. An empty result means
// that writing or signing failed.
QByteArray TestUpdateCheck::Sign(const QByteArray& data, const QString& keyPath)
{
    const QString in = keys.filePath(QStringLiteral("tosign"));
    const QString out = keys.filePath(QStringLiteral("tosign.sig"));
    QFile file(in);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
        return QByteArray();
    // Closing flushes the data to disk; openssl reads the file by name and would otherwise sign an
    // incomplete one.
    file.close();
    // Leaving here on failure matters: the signature file of an earlier call may still exist and
    // would be returned for the wrong data.
    if (!Openssl({"dgst", "-sha256", "-sign", keyPath, "-out", out, in}))
        return QByteArray();
    return ReadFile(out);
}

// Runs one whole check and returns once it is over. True means the installer was started; notes
// can be filled in even when the result is false, as declined() shows.
bool TestUpdateCheck::Run(const QUrl& base, const QByteArray& key, QString& notes,
                          const UpdateCheckOptions& options)
{
    // Built anew on each call, so that a row can choose its own key.
    const ManifestVerifier verifier(key);
    return RunUpdateCheck(base, verifier, notes, options);
}

// The manifest describes installerScript whatever installer is passed in. With any other body the
// manifest no longer fits, so a test that passes one must expect the update to fail.
void TestUpdateCheck::ServeRelease(const TestHttpsServer::Resource& installer)
{
    server.Serve(notesPath, {200, newerNotes, -1});
    server.Serve(installerPath, installer);
    const QByteArray manifest = Manifest("1.02", installerScript.size(), installerScript);
    server.Serve(installerPath + QStringLiteral(".manifest"), {200, manifest, -1});
    server.Serve(installerPath + QStringLiteral(".manifest.sig"),
                 {200, Sign(manifest, keys.filePath(QStringLiteral("sign.key"))), -1});
}

// Builds the absolute path from the current directory, so it has to be called while the directory
// is still the one the check ran in.
QString TestUpdateCheck::Reason(const BoxAnswerer& answerer)
{
    return answerer.FailureReason(QDir::currentPath() + "/" + localInstaller);
}

// The order counts: the certificate has to exist before it is trusted and before the server starts
// with it, and sign.key before its public half can be taken.
void TestUpdateCheck::initTestCase()
{
    QVERIFY(keys.isValid());
    const QString tlsKey = keys.filePath(QStringLiteral("tls.key"));
    const QString tlsCertificate = keys.filePath(QStringLiteral("tls.crt"));
    // The client connects by IP address, so the certificate names that address in subjectAltName.
    // It signs itself, which is why it must be added to the trusted ones below.
    QVERIFY(Openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                     "-keyout", tlsKey, "-out", tlsCertificate, "-days", "2", "-subj", "/CN=127.0.0.1",
                     "-addext", "subjectAltName=IP:127.0.0.1"}));
    // Two key pairs of the same kind. The checker is given the public half of "sign"; "foreign"
    // makes signatures that are well formed but come from the wrong key.
    for (const char* name : {"sign", "foreign"}) {
        const QString key = keys.filePath(QLatin1String(name) + QStringLiteral(".key"));
        QVERIFY(Openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", key}));
    }
    const QString publicKeyPath = keys.filePath(QStringLiteral("sign.pub"));
    QVERIFY(Openssl(
        {"pkey", "-in", keys.filePath(QStringLiteral("sign.key")), "-pubout", "-out", publicKeyPath}));
    publicKey = ReadFile(publicKeyPath);
    // An empty key would turn each test into the case of a build without a key, so stop here if
    // the export gave nothing usable.
    QVERIFY(publicKey.contains("BEGIN PUBLIC KEY"));

    // The client trusts the test's own certificate through the default configuration.
    QSslConfiguration trust = QSslConfiguration::defaultConfiguration();
    // Added to the default authorities, not put in their place. Only connections set up after
    // setDefaultConfiguration see the change.
    trust.addCaCertificates(QSslCertificate::fromPath(tlsCertificate));
    QSslConfiguration::setDefaultConfiguration(trust);
    // A proxy from the system's settings could otherwise get between the client and the local
    // server.
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);

    QVERIFY(server.Start(tlsCertificate, tlsKey));
    // Writes past a file size limit fail instead of ending the test.
    std::signal(SIGXFSZ, SIG_IGN);
    // From here on debug lines are collected. The replaced handler is kept for passing messages on
    // and for restoring it at the end.
    previousHandler = qInstallMessageHandler(CollectLog);
}

// Requests or log lines left from an earlier row could satisfy, or break, the checks of the next
// one.
void TestUpdateCheck::init()
{
    server.Clear();
    TakeLog();
}

void TestUpdateCheck::cleanupTestCase()
{
    // The collecting handler must not stay installed once the tests are over.
    qInstallMessageHandler(previousHandler);
}

// Each row ends without an offer; the one visible trace is the log line. The running version is
// 1.01, as the "101" that declined() expects in the log shows.
void TestUpdateCheck::notesOutcomes_data()
{
    QTest::addColumn<Server>("state");
    QTest::addColumn<QByteArray>("notesFile");
    QTest::addColumn<QString>("logLine");

    QTest::newRow("newest is the current version")
        << Server::Serving << sep + "\n1.01 First release\nAll new\n" + sep + "\n"
        << "Software up to date";
    // 1.014 counts as equal to 1.01, while declined_data() has 1.019 offered as newer. Both fit a
    // comparison in hundredths after rounding: 101.4 gives 101, 101.9 gives 102.
    QTest::newRow("1.014 is the current version")
        << Server::Serving << sep + "\r\n1.014 Patch\r\nSmall fix\r\n" + sep << "Software up to date";
    // The rows that parse have a space and a title after the version; here a line break follows it
    // directly.
    QTest::newRow("V and line break right after the version")
        << Server::Serving << sep + "\nV1.02\nFaster ball and more\n" + sep << "Cannot parse Version file";
    // The space here belongs to the next line. It must not pass for the one that has to follow the
    // version.
    QTest::newRow("CR LF and a notes line starting with a space")
        << Server::Serving << sep + "\nV1.02\r\n Faster ball\n" + sep << "Cannot parse Version file";
    QTest::newRow("older version") << Server::Serving << sep + "\n0.99 Old\nnotes\n" + sep
                                   << "Living in the future?";
    // The closing separator is the proper one, so the opening row of the wrong length is all that
    // can make the parsing fail.
    QTest::newRow("44 equals signs") << Server::Serving << QByteArray(44, '=') + "\n1.02 New\nnotes\n" + sep
                                     << "Cannot parse Version file";
    // 1e30 reads as a number but lies far beyond the range of an integer, so it has to be turned
    // down and not converted.
    QTest::newRow("version too large to compare")
        << Server::Serving << sep + "\n1e30 New\nnotes\n" + sep << "Cannot parse Version file";
    // The run of "n" alone is as long as the limit, so the heading and the separators take the
    // file over it. Cut at the limit, the rest would still start like a valid offer of 1.02.
    QTest::newRow("notes file over 64 KB")
        << Server::Serving << sep + "\n1.02 New\n" + QByteArray(kMaxNotesFileSize, 'n') + "\n" + sep
        << "Cannot parse Version file";
    QTest::newRow("no notes file") << Server::NoNotesFile << QByteArray() << "Cannot connect to Website";
    // The body would be a valid offer; the status alone has to rule it out.
    QTest::newRow("newer notes served with HTTP 500")
        << Server::NotesWithError << newerNotes << "Cannot connect to Website";
    QTest::newRow("server down") << Server::Down << QByteArray() << "Cannot connect to Website";
    QTest::newRow("plain http address") << Server::PlainHttp << newerNotes << "Cannot connect to Website";
}

// Checks that a check without an offer stays silent: no box, no notes, no request for the
// installer.
void TestUpdateCheck::notesOutcomes()
{
    QFETCH(Server, state);
    QFETCH(QByteArray, notesFile);
    QFETCH(QString, logLine);

    TempWorkDir work;
    // For NoNotesFile nothing is registered at the path, so the request for the notes finds no
    // file.
    if (state != Server::NoNotesFile)
        server.Serve(notesPath, {state == Server::NotesWithError ? 500 : 200, notesFile, -1});
    // The installer is there to be had, so a check that wrongly went on would show up in the
    // requests.
    server.Serve(installerPath, {200, installerScript, -1});

    QUrl base = Base();
    if (state == Server::Down) {
        // A port that was just closed refuses the connection at once: no waiting for a timeout.
        QTcpServer probe;
        // Port 0 lets the system pick a free one, which is known to be unused once the probe is
        // closed.
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        base.setPort(probe.serverPort());
        probe.close();
    } else if (state == Server::PlainHttp) {
        // Same host and port, only the scheme differs.
        base.setScheme(QStringLiteral("http"));
    }

    // Answers yes, so a box that should not appear would lead on to a download and not end
    // quietly.
    BoxAnswerer answerer(BoxAnswerer::Answer::Yes);
    QString notes;
    QVERIFY(!Run(base, publicKey, notes));
    // Compares whole log lines, not parts of them.
    QVERIFY2(TakeLog().contains(logLine), qPrintable(logLine));
    QVERIFY(answerer.boxes.isEmpty());
    QVERIFY(notes.isEmpty());
    QVERIFY(!InstallerRequested());
    // With a plain http address not even the notes may be asked for.
    if (state == Server::PlainHttp)
        QVERIFY(server.Requests().isEmpty());
}

// Covers an offer that the user turns down, and how long or unusual notes are shown and returned.
// Newer versions only: each row must lead to exactly one question.
void TestUpdateCheck::declined_data()
{
    QTest::addColumn<QByteArray>("notesFile");
    QTest::addColumn<BoxAnswerer::Answer>("answer");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("expectedNotes");
    QTest::addColumn<QString>("shownNotes"); // in the question's text; the whole notes are its details

    // Notes end at the first equals sign, not only at a full separator: "Speed = 30" is cut to
    // "Speed " and the line "More" is dropped. The version is shown as written, 1.019, not
    // rounded.
    QTest::newRow("No, notes cut at an equals sign")
        << sep + "\n1.019 Release\nSpeed = 30\nMore\n" + sep << BoxAnswerer::Answer::No << "1.019"
        << "Speed "
        << "Speed ";
    // Each byte becomes one character. The two bytes of the accented letter, C3 and A9, are
    // therefore expected as two characters, which is what fromLatin1 builds here.
    QTest::newRow("box closed, UTF-8 notes byte by byte")
        << sep + "\r\nV1.02 Release\r\nCaf\xc3\xa9 sound\r\n" + sep << BoxAnswerer::Answer::Close << "1.02"
        << QString::fromLatin1("Caf\xc3\xa9 sound\r\n") << QString::fromLatin1("Caf\xc3\xa9 sound\r\n");

    // More lines than the question shows: the first 12 are expected in its text, then an ellipsis
    // on a line of its own, and all 85 in the details.
    QByteArray manyLines;
    for (int line = 1; line <= 85; ++line)
        manyLines += "Fixed thing number " + QByteArray::number(line) + "\r\n";
    QString firstLines;
    for (int line = 1; line <= 12; ++line)
        firstLines += QStringLiteral("Fixed thing number %1\r\n").arg(line);
    QTest::newRow("85 lines of notes")
        << sep + "\r\n1.02 Release\r\n" + manyLines + sep << BoxAnswerer::Answer::No << "1.02"
        << QString::fromLatin1(manyLines) << firstLines + QChar(0x2026);
    // The largest notes file that is read: one line without a break.
    const QByteArray head = sep + "\n1.02 Release\n";
    // Sized so that heading, line and closing separator add up to exactly kMaxNotesFileSize, the
    // largest file that is still accepted.
    const QByteArray longLine(kMaxNotesFileSize - head.size() - sep.size(), 'x');
    // A single line is cut by its length: 80 characters, a line break and the ellipsis.
    QTest::newRow("64 KB in one line")
        << head + longLine + sep << BoxAnswerer::Answer::No << "1.02" << QString::fromLatin1(longLine)
        << QString(80, u'x') + u'\n' + QChar(0x2026);
}

// Declining must leave no trace but the returned notes: one question, one request and no sw_fw
// folder.
void TestUpdateCheck::declined()
{
    QFETCH(QByteArray, notesFile);
    QFETCH(BoxAnswerer::Answer, answer);
    QFETCH(QString, version);
    QFETCH(QString, expectedNotes);
    QFETCH(QString, shownNotes);

    TempWorkDir work;
    server.Serve(notesPath, {200, notesFile, -1});
    server.Serve(installerPath, {200, installerScript, -1});
    // Served for the row that offers 1.019, whose installer has a name of its own.
    server.Serve(QStringLiteral("/Telechargements/Rallyxon/Rallyxon_v1.019_setup.exe"),
                 {200, installerScript, -1});

    BoxAnswerer answerer(answer);
    QString notes;
    QVERIFY(!Run(Base(), publicKey, notes));
    // The notes are handed back although the result is false.
    QCOMPARE(notes, expectedNotes);
    // The running version 1.01 is logged in hundredths, as 101.
    QVERIFY(TakeLog().contains(QStringLiteral("Update Requested - Actual Version = 101")));
    QCOMPARE(answerer.boxes.size(), 1);
    QCOMPARE(answerer.boxes.at(0).icon, QMessageBox::Question);
    QCOMPARE(answerer.boxes.at(0).title, QStringLiteral("New version available"));
    QCOMPARE(
        answerer.boxes.at(0).text,
        "Version " + version +
            " is available.\n\nDo you want to update and restart now?\n\nContent of this new version:\n" +
            shownNotes);
    // Details appear only where the text was shortened, and with the carriage returns taken out:
    // the 85 lines end in CR LF in the returned notes but in LF here.
    QCOMPARE(answerer.boxes.at(0).detailedText,
             shownNotes == expectedNotes ? QString() : QString(expectedNotes).remove(u'\r'));
    // Its buttons stay on a 1600x900 screen.
    QVERIFY2(answerer.boxes.at(0).size.height() <= 900 && answerer.boxes.at(0).size.width() <= 1600,
             qPrintable(QStringLiteral("%1x%2")
                            .arg(answerer.boxes.at(0).size.width())
                            .arg(answerer.boxes.at(0).size.height())));
    // An exact list: the notes are fetched once, and nothing else is asked for.
    QCOMPARE(server.Requests(), QStringList{notesPath});
    // The folder is not to be created before the user has agreed.
    QVERIFY(!QFileInfo::exists(QStringLiteral("sw_fw")));
}

// Pairs what is served with the state of sw_fw. For rows that start the installer the reason stays
// empty and is not looked at.
void TestUpdateCheck::delivery_data()
{
    QTest::addColumn<Delivery>("delivery");
    QTest::addColumn<Folder>("folder");
    QTest::addColumn<bool>("withKey");
    QTest::addColumn<bool>("started");
    QTest::addColumn<QString>("reason"); // part of the failure box's reason

    const QString differs = QStringLiteral("The installer differs from its signed manifest");
    const QString unsigned_ = QStringLiteral("does not carry the publisher's signature");
    QTest::newRow("signed, sw_fw missing") << Delivery::Signed << Folder::Missing << true << true << "";
    QTest::newRow("signed, older copy replaced")
        << Delivery::Signed << Folder::OlderCopy << true << true << "";
    QTest::newRow("empty installer") << Delivery::Empty << Folder::Missing << true << false
                                     << "The server sent an empty installer.";
    // The altered script has the same length as the real one, so the size in the manifest still
    // fits and only the hash can tell.
    QTest::newRow("tampered installer") << Delivery::Tampered << Folder::Missing << true << false << differs;
    QTest::newRow("manifest signature missing")
        << Delivery::NoSignature << Folder::Missing << true << false
        << "The signature of the installer's manifest could not be fetched: The server answered with HTTP "
           "status 404";
    QTest::newRow("manifest signed by another key")
        << Delivery::ForeignSignature << Folder::Missing << true << false << unsigned_;
    QTest::newRow("manifest signature cut short")
        << Delivery::ShortSignature << Folder::Missing << true << false << unsigned_;
    QTest::newRow("manifest missing") << Delivery::NoManifest << Folder::Missing << true << false
                                      << "The installer's signed manifest could not be fetched";
    // Installer and manifest fit each other and the signature is genuine. Only the version,
    // compared with the one the notes offered, gives the downgrade away.
    QTest::newRow("older genuine installer offered as the newer, older copy kept")
        << Delivery::Downgrade << Folder::OlderCopy << true << false
        << "manifest is for version 1.01, not 1.02";
    // 1.020 and 1.02 are the same number, but the version is expected to match as text.
    QTest::newRow("manifest version written otherwise")
        << Delivery::OtherVersionText << Folder::Missing << true << false << "manifest is for version 1.020";
    QTest::newRow("manifest with another size")
        << Delivery::OtherSize << Folder::Missing << true << false << differs;
    // This manifest is signed in its CR LF form, so the signature holds and the refusal has to
    // come from its format.
    QTest::newRow("manifest with CR LF")
        << Delivery::ManifestWithCrLf << Folder::Missing << true << false << "manifest is malformed";
    // The altered version would be refused too, but the reason expected is the signature: it is to
    // be checked before the contents are believed.
    QTest::newRow("manifest altered after signing")
        << Delivery::ManifestAltered << Folder::Missing << true << false << unsigned_;
    QTest::newRow("HTTP 404 with a signed body")
        << Delivery::NotFound << Folder::Missing << true << false << "HTTP status 404 instead of the file";
    QTest::newRow("truncated download, older copy kept")
        << Delivery::Truncated << Folder::OlderCopy << true << false << "The download failed: ";
    QTest::newRow("tampered installer, older copy kept")
        << Delivery::Tampered << Folder::OlderCopy << true << false << differs;
    QTest::newRow("signed, link at the installer's name replaced")
        << Delivery::Signed << Folder::LinkAtInstallerName << true << true << "";
    QTest::newRow("tampered installer, link at the installer's name")
        << Delivery::Tampered << Folder::LinkAtInstallerName << true << false << differs;
    // The limit is inclusive: an installer of exactly the maximum size is accepted.
    QTest::newRow("installer at the size limit")
        << Delivery::AtSizeLimit << Folder::Missing << true << true << "";
    QTest::newRow("installer over the size limit")
        << Delivery::OverSizeLimit << Folder::OlderCopy << true << false << "larger than";
    QTest::newRow("installer announced over the size limit")
        << Delivery::AnnouncedOverSizeLimit << Folder::Missing << true << false << "larger than";
    // Everything served is genuine, yet without a key nothing can be verified, so the installer
    // must not start.
    QTest::newRow("build without a key")
        << Delivery::Signed << Folder::Missing << false << false << unsigned_;
}

// Plays one release through to the end. The first switch changes the installer or the manifest
// before signing, the second changes the signed files afterwards; moving a case from one to the
// other changes what it tests.
void TestUpdateCheck::delivery()
{
    QFETCH(Delivery, delivery);
    QFETCH(Folder, folder);
    QFETCH(bool, withKey);
    QFETCH(bool, started);
    QFETCH(QString, reason);

    TempWorkDir work;
    const QString signingKey = keys.filePath(QStringLiteral("sign.key"));
    QByteArray manifest = Manifest("1.02", installerScript.size(), installerScript);

    TestHttpsServer::Resource installer{200, installerScript, -1};
    // The product's own limit, unless a size case lowers it to fit the small script.
    qint64 maxSize = kMaxInstallerSize;
    // Writes the same marker with another text, so a wrongly started old installer is noticed as
    // well.
    const QByteArray oldInstaller = "#!/bin/sh\necho old > " + markerName.toLatin1() + "\n";
    switch (delivery) {
    case Delivery::Signed:
        break;
    case Delivery::Empty:
        installer.body.clear();
        break;
    case Delivery::Tampered:
        installer.body.replace("echo ran", "echo RAN");
        break;
    // These leave installer and manifest as they are here; the second switch takes care of them.
    case Delivery::NoSignature:
    case Delivery::ForeignSignature:
    case Delivery::ShortSignature:
    case Delivery::NoManifest:
    case Delivery::ManifestAltered:
        break;
    case Delivery::Downgrade:
        installer.body = oldInstaller;
        manifest = Manifest("1.01", oldInstaller.size(), oldInstaller);
        break;
    case Delivery::OtherVersionText:
        manifest = Manifest("1.020", installerScript.size(), installerScript);
        break;
    case Delivery::OtherSize:
        // The hash is right and the size one too high, 36 for a script of 35 bytes. A matching
        // hash alone must not be enough.
        manifest = Manifest("1.02", installerScript.size() + 1, installerScript);
        break;
    case Delivery::ManifestWithCrLf:
        manifest.replace("\n", "\r\n");
        break;
    case Delivery::NotFound:
        installer.status = 404;
        break;
    case Delivery::Truncated:
        // What does arrive is signed, so only the cut connection gives it away.
        installer.announcedLength = installer.body.size() + 100;
        break;
    case Delivery::AtSizeLimit:
        maxSize = installer.body.size();
        break;
    case Delivery::OverSizeLimit:
        maxSize = installer.body.size() - 1;
        break;
    case Delivery::AnnouncedOverSizeLimit:
        maxSize = installer.body.size();
        // Announces 2^40 bytes while the body is exactly at the limit, so the announced length is
        // the one sign of excess.
        installer.announcedLength = qint64(1) << 40;
        break;
    }
    server.Serve(notesPath, {200, newerNotes, -1});
    server.Serve(installerPath, installer);
    TestHttpsServer::Resource manifestFile{200, manifest, -1};
    // Signed after the first switch, so the signature covers the manifest just as that switch left
    // it.
    TestHttpsServer::Resource signatureFile{200, Sign(manifest, signingKey), -1};
    // An empty signature would mean that openssl failed, and the refusals below would then pass
    // for the wrong reason.
    QVERIFY(!signatureFile.body.isEmpty());
    switch (delivery) {
    case Delivery::NoSignature:
        // The 404 comes with a body, which must not be taken for a signature.
        signatureFile = {404, "<html>Not found</html>", -1};
        break;
    case Delivery::ForeignSignature:
        signatureFile.body = Sign(manifest, keys.filePath(QStringLiteral("foreign.key")));
        break;
    case Delivery::ShortSignature:
        // One byte missing from an otherwise valid signature.
        signatureFile.body.chop(1);
        break;
    case Delivery::NoManifest:
        manifestFile = {404, "<html>Not found</html>", -1};
        break;
    case Delivery::ManifestAltered:
        // The signature was made above, over the text with 1.02, and no longer fits.
        manifestFile.body.replace("version=1.02", "version=1.03");
        break;
    default:
        break;
    }
    server.Serve(installerPath + QStringLiteral(".manifest"), manifestFile);
    server.Serve(installerPath + QStringLiteral(".manifest.sig"), signatureFile);

    // Longer than the new script, so writing over it in place without truncating would leave a
    // tail that the comparison with installerScript notices.
    const QByteArray olderCopy =
        "#!/bin/sh\n# an older installer, longer than the new one\n" + QByteArray(200, '#');
    if (folder == Folder::OlderCopy) {
        QVERIFY(QDir().mkdir(QStringLiteral("sw_fw")));
        QFile old(localInstaller);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write(olderCopy);
    }
    // A link planted at the installer's name, to a file that must not be written through it.
    const QString linkTarget = work.filePath(QStringLiteral("elsewhere"));
    const QByteArray linkTargetText = "not to be overwritten\n";
    // The link is made with an absolute target outside sw_fw. Either outcome has to leave the
    // target's contents alone; a successful update replaces the link itself.
    if (folder == Folder::LinkAtInstallerName) {
        QVERIFY(QDir().mkdir(QStringLiteral("sw_fw")));
        QFile target(linkTarget);
        QVERIFY(target.open(QIODevice::WriteOnly) && target.write(linkTargetText) == linkTargetText.size());
        target.close();
        QVERIFY(QFile::link(linkTarget, localInstaller));
    }

    BoxAnswerer answerer(BoxAnswerer::Answer::Yes);
    QString notes;
    UpdateCheckOptions options;
    options.maxInstallerSize = maxSize;
    QCOMPARE(Run(Base(), withKey ? publicKey : QByteArray(), notes, options), started);
    // The notes come back whether or not the installer was started.
    QCOMPARE(notes, QStringLiteral("Faster ball\nNew sounds\n"));
    QVERIFY(InstallerRequested());
    QCOMPARE(answerer.boxes.at(0).icon, QMessageBox::Question);

    const QString marker = work.filePath(markerName);
    if (started) {
        // The question alone; a second box would be a failure box.
        QCOMPARE(answerer.boxes.size(), 1);
        // The installer runs as a separate process, so its marker can turn up some time after Run
        // has returned.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(marker), 10000);
        QCOMPARE(ReadFile(localInstaller), installerScript);
        QVERIFY(QFileInfo(localInstaller).isExecutable());
        QVERIFY(!QFileInfo(localInstaller).isSymLink());
        // Hidden entries are listed too, so a temporary download file left beside the installer
        // would be noticed.
        QCOMPARE(
            QDir(QStringLiteral("sw_fw")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{QFileInfo(localInstaller).fileName()});
        if (folder == Folder::LinkAtInstallerName)
            QCOMPARE(ReadFile(linkTarget), linkTargetText);
        return;
    }

    QVERIFY2(Reason(answerer).contains(reason), qPrintable(Reason(answerer)));
    // Nothing unverified stays behind, and what was there before is as it was.
    const QStringList left =
        QDir(QStringLiteral("sw_fw"))
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    // The folder is compared with its state before the check, since a failed update must not cost
    // the user the copy already there.
    switch (folder) {
    case Folder::OlderCopy:
        QCOMPARE(left, QStringList{QFileInfo(localInstaller).fileName()});
        QCOMPARE(ReadFile(localInstaller), olderCopy);
        break;
    case Folder::LinkAtInstallerName:
        QCOMPARE(left, QStringList{QFileInfo(localInstaller).fileName()});
        // The link still points to its old target, so it was neither replaced nor removed.
        QCOMPARE(QFileInfo(localInstaller).symLinkTarget(), linkTarget);
        QCOMPARE(ReadFile(linkTarget), linkTargetText);
        break;
    default:
        // Listing a folder that does not exist gives an empty list too, so this holds whether or
        // not sw_fw was created.
        QCOMPARE(left, QStringList());
        break;
    }
    // Gives an installer that was started by mistake time to write its marker; checking at once
    // could miss it.
    QTest::qWait(200);
    QVERIFY(!QFileInfo::exists(marker));
}

// States of sw_fw that have to stop the update, each with the part of the message that tells the
// user why.
void TestUpdateCheck::folderRefused_data()
{
    QTest::addColumn<Folder>("folder");
    QTest::addColumn<QString>("reason");
    QTest::newRow("sw_fw is a file")
        << Folder::IsAFile << "The folder \"sw_fw\" cannot be used: a file of that name is in the way.";
    QTest::newRow("installer name taken by a folder")
        << Folder::InstallerNameTaken
        << "A folder named \"Rallyxon_v1.02_setup.exe\" is in the way of the installer.";
    QTest::newRow("sw_fw writable by everyone") << Folder::WorldWritable << "other users can write to it";
    QTest::newRow("sw_fw writable by its group") << Folder::GroupWritable << "other users can write to it";
    QTest::newRow("sw_fw a link to a private folder")
        << Folder::LinkedFolder << "The folder \"sw_fw\" cannot be used: it is a link";
    QTest::newRow("sw_fw of another user") << Folder::OtherOwner << "it belongs to another user";
}

// A folder that could lead the download elsewhere is refused before anything is fetched.
void TestUpdateCheck::folderRefused()
{
    QFETCH(Folder, folder);
    QFETCH(QString, reason);

    TempWorkDir work;
    // A complete and valid release, so that the folder is the only thing that can stop the update.
    ServeRelease({200, installerScript, -1});
    const QString elsewhere = work.filePath(QStringLiteral("elsewhere"));
    switch (folder) {
    // Opening for writing is enough to create the empty file; it is closed at the end of the
    // block.
    case Folder::IsAFile: {
        QFile file(QStringLiteral("sw_fw"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        break;
    }
    case Folder::InstallerNameTaken:
        // Creates sw_fw and, inside it, a folder with the installer's file name.
        QVERIFY(QDir().mkpath(localInstaller));
        break;
    case Folder::WorldWritable:
    case Folder::GroupWritable:
        QVERIFY(QDir().mkdir(QStringLiteral("sw_fw")));
        // The mode is set explicitly because mkdir is subject to the umask. 01777 has the sticky
        // bit, as shared temporary folders do, and must be refused all the same; 0770 opens the
        // folder to its group only.
        QVERIFY(::chmod("sw_fw", folder == Folder::WorldWritable ? 01777 : 0770) == 0);
        break;
    case Folder::OtherOwner:
        QVERIFY(QDir().mkdir(QStringLiteral("sw_fw")));
        // Made private first, so that the owner is the only thing wrong with it.
        QVERIFY(::chmod("sw_fw", 0700) == 0);
        if (::chown("sw_fw", kOtherUser, kOtherUser) != 0)
            QSKIP("only root can give a folder to another user");
        break;
    case Folder::LinkedFolder:
        QVERIFY(QDir().mkdir(elsewhere));
        // The folder behind the link is private and belongs to the test, so the link itself has to
        // be the reason for the refusal.
        QVERIFY(::chmod(QFile::encodeName(elsewhere).constData(), 0700) == 0);
        QVERIFY(QFile::link(elsewhere, QStringLiteral("sw_fw")));
        break;
    default:
        QFAIL("not a refused folder");
    }

    BoxAnswerer answerer(BoxAnswerer::Answer::Yes);
    QString notes;
    QVERIFY(!Run(Base(), publicKey, notes));
    QVERIFY(TakeLog().contains(QStringLiteral("Cannot write file")));
    QVERIFY2(Reason(answerer).contains(reason), qPrintable(Reason(answerer)));
    // The refusal comes before the download, not after it.
    QVERIFY(!InstallerRequested());
    // Nothing may have been written through the link either.
    if (folder == Folder::LinkedFolder)
        QCOMPARE(QDir(elsewhere).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList());
    QTest::qWait(200);
    QVERIFY(!QFileInfo::exists(work.filePath(markerName)));
}

// Download failures seen from the server's side, plus a disk that fills up. The redirect rows have
// their address put in by downloadFails().
void TestUpdateCheck::downloadFails_data()
{
    QTest::addColumn<TestHttpsServer::Resource>("installer");
    QTest::addColumn<int>("redirect"); // 0 none, 1 to http, 2 to itself
    // In bytes; 0 leaves the limit as it is.
    QTest::addColumn<qint64>("fileSizeLimit");
    QTest::addColumn<QString>("reason");

    QTest::newRow("404, empty body") << TestHttpsServer::Resource{404, {}, -1} << 0 << qint64(0)
                                     << "The server answered with HTTP status 404 instead of the file.";
    QTest::newRow("500 with a body") << TestHttpsServer::Resource{500, installerScript, -1} << 0 << qint64(0)
                                     << "The server answered with HTTP status 500 instead of the file.";
    // 204 is a success status but brings no file, so accepting any 2xx status would not do.
    QTest::newRow("204, no content") << TestHttpsServer::Resource{204, {}, -1} << 0 << qint64(0)
                                     << "The server answered with HTTP status 204 instead of the file.";
    QTest::newRow("redirect to http") << TestHttpsServer::Resource{302, {}, -1} << 1 << qint64(0)
                                      << "sent the download on to an address that is not secure (http://";
    QTest::newRow("redirect loop") << TestHttpsServer::Resource{302, {}, -1} << 2 << qint64(0)
                                   << "sent the download on too many times";
    // A stall in the middle: 1 MB of an announced 5 MB, and the connection stays open.
    QTest::newRow("stall at 1 MB of 5 MB")
        << TestHttpsServer::Resource::Stalling(QByteArray(1 << 20, 'x'), 5 << 20) << 0 << qint64(0)
        << "No data arrived for 0.5 seconds; the download was given up.";
    // 256 KB are sent while files may grow to 64 KB, so writing fails partway through the
    // download.
    QTest::newRow("full disk") << TestHttpsServer::Resource{200, QByteArray(256 * 1024, 'x'), -1} << 0
                               << qint64(64 * 1024) << "The installer could not be written: ";
}

// Every failure after the operator's yes ends in the box with its reason, and leaves nothing behind.
void TestUpdateCheck::downloadFails()
{
    QFETCH(TestHttpsServer::Resource, installer);
    QFETCH(int, redirect);
    QFETCH(qint64, fileSizeLimit);
    QFETCH(QString, reason);

    TempWorkDir work;
    // The target needs the server's port. Case 1 leads to the same file over http; case 2 leads
    // the installer's address back to itself.
    if (redirect == 1)
        installer.location =
            "http://127.0.0.1:" + QByteArray::number(server.Port()) + installerPath.toLatin1();
    else if (redirect == 2)
        installer.location = Base().toString().toLatin1() + installerPath.toLatin1();
    ServeRelease(installer);

    BoxAnswerer answerer(BoxAnswerer::Answer::Yes);
    QString notes;
    UpdateCheckOptions options;
    // Matches the "0.5 seconds" in the message of the stall row.
    options.stallTimeoutMs = 500;
    QElapsedTimer clock;
    clock.start();
    bool started = true;
    {
        // A full disk, as a file size limit: writes past it fail (and raise no signal, which is ignored).
        rlimit previous = {};
        QVERIFY(::getrlimit(RLIMIT_FSIZE, &previous) == 0);
        if (fileSizeLimit > 0) {
            // Only the soft limit is lowered. The hard one stays, so the process may raise the
            // limit again without special rights.
            rlimit limited = previous;
            limited.rlim_cur = rlim_t(fileSizeLimit);
            QVERIFY(::setrlimit(RLIMIT_FSIZE, &limited) == 0);
        }
        // The result is kept and checked later: a QVERIFY failing here would return before the
        // limit is restored, and the low limit would then apply to the tests that follow.
        started = Run(Base(), publicKey, notes, options);
        QVERIFY(::setrlimit(RLIMIT_FSIZE, &previous) == 0);
    }
    QVERIFY(!started);
    QVERIFY2(Reason(answerer).contains(reason), qPrintable(Reason(answerer)));
    // Well within the product's own stall time: the shorter one given was in force.
    QVERIFY2(clock.elapsed() < kStallTimeoutMs, qPrintable(QString::number(clock.elapsed())));
    // More than two requests show that redirects were followed for a while, not refused at the
    // first one.
    if (redirect == 2)
        QVERIFY(server.Requests().count(installerPath) > 2);
    QCOMPARE(QDir(QStringLiteral("sw_fw")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList());
    QTest::qWait(200);
    QVERIFY(!QFileInfo::exists(work.filePath(markerName)));
}

// The download shows how far it is, and its Cancel ends it without a failure box.
void TestUpdateCheck::downloadCancelled()
{
    TempWorkDir work;
    const QByteArray part(1 << 20, 'x');
    // Sends 1 MB of an announced 5 MB and then nothing more, so the progress stands still at a
    // known value until Cancel is pressed.
    ServeRelease(TestHttpsServer::Resource::Stalling(part, 5 << 20));

    BoxAnswerer answerer(BoxAnswerer::Answer::Yes);
    int maximum = -1;
    int value = -1;
    QTimer canceller;
    // Run does not return until the check is over, so the button is pressed from a timer that
    // fires while events are processed during the download.
    connect(&canceller, &QTimer::timeout, this, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* progress = qobject_cast<QProgressDialog*>(widget);
            // Waits until the dialog is visible and the whole first megabyte is counted, so that
            // the value compared below is exact.
            if (!progress || !progress->isVisible() || progress->value() < part.size())
                continue;
            maximum = progress->maximum();
            value = progress->value();
            auto* cancel = progress->findChild<QPushButton*>();
            QVERIFY(cancel);
            QCOMPARE(cancel->text(), QStringLiteral("Cancel"));
            cancel->click();
        }
    });
    canceller.start(20);
    QString notes;
    QVERIFY(!Run(Base(), publicKey, notes)); // with the product's 30 s stall time
    // The range is the announced length, 5242880 bytes, and not the 1048576 that arrived.
    QCOMPARE(maximum, 5 << 20);
    QCOMPARE(value, part.size());
    QCOMPARE(answerer.boxes.size(), 1); // the question only
    QVERIFY(TakeLog().contains(QStringLiteral("Update cancelled")));
    QCOMPARE(QDir(QStringLiteral("sw_fw")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList());
}

// What an interrupted download left goes before the next one; what is in use or not ours stays.
void TestUpdateCheck::staleDownloadsRemoved()
{
    TempWorkDir work;
    ServeRelease({200, installerScript, -1});
    QVERIFY(QDir().mkdir(QStringLiteral("sw_fw")));
    // A folder that others can write to would be refused, whatever the umask is.
    QVERIFY(::chmod("sw_fw", 0700) == 0);
    const auto create = [](const QString& name) {
        QFile file(QStringLiteral("sw_fw/") + name);
        return file.open(QIODevice::WriteOnly) && file.write("partial") == 7;
    };
    // The one real leftover: a plain file of our own, unlocked, with a name of the expected form.
    QVERIFY(create(QStringLiteral(".download-3k9x2")));
    QVERIFY(create(QStringLiteral(".download-busy")));
    // Starts like a leftover but has an extension, so it counts as someone's own file.
    QVERIFY(create(QStringLiteral(".download-notes.txt")));
    QVERIFY(create(QStringLiteral("readme.txt")));
    QVERIFY(QDir().mkdir(QStringLiteral("sw_fw/.download-dir")));
    // Another user's (where the test may give one away) is not ours to remove.
    QVERIFY(create(QStringLiteral(".download-foreign")));
    // Giving a file away normally takes root. Without that right the file is removed again and
    // left out of the expected list.
    const bool foreignMade = ::chown("sw_fw/.download-foreign", kOtherUser, kOtherUser) == 0;
    if (!foreignMade)
        QVERIFY(QFile::remove(QStringLiteral("sw_fw/.download-foreign")));
    // Another program's download in progress holds its file's lock.
    QFile busy(QStringLiteral("sw_fw/.download-busy"));
    QVERIFY(busy.open(QIODevice::ReadOnly));
    // A flock lock belongs to this opening of the file, so an attempt through another opening
    // fails even within the same process. busy has to stay open until Run is done.
    QVERIFY(::flock(busy.handle(), LOCK_EX | LOCK_NB) == 0);

    BoxAnswerer answerer(BoxAnswerer::Answer::Yes);
    QString notes;
    QVERIFY(Run(Base(), publicKey, notes));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(work.filePath(markerName)), 10000);
    QStringList left =
        QDir(QStringLiteral("sw_fw")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    // Sorted by character code, so the dot files come first and the capital "R" comes before
    // "readme.txt", as in the expected list.
    left.sort();
    QStringList expected = {".download-busy", ".download-dir", ".download-notes.txt",
                            QFileInfo(localInstaller).fileName(), "readme.txt"};
    // Index 2 is its sorted place, between ".download-dir" and ".download-notes.txt".
    if (foreignMade)
        expected.insert(2, QStringLiteral(".download-foreign"));
    QCOMPARE(left, expected);
}

// Two ways to make the installer's path lead to another file after the check.
void TestUpdateCheck::swapAfterCheck_data()
{
    QTest::addColumn<bool>("folderSwapped");
    QTest::newRow("installer replaced at its name") << false;
    QTest::newRow("sw_fw replaced by another folder") << true;
}

// What runs is what was checked, whatever the installer's path leads to by the time it starts.
void TestUpdateCheck::swapAfterCheck()
{
    QFETCH(bool, folderSwapped);

    TempWorkDir work;
    ServeRelease({200, installerScript, -1});
    // Writes to the same marker as the real script, so the marker's text tells which of the two
    // ran.
    const QByteArray other = "#!/bin/sh\necho swapped > " + markerName.toLatin1() + "\n";
    UpdateCheckOptions options;
    QString swappedPath;
    // Called with the installer's path between the check and the start, the moment at which a swap
    // matters.
    options.beforeStart = [&](const QString& path) {
        // Compared below, which also proves that the hook was called at all.
        swappedPath = path;
        if (folderSwapped) {
            // The checked installer moves along to sw_fw.checked, and a new folder takes over the
            // old name.
            QVERIFY(QDir().rename(QStringLiteral("sw_fw"), QStringLiteral("sw_fw.checked")));
            QVERIFY(QDir().mkdir(QStringLiteral("sw_fw")));
        }
        QFile file(localInstaller + QStringLiteral(".new"));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(other) == other.size());
        // Made executable, so that it would really run if it were started by its path.
        file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
        file.close();
        // QFile::rename does not replace an existing file, so the name has to be freed first. In
        // the swapped folder there is nothing to remove, and a false result is fine there.
        QVERIFY(QFile::remove(localInstaller) || folderSwapped);
        QVERIFY(QFile::rename(localInstaller + QStringLiteral(".new"), localInstaller));
    };

    BoxAnswerer answerer(BoxAnswerer::Answer::Yes);
    QString notes;
    QVERIFY(Run(Base(), publicKey, notes, options));
    QCOMPARE(swappedPath, QDir::currentPath() + "/" + localInstaller);
    const QString marker = work.filePath(markerName);
    // The shell creates the marker before echo writes to it, so existence alone could be seen too
    // early, with the file still empty.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(marker) && !ReadFile(marker).isEmpty(), 10000);
    // Leaves time for the swapped script to overwrite the marker, should it have been started as
    // well.
    QTest::qWait(200);
    QCOMPARE(ReadFile(marker), QByteArray("ran\n"));
}

// Supplies a main() with a QApplication, which the message boxes and the progress dialog need. The
// .moc file is included because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestUpdateCheck)
#include "tst_updatecheck.moc"
