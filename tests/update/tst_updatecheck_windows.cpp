// The update check on Windows, end to end: the notes, the download over TLS,
// the signed manifest, the Authenticode check where the system can judge the
// test signature, and the installer started from the file held open. The
// server is the one that with-update-server.sh runs and names.
#include "boxanswerer.h"
#include "heldfile.h"
#include "installerfolder.h"
#include "installerverifier.h"
#include "tempworkdir.h"
#include "testroot_win.h"
#include "updatechecker.h"
#include "versionnotes.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QNetworkProxy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QtTest>

#include <memory>

namespace {

// Relative to the current directory. The 1.02 in the name must be the version that the test server
// offers, since endToEnd expects the started program at this very path.
const QString localInstaller = QStringLiteral("sw_fw/Rallyxon_v1.02_setup.exe");

QString Fixture(const QString& name)
{
    return QCoreApplication::applicationDirPath() + u'/' + name;
}

// A file that cannot be opened gives the same empty array as an empty file. Callers therefore
// check the content, as initTestCase does with the key's header line and length.
QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What the started test program wrote: the path of its own image.
QString StartedImage()
{
    // The marker holds UTF-16 code units, two bytes each, so 80 bytes make a path of 40 units.
    // While the marker is missing the result is an empty string.
    const QByteArray marker = ReadAll(QStringLiteral("installer-ran"));
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(marker.constData()), marker.size() / 2);
}

// Compares text only: separators and letter case are evened out, so C:/a/X.exe equals c:\a\x.exe,
// but links and short names are not resolved.
bool SamePath(const QString& a, const QString& b)
{
    return QDir::toNativeSeparators(a).compare(QDir::toNativeSeparators(b), Qt::CaseInsensitive) == 0;
}

} // namespace

class TestUpdateCheckWindows : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void endToEnd_data();
    void endToEnd();
    void heldFileStarts();
    void fileInPlaceRefused();
    void reparsePointRefused();
    void staleDownloadsRemoved();

private:
    std::unique_ptr<InstallerVerifier> Verifier() const;

    QString server;
    // Set by initTestCase and handed to ForgetTestRoot at the end. It is still null there if
    // initTestCase stopped before reaching it.
    PCCERT_CONTEXT root = nullptr; // of the Authenticode signature
    QByteArray publicKey;
    QByteArray publisherKey;
    // Decides in Verifier() which check the end-to-end rows use. It stays false until initTestCase
    // has asked the system.
    bool authenticodeJudged = false;
};

// A failed check here keeps Qt from running the tests. The order matters: the test root is
// installed before TrustStatus is asked about a file signed under it.
void TestUpdateCheckWindows::initTestCase()
{
    publicKey = ReadAll(Fixture(QStringLiteral("updatecheck/sign.pub")));
    QVERIFY2(publicKey.contains("BEGIN PUBLIC KEY"), "fixtures missing");
    // fromHex skips characters that are not hex digits, so damaged text would pass unnoticed
    // without the size check: 64 digits must give 32 bytes, and a missing file gives 0.
    publisherKey =
        QByteArray::fromHex(ReadAll(Fixture(QStringLiteral("authenticode/publisher-key.sha256"))).trimmed());
    QCOMPARE(publisherKey.size(), 32);
    // The client trusts the server's root. The server sends it along: the
    // system's chain engine then finds it, and the TLS backend accepts a root
    // that the configuration trusts.
    QSslConfiguration trust = QSslConfiguration::defaultConfiguration();
    trust.addCaCertificates(QSslCertificate::fromPath(Fixture(QStringLiteral("updatecheck/tls-root.crt"))));
    // The default configuration counts for the whole process, so the update check's own requests
    // pick it up without being told about the test root.
    QSslConfiguration::setDefaultConfiguration(trust);
    root = TrustTestRoot(ReadAll(Fixture(QStringLiteral("authenticode/root.der"))));
    QVERIFY(root);
    const LONG status = TrustStatus(Fixture(QStringLiteral("authenticode/signed.exe")));
    // A refusal by the system is no failure of the test. It only switches the end-to-end rows to
    // the manifest check, and the message records which one was used.
    authenticodeJudged = status == ERROR_SUCCESS;
    if (!authenticodeJudged)
        qInfo("WinVerifyTrust gives 0x%08lx for the genuine test signature: the installer is checked by its "
              "signed manifest alone here",
              static_cast<unsigned long>(status));

    // Requests go straight to the test server, whatever proxy the application would otherwise use.
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    server = qEnvironmentVariable("RALLYXON_TEST_UPDATE_URL");
    QVERIFY2(!server.isEmpty(), "no test server: run this through with-update-server.sh");
}

