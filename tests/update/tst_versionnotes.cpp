/*
 * Checks the text parsing behind the update check with tables of input and expected result,
 * without network or files. Qt runs each test slot once for every row that the slot's _data
 * function adds, and QFETCH finds a value by its column name and type, so both sides must agree on
 * these. The rows for the version notes take 1.01, or 101 hundredths, as the running version. The
 * slots share no state, so rows can be added or run singly.
 */
#include "installermanifest.h"
#include "versionnotes.h"

#include <QtTest>

using Outcome = VersionNotes::Outcome;
// Lets the outcome travel through the test table, which stores its values as QVariant. It has to
// stand outside any namespace and before the first use as a column.
Q_DECLARE_METATYPE(VersionNotes::Outcome)

namespace {

// A QByteArray and not a plain pointer, so that + joins bytes in the rows below.
const QByteArray sep(kNotesSeparator);

} // namespace

class TestVersionNotes : public QObject
{
    Q_OBJECT

private slots:
    void reads_data();
    void reads();
    void installerPath_data();
    void installerPath();
    void preview_data();
    void preview();
    void manifest_data();
    void manifest();
};

// Refused bodies leave version, hundredths and notes empty or zero. Current and older versions
// still report version and hundredths, but only a newer one brings its notes.
void TestVersionNotes::reads_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<QString>("version");
    QTest::addColumn<int>("hundredths");
    QTest::addColumn<QString>("notes");

    QTest::newRow("empty body") << QByteArray() << Outcome::NoSeparator << QString() << 0 << QString();
    QTest::newRow("no separator") << QByteArray("<html>Not found</html>") << Outcome::NoSeparator << QString()
                                  << 0 << QString();
    // Too short to count as a separator, even twice and around an otherwise good entry.
    QTest::newRow("42 equals signs") << QByteArray(42, '=') + "\n1.02 x\n" + QByteArray(42, '=')
                                     << Outcome::NoSeparator << QString() << 0 << QString();
    // The entry has no closing separator, as in a body that was cut off, so it is refused although
    // the version could be read.
    QTest::newRow("one separator") << sep + "\n1.02 New\nnotes\n"
                                   << Outcome::ParseError << QString() << 0 << QString();
    QTest::newRow("44 equals signs") << QByteArray(44, '=') + "\n1.02 New\nnotes\n"
                                     << Outcome::ParseError << QString() << 0 << QString();
    // The row before also lacks a closing separator. This one has it, so the surplus equals sign
    // alone must lead to the refusal.
    QTest::newRow("44 equals signs, second separator too")
        << QByteArray(44, '=') + "\n1.02 New\nnotes\n" + sep << Outcome::ParseError << QString() << 0
        << QString();
    // The version text ends at a space, and the only space here comes after the second separator,
    // in the older entry.
    QTest::newRow("no space before the second separator")
        << sep + "\n1.02\nnotes\n" + sep + "\n1.00 Old\n"
        << Outcome::ParseError << QString() << 0 << QString();
    // The newest entry is empty. The reader must not move on to the 1.02 that follows.
    QTest::newRow("two separators in a row")
        << sep + "\n" + sep + "\n1.02 New\n" + sep << Outcome::ParseError << QString() << 0 << QString();

    QTest::newRow("newest is the current version") << sep + "\n1.01 Current\nnotes\n" + sep + "\n1.00 Old\n"
                                                   << Outcome::UpToDate << "1.01" << 101 << QString();
    // Text before the first separator is skipped, the V is dropped from the version, and the rest
    // of the version's line does not count as notes. The notes keep their CR LF.
    QTest::newRow("capital V, CRLF, newer")
        << "Header text\r\n" + sep + "\r\nV1.02 Released today\r\nLine one\r\nLine two\r\n" + sep +
               "\r\nV1.01 Older\r\n"
        << Outcome::Newer << "1.02" << 102 << "Line one\r\nLine two\r\n";
    // The first space comes after "Fixed", so the version text would be "1.02", a line break and
    // "Fixed", which is no version.
    QTest::newRow("V and line break right after the version")
        << sep + "\nV1.02\nFixed the ball\n" + sep << Outcome::ParseError << QString() << 0 << QString();
    // 1.019 times 100 is 101.9, rounded to 102 and so above 101. Cutting off the decimals would
    // give 101 and miss the update.
    QTest::newRow("1.019 is newer") << sep + "\n1.019 x\nn\n" + sep << Outcome::Newer << "1.019" << 102
                                    << "n\n";
    // 101.4 rounds down to 101, the running version. The version text itself is kept unrounded.
    QTest::newRow("1.014 is current")
        << sep + "\n1.014 x\nn\n" + sep << Outcome::UpToDate << "1.014" << 101 << QString();
    // In single precision 1.015 * 100 is exactly 101.5, in double just below it.
    QTest::newRow("single precision 1.015")
        << sep + "\n1.015 x\nn\n" + sep << Outcome::Newer << "1.015" << 102 << "n\n";
    // In single precision the product is exactly 100.5 and rounds to 101, the current version. In
    // double it lies just below, would round to 100 and count as older.
    QTest::newRow("single precision 1.005")
        << sep + "\n1.005 x\nn\n" + sep << Outcome::UpToDate << "1.005" << 101 << QString();
    // 112.5 can be held exactly, so this row pins the rounding rule: away from zero gives 113, to
    // the even neighbour would give 112.
    QTest::newRow("half away from zero")
        << sep + "\n1.125 x\nn\n" + sep << Outcome::Newer << "1.125" << 113 << "n\n";
    // The same rule below 1: 12.5 becomes 13, not 12.
    QTest::newRow("older, zero before the dot")
        << sep + "\n0.125 x\nn\n" + sep << Outcome::Older << "0.125" << 13 << QString();
    QTest::newRow("older version") << sep + "\n0.99 x\nn\n" + sep << Outcome::Older << "0.99" << 99
                                   << QString();
    // 2000000000 still fits a 32-bit int, whose largest value is 2147483647. The 30000000.0 in the
    // list below would give 3000000000 and is refused.
    QTest::newRow("largest hundredfold that fits")
        << sep + "\n20000000.0 x\nn\n" + sep << Outcome::Newer << "20000000.0" << 2000000000 << "n\n";
    // A single equals sign already ends the notes. "Speed " keeps its trailing space, and the line
    // after it is lost too.
    QTest::newRow("notes cut at an equals sign")
        << sep + "\n1.02 x\nSpeed = faster\nmore\n" + sep << Outcome::Newer << "1.02" << 102 << "Speed ";
    // Empty notes do not stop an update from being reported as newer.
    QTest::newRow("notes up to the end of the body without break")
        << sep + "\n1.02 x\n" + sep << Outcome::Newer << "1.02" << 102 << QString();
    // Each byte becomes one character, so the accented letter arrives as two and the euro sign as
    // three. The notes are not decoded as UTF-8.
    QTest::newRow("UTF-8 notes byte by byte")
        << sep + "\n1.02 x\nCaf\xc3\xa9 \xe2\x82\xac\n" + sep << Outcome::Newer << "1.02" << 102
        << QString::fromLatin1("Caf\xc3\xa9 \xe2\x82\xac\n");
    // The search for the ending equals sign starts after the version's line. Otherwise the one in
    // "a=b" would cut the notes before they begin.
    QTest::newRow("head text with equals sign kept out of notes")
        << sep + "\n1.02 a=b\nnotes\n" + sep << Outcome::Newer << "1.02" << 102 << "notes\n";

    // Only digits and one dot make a version text: these reach the question and the file name otherwise.
    const char* const notVersions[] = {"1e30",
                                       "inf",
                                       "-inf",
                                       "nan",
                                       "1e40",
                                       "3e7",
                                       "-3e7",
                                       "30000000.0",
                                       "beta",
                                       "1.02\r",
                                       "\t1.02",
                                       "1.0.2",
                                       "-0.125",
                                       "+1.02",
                                       "1",
                                       "2e2",
                                       ".5",
                                       "1.",
                                       "1,02",
                                       "1.0x2",
                                       ("\x01"
                                        "1.02"),
                                       "\xb9.02",
                                       "1.02\x7f",
                                       "\xd9\xa1.02"};
    // Several of these, such as 1e30, inf or 2e2, are numbers to a usual converter, so the text
    // has to be checked by its form. Digits are needed on both sides of the dot. Percent-encoding
    // keeps control bytes readable in the row name: a carriage return shows as %0D.
    for (const char* text : notVersions)
        QTest::addRow("not a version text: %s", QByteArray(text).toPercentEncoding().constData())
            << sep + "\n" + text + " x\nnotes\n" + sep << Outcome::ParseError << QString() << 0 << QString();
    const QByteArray head = sep + "\n1.02 x\n";
    // Fills the body to exactly kMaxNotesFileSize bytes, head and closing separator included. That
    // size is still accepted, and one byte more is refused.
    const qsizetype fill = kMaxNotesFileSize - head.size() - sep.size();
    QTest::newRow("notes file of 64 KB")
        << head + QByteArray(fill, 'n') + sep << Outcome::Newer << "1.02" << 102 << QString(fill, u'n');
    QTest::newRow("notes file over 64 KB")
        << head + QByteArray(fill + 1, 'n') + sep << Outcome::ParseError << QString() << 0 << QString();
    // The first space stands at the start of the notes line, so the version text would take in the
    // CR LF and is refused.
    QTest::newRow("CR LF and a notes line starting with a space")
        << sep + "\nV1.02\r\n Faster ball\n" + sep << Outcome::ParseError << QString() << 0 << QString();
    QTest::newRow("tab before the version")
        << sep + "\n\t1.02 New\nnotes\n" + sep << Outcome::ParseError << QString() << 0 << QString();
}

