// The Windows installer check against programs signed at build time with a
// test root: it must accept the publisher's signature and refuse the rest.
#include "authenticode_win.h"
#include "heldfile.h"
#include "installerverifier.h"
#include "testroot_win.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QtTest>

#include <windows.h>

#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

namespace {

QString Fixture(const QString& name)
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/authenticode/") + name;
}

// A file that cannot be opened gives an empty array, so callers must check what they get;
// initTestCase does so by the size.
QByteArray ReadFixture(const QString& name)
{
    QFile file(Fixture(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestAuthenticode : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void judges_data();
    void judges();
    void heldFileBlocksWriters();

private:
    PCCERT_CONTEXT root = nullptr;
    QByteArray publisherKey;
    // Set once in initTestCase and read by every row of judges; false makes those rows skip.
    bool genuineAccepted = false;
    LONG genuineStatus = 0;
};

void TestAuthenticode::initTestCase()
{
    const QByteArray der = ReadFixture(QStringLiteral("root.der"));
    QVERIFY2(!der.isEmpty(), "fixtures missing");
    // The file holds the hash as hex text: 64 digits become 32 bytes. fromHex skips characters
    // that are not hex, so the size check below is what catches a damaged file.
    publisherKey = QByteArray::fromHex(ReadFixture(QStringLiteral("publisher-key.sha256")).trimmed());
    QCOMPARE(publisherKey.size(), 32);

    root = TrustTestRoot(der);
    QVERIFY(root);

    // Asked only after the root is trusted, since before that the chain would end in an unknown
    // root and even the genuine file would fail.
    genuineStatus = TrustStatus(Fixture(QStringLiteral("signed.exe")));
    genuineAccepted = genuineStatus == ERROR_SUCCESS;
}

// Runs even when initTestCase has failed, so root may still be null here, which ForgetTestRoot
// accepts.
void TestAuthenticode::cleanupTestCase()
{
    ForgetTestRoot(root);
}

void TestAuthenticode::judges_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("publisher");
    QTest::addColumn<int>("keyHash"); // 0 none, 1 the publisher's, 2 another
    QTest::addColumn<bool>("accepted");

    QTest::newRow("unsigned") << "unsigned.exe"
                              << "Kestrivo" << 0 << false;
    QTest::newRow("tampered after signing") << "tampered.exe"
                                            << "Kestrivo" << 0 << false;
    QTest::newRow("signed by another name") << "othername.exe"
                                            << "Kestrivo" << 0 << false;
    // The expected name is the accepted one without its last letter, so a check that compared only
    // a prefix or searched for a part would fail this row.
    QTest::newRow("signed, other publisher expected") << "signed.exe"
                                                      << "Kestriv" << 0 << false;
    QTest::newRow("signed, other key hash expected") << "signed.exe"
                                                     << "Kestrivo" << 2 << false;
    QTest::newRow("signed by the publisher") << "signed.exe"
                                             << "Kestrivo" << 0 << true;
    QTest::newRow("signed by the publisher, its key") << "signed.exe"
                                                      << "Kestrivo" << 1 << true;
}

void TestAuthenticode::judges()
{
    QFETCH(QString, file);
    QFETCH(QString, publisher);
    QFETCH(int, keyHash);
    QFETCH(bool, accepted);

    // The five rows that expect a refusal would pass for the wrong reason if nothing could be
    // accepted. The status is cast to unsigned so that a negative LONG prints as eight hex digits,
    // -2146762487 as 800b0109.
    if (!genuineAccepted)
        QSKIP(qPrintable(
            QStringLiteral("Wine cannot judge the test signature: WinVerifyTrust gives 0x%1 for the "
                           "publisher's genuine signed file, so a refusal here would prove nothing")
                .arg(quint32(genuineStatus), 8, 16, QChar(u'0'))));

    HeldFile held;
    QVERIFY(held.Open(Fixture(file)));
    QByteArray otherKey = publisherKey;
    // Differs from the right hash in a single bit, so the comparison must cover the first byte to
    // its last bit. initTestCase has made sure that there are 32 bytes.
    otherKey[0] = char(otherKey[0] ^ 1);
    const QByteArray key = keyHash == 1 ? publisherKey : keyHash == 2 ? otherKey : QByteArray();
    // Through the product's verifier, which runs the check in a thread of its own.
    const AuthenticodeVerifier verifier(QByteArray(), publisher, key);
    QCOMPARE(verifier.InstallerTrusted(held), accepted);
}

// While held, the file cannot be written, deleted or renamed by anyone else.
void TestAuthenticode::heldFileBlocksWriters()
{
    // The process id keeps test runs at the same time apart. A leftover of the same name is
    // removed first, because QFile::copy does not overwrite.
    const QString copy = QDir::temp().filePath(QStringLiteral("held-%1.exe").arg(GetCurrentProcessId()));
    QFile::remove(copy);
    QVERIFY(QFile::copy(Fixture(QStringLiteral("signed.exe")), copy));
    {
        HeldFile held;
        QVERIFY(held.Open(copy));
        QFile writer(copy);
        QVERIFY(!writer.open(QIODevice::ReadWrite));
        QVERIFY(!QFile::remove(copy));
        // When a plain rename fails, QFile::rename tries to copy the file and remove the original,
        // so this covers that way round the lock too.
        QVERIFY(!QFile::rename(copy, copy + QStringLiteral(".moved")));
        // Its own handle renames it, and reading goes on.
        QVERIFY(held.RenameTo(QFileInfo(copy).fileName() + QStringLiteral(".kept")));
        // The first two bytes of a Windows program, read after the rename: the reader must still
        // reach the same file.
        QCOMPARE(held.Reader().read(2), QByteArray("MZ"));
    }
    // Outside the block, because the removal is expected to fail while held exists. It also proves
    // that the file now has its new name.
    QVERIFY(QFile::remove(copy + QStringLiteral(".kept")));
}

QTEST_GUILESS_MAIN(TestAuthenticode)
#include "tst_authenticode.moc"