void TestUpdateCheckWindows::cleanupTestCase()
{
    ForgetTestRoot(root);
}

// Gives the caller a new verifier on each call. Both kinds get the same public key; the
// Authenticode one also needs the publisher's name and key.
std::unique_ptr<InstallerVerifier> TestUpdateCheckWindows::Verifier() const
{
    if (authenticodeJudged)
        return std::make_unique<AuthenticodeVerifier>(publicKey, QStringLiteral("Kestrivo"), publisherKey);
    return std::make_unique<ManifestVerifier>(publicKey);
}

// The site is appended to the server's address as a path. The reason does double duty: its text is
// looked for in the failure, and when empty it means that the installer must start.
void TestUpdateCheckWindows::endToEnd_data()
{
    QTest::addColumn<QString>("site");
    QTest::addColumn<QString>("reason"); // empty: started

    QTest::newRow("signed installer") << "signed"
                                      << "";
    QTest::newRow("installer changed after signing") << "tampered"
                                                     << "The installer differs from its signed manifest";
}

void TestUpdateCheckWindows::endToEnd()
{
    QFETCH(QString, site);
    QFETCH(QString, reason);

    TempWorkDir work;
    BoxAnswerer answerer(BoxAnswerer::Answer::Yes);
    QString notes;
    const std::unique_ptr<InstallerVerifier> verifier = Verifier();
    UpdateCheckOptions options;
    options.stallTimeoutMs = 10000;
    // True is expected just for the row without a reason, so a refused installer has to be
    // reported as false as well as explained in a box.
    QCOMPARE(RunUpdateCheck(QUrl(server + u'/' + site), *verifier, notes, options), reason.isEmpty());
    // The notes are expected in both rows: they are handed over even when the installer is refused
    // later. Their CR LF stays as sent.
    QCOMPARE(notes, QStringLiteral("Faster ball\r\n"));
    const QString installer = QDir::currentPath() + u'/' + localInstaller;
    if (!reason.isEmpty()) {
        QVERIFY2(answerer.FailureReason(installer).contains(reason),
                 qPrintable(answerer.FailureReason(installer)));
        // A wrongly started program would write its marker a little later, so its absence means
        // something only after a pause.
        QTest::qWait(300);
        QVERIFY(!QFileInfo::exists(QStringLiteral("installer-ran")));
        return;
    }
    // One box in all: a second one, such as an error after the question, fails the test.
    QCOMPARE(answerer.boxes.size(), 1);
    // Waits for content and not just for the file, which can exist before the path is written into
    // it. The wait ends as soon as the condition holds.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(QStringLiteral("installer-ran")).size() > 0, 20000);
    QVERIFY2(SamePath(StartedImage(), installer), qPrintable(StartedImage()));
    QCOMPARE(ReadAll(localInstaller), ReadAll(Fixture(QStringLiteral("authenticode/signed.exe"))));
}