// The outcome is compared first, so a failing row shows the wrong decision before any wrong
// detail.
void TestVersionNotes::reads()
{
    QFETCH(QByteArray, body);
    QFETCH(Outcome, outcome);
    QFETCH(QString, version);
    QFETCH(int, hundredths);
    QFETCH(QString, notes);

    const VersionNotes result = ReadVersionNotes(body);
    QCOMPARE(result.outcome, outcome);
    QCOMPARE(result.version, version);
    QCOMPARE(result.hundredths, hundredths);
    QCOMPARE(result.notes, notes);
}

// An empty path means that the version was refused. "2e2" passes here although ReadVersionNotes
// refuses it: this function guards the path and leaves the form of a version to the reader.
void TestVersionNotes::installerPath_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("path");

    QTest::newRow("plain") << "1.02"
                           << "sw_fw/Rallyxon_v1.02_setup.exe";
    QTest::newRow("exponent") << "2e2"
                              << "sw_fw/Rallyxon_v2e2_setup.exe";
    // Slash, backslash and colon could lead out of the sw_fw folder, so none of them may reach the
    // file name.
    QTest::newRow("parent folder") << "/../../x" << QString();
    QTest::newRow("backslash") << "1\\..\\..\\x" << QString();
    QTest::newRow("drive") << "C:1" << QString();
}