// A real process start from the file while the handle holds it; meanwhile nobody can change it.
void TestUpdateCheckWindows::heldFileStarts()
{
    TempWorkDir work;
    const QString copy = work.filePath(QStringLiteral("held.exe"));
    QVERIFY(QFile::copy(Fixture(QStringLiteral("authenticode/signed.exe")), copy));
    // Must stay open to the end of the test, because the refused write and removal below depend on
    // its handle. Declared after work, it is destroyed before it.
    HeldFile held;
    QVERIFY(held.Open(copy));
    QCOMPARE(held.Start(), QString());
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(QStringLiteral("installer-ran")).size() > 0, 20000);
    QVERIFY2(SamePath(StartedImage(), copy), qPrintable(StartedImage()));
    QFile writer(copy);
    QVERIFY(!writer.open(QIODevice::ReadWrite));
    QVERIFY(!QFile::remove(copy));
}

// A file in the folder's place is refused.
void TestUpdateCheckWindows::fileInPlaceRefused()
{
    // The inner braces close the file, so Open meets a plain file that nobody holds open.
    TempWorkDir work;
    {
        QFile file(QStringLiteral("sw_fw"));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    InstallerFolder blocked;
    QCOMPARE(blocked.Open(QStringLiteral("sw_fw")),
             QStringLiteral("The folder \"sw_fw\" cannot be used: a file of that name is in the way."));
}

void TestUpdateCheckWindows::reparsePointRefused()
{
    TempWorkDir work;
    QVERIFY(QDir().mkdir(QStringLiteral("elsewhere")));
    // The folder was made through the current directory and is named through work here, so both
    // have to be the same place.
    const std::wstring target =
        QDir::toNativeSeparators(work.filePath(QStringLiteral("elsewhere"))).toStdWString();
    // Making a link can need a right or a system setting that the machine lacks. The test is then
    // skipped, as it has nothing to check.
    if (!CreateSymbolicLinkW(L"sw_fw", target.c_str(),
                             SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
        QSKIP(
            qPrintable(QStringLiteral("no directory link can be made here (error %1)").arg(GetLastError())));
    // A link the system does not show as a reparse point cannot be told apart here.
    if (!(GetFileAttributesW(L"sw_fw") & FILE_ATTRIBUTE_REPARSE_POINT) ||
        GetFileAttributesW(L"sw_fw") == INVALID_FILE_ATTRIBUTES)
        QSKIP("CreateSymbolicLinkW made no reparse point here");
    // Reached only with a real reparse point. A failed attribute query returns all bits set, the
    // reparse bit included, which is why the condition above also compares with
    // INVALID_FILE_ATTRIBUTES.
    InstallerFolder linked;
    QCOMPARE(
        linked.Open(QStringLiteral("sw_fw")),
        QStringLiteral("The folder \"sw_fw\" cannot be used: it is a link (a reparse point), which could "
                       "lead anywhere."));
}

// Two folder objects share one directory: one cleans up while the other has a download open. Only
// the leftover that nobody holds may go.
void TestUpdateCheckWindows::staleDownloadsRemoved()
{
    TempWorkDir work;
    InstallerFolder folder;
    QCOMPARE(folder.Open(QStringLiteral("sw_fw")), QString());
    {
        QFile stale(QStringLiteral("sw_fw/.download-3k9x2"));
        QVERIFY(stale.open(QIODevice::WriteOnly));
    }
    // Another program's download in progress.
    InstallerFolder other;
    QCOMPARE(other.Open(QStringLiteral("sw_fw")), QString());
    // Stays open across RemoveStaleDownloads. That is what sets it apart from the leftover file,
    // which was closed at the end of its braces.
    QFile busy;
    QString busyName;
    QCOMPARE(other.CreateDownload(busy, busyName), QString());

    // One and not two: the open download is neither removed nor counted. The listing below
    // includes hidden files, so that no leftover is missed.
    QCOMPARE(folder.RemoveStaleDownloads(), 1);
    QCOMPARE(QDir(QStringLiteral("sw_fw")).entryList(QDir::Files | QDir::Hidden), QStringList{busyName});
    // Closed before the removal, as an open handle can keep Windows from deleting a file.
    busy.close();
    other.Remove(busyName);
}

QTEST_MAIN(TestUpdateCheckWindows)
#include "tst_updatecheck_windows.moc"