void TestVersionNotes::installerPath()
{
    QFETCH(QString, version);
    QFETCH(QString, path);
    QCOMPARE(InstallerRelativePath(version), path);
}

// Rows come in pairs around each limit: 12 lines, 600 characters in all and 80 characters without
// a blank. The flag tells whether anything was left out.
void TestVersionNotes::preview_data()
{
    QTest::addColumn<QString>("notes");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("cut");

    // Ends with a line break, which does not count as the start of a thirteenth line. Only the
    // text added in the "thirteen lines" row does.
    const QString twelve = QStringLiteral("line\n").repeated(12);
    QTest::newRow("short") << "Faster ball\r\nNew sounds\r\n"
                           << "Faster ball\r\nNew sounds\r\n"
                           << false;
    QTest::newRow("empty") << QString() << QString() << false;
    QTest::newRow("twelve lines") << twelve << twelve << false;
    QTest::newRow("thirteen lines") << twelve + "more" << twelve << true;
    // "word " has 5 characters, so 120 of them make exactly 600, all in one line.
    QTest::newRow("600 characters") << QStringLiteral("word ").repeated(120)
                                    << QStringLiteral("word ").repeated(120) << false;
    QTest::newRow("601 characters") << QStringLiteral("word ").repeated(120) + u'x'
                                    << QStringLiteral("word ").repeated(120) << true;
    QTest::newRow("word of 80 characters") << QString(80, u'x') + u' ' << QString(80, u'x') + u' ' << false;
    // An overlong word is cut after its 80th character and not dropped whole.
    QTest::newRow("word of 81 characters") << QString(81, u'x') << QString(80, u'x') << true;
    // 141 characters in all, but the blank starts the count anew, so neither word of 70 reaches
    // the limit.
    QTest::newRow("long words between blanks") << QString(70, u'x') + u' ' + QString(70, u'y')
                                               << QString(70, u'x') + u' ' + QString(70, u'y') << false;
}

void TestVersionNotes::preview()
{
    QFETCH(QString, notes);
    QFETCH(QString, shown);
    QFETCH(bool, cut);
    const NotesPreview preview = PreviewNotes(notes);
    QCOMPARE(preview.text, shown);
    QCOMPARE(preview.cut, cut);
}

void TestVersionNotes::manifest_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("version");
    QTest::addColumn<qint64>("size");

    const QByteArray hash(64, 'a');
    // The one accepted form: three lines in this order, each ended by a single line feed, with no
    // blanks around the equals sign. The refused texts below are mostly small departures from it.
    const QByteArray good = "version=1.02\nsize=1234\nsha256=" + hash + "\n";
    QTest::newRow("as published") << good << true << "1.02" << qint64(1234);
    QTest::newRow("upper-case hash") << "version=1.02\nsize=1234\nsha256=" + hash.toUpper() + "\n"
                                     << true << "1.02" << qint64(1234);
    // Eighteen digits are the most allowed. The refused 1000000000000000000 has nineteen and would
    // still fit a qint64, so the limit is on digits and rules out an overflow.
    QTest::newRow("largest size") << "version=1.02\nsize=999999999999999999\nsha256=" + hash + "\n"
                                  << true << "1.02" << qint64(999999999999999999);

    const QByteArray bad[] = {
        QByteArray(),
        good.chopped(1),
        good + "\n",
        good + "extra=1\n",
        "size=1234\nversion=1.02\nsha256=" + hash + "\n",
        QByteArray(good).replace("\n", "\r\n"),
        "version=1.02 \nsize=1234\nsha256=" + hash + "\n",
        "version=V1.02\nsize=1234\nsha256=" + hash + "\n",
        "version=1.02\nsize=+1234\nsha256=" + hash + "\n",
        "version=1.02\nsize=\nsha256=" + hash + "\n",
        "version=1.02\nsize=1000000000000000000\nsha256=" + hash + "\n",
        "version=1.02\nsize=1234\nsha256=" + hash.chopped(1) + "\n",
        "version=1.02\nsize=1234\nsha256=" + hash + "a\n",
        "version=1.02\nsize=1234\nsha256=" + hash.chopped(1) + "g\n",
        "version = 1.02\nsize=1234\nsha256=" + hash + "\n",
        good + QByteArray(4096, '\n'),
    };
    // Only the first 80 bytes go into the row name, percent-encoded so that line breaks show as
    // %0A.
    for (const QByteArray& text : bad)
        QTest::addRow("refused: %s", text.left(80).toPercentEncoding().constData())
            << text << false << QString() << qint64(0);
}

void TestVersionNotes::manifest()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, valid);
    QFETCH(QString, version);
    QFETCH(qint64, size);

    const std::optional<InstallerManifest> manifest = ParseInstallerManifest(text);
    QCOMPARE(manifest.has_value(), valid);
    // A refused manifest has no value, and reading through the empty optional would be undefined.
    if (!valid)
        return;
    QCOMPARE(manifest->version, version);
    QCOMPARE(manifest->size, size);
    // The hash is kept as raw bytes: 64 hex digits "a" become 32 bytes of 0xaa, from upper-case
    // digits as well.
    QCOMPARE(manifest->sha256, QByteArray(32, '\xaa'));
}

// Needs no display, since only text is parsed.
QTEST_GUILESS_MAIN(TestVersionNotes)
#include "tst_versionnotes.moc"
