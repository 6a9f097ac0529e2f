// The settings file on disk: what the reader takes from damaged or hostile
// text, that a failed write never replaces a good file, what comes from the
// last good copy, locks that cannot be taken, and two programs on one file.
#include "settingsfile.h"
#include "tempworkdir.h"

#include <QFile>
#include <QLockFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSysInfo>
#include <QtTest>

#include <functional>
#include <limits>
#include <optional>

#ifdef Q_OS_LINUX
#include <csignal>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace {

using Values = QMap<QString, QString>;

#ifdef Q_OS_LINUX
// Whether this process has mount points of its own (set up in main while it
// has one thread): a small tmpfs can then stand for a full disk.
bool privateMounts = false;
#endif

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void WriteAll(const QString& path, const QByteArray& text)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(text), text.size());
}

QSettings::SettingsMap AsMap(const Values& values)
{
    QSettings::SettingsMap map;
    for (auto it = values.begin(); it != values.end(); ++it)
        map.insert(it.key(), it.value());
    return map;
}

// A value Qt's INI reader decodes recursively, `depth` lists deep: a list
// of one list of one list ... of the int 0, as the Qt 4.0 stream writes it.
QByteArray NestedVariant(int depth)
{
    const QByteArray list = "\\0\\0\\0\\t\\0\\0\\0\\x1"; // type 9, one element
    return "@Variant(" + list.repeated(depth) + "\\0\\0\\0\\x2\\0\\0\\0\\0)";
}

// Debug lines of the settings file while it lives.
class LogCapture
{
public:
    LogCapture()
    {
        current = this;
        previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext&, const QString& text) { current->lines << text; });
    }
    ~LogCapture()
    {
        qInstallMessageHandler(previous);
        current = nullptr;
    }
    QStringList matching(const QString& pattern) const { return lines.filter(QRegularExpression(pattern)); }

    QStringList lines;

private:
    static inline LogCapture* current = nullptr;
    QtMessageHandler previous = nullptr;
};

const Values kGood = {{"BallSpeed", "25"},
                      {"SensL", "300"},
                      {"SensR", "700"},
                      {"ControlModeLeft", "MIDI"},
                      {"ControlModeRight", "KEYBOARD"},
                      {"CC_00", "176"},
                      {"CC_01", "7"},
                      {"KeyboardDownR", "16777237"},
                      {"XStartL", "2"}};

// A file written and checked by the program, with its last good copy.
void WriteGoodFile()
{
    SettingsFile file(QStringLiteral(".pong"));
    for (auto it = kGood.begin(); it != kGood.end(); ++it)
        file.setValue(it.key(), it.value());
    QVERIFY(file.Commit());
    QCOMPARE(ReadAll(QStringLiteral(".pong")), ReadAll(QStringLiteral(".pong.bak")));
}

} // namespace

class TestSettingsFile : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void composeReadsBack_data();
    void composeReadsBack();
    void nestedVariantIsNeverDecoded();
    void failedWriteKeepsTheLastGoodFile_data();
    void failedWriteKeepsTheLastGoodFile();
    void damagedLinesComeFromTheLastGoodCopy_data();
    void damagedLinesComeFromTheLastGoodCopy();
    void lockThatCannotBeTaken_data();
    void lockThatCannotBeTaken();
    void twoProgramsInOneFolder();
    void staleLock_data();
    void staleLock();
};

void TestSettingsFile::parse_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<Values>("values");
    QTest::addColumn<QList<int>>("ignored");

    const QByteArray keys = "CC_00=176\nCC_01=7\nSensR=300\n";
    const Values keyValues = {{"CC_00", "176"}, {"CC_01", "7"}, {"SensR", "300"}};
    QTest::newRow("plain") << "[General]\n" + keys << keyValues << QList<int>{};
    QTest::newRow("no section, CR LF, BOM") << QByteArray("\xEF\xBB\xBF"
                                                          "CC_00=176\r\nCC_01=7\r\n SensR = 300 \r\n")
                                            << keyValues << QList<int>{};
    QTest::newRow("stray quote costs its line only")
        << "[General]\nControlModeLeft=\"MIDI\n" + keys << keyValues << QList<int>{2};
    QTest::newRow("quote inside a value")
        << "[General]\nControlModeLeft=MI\"DI\n" + keys << keyValues << QList<int>{2};
    QTest::newRow("quoted with escapes")
        << QByteArray("[General]\nA=\"x, \\\"y\\\"\\\\\"\nB=\" MIDI \"\nC=\"\"\n")
        << Values{{"A", "x, \"y\"\\"}, {"B", " MIDI "}, {"C", ""}} << QList<int>{};
    QTest::newRow("unknown escape") << "[General]\nA=\"\\q\"\n" + keys << keyValues << QList<int>{2};
    QTest::newRow("encoded values")
        << "[General]\nA=@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\aUnknown)\nB=@ByteArray(xyz)\nC=@Rect(1 2 3 4)\n"
           "D=@@x\n" +
               keys
        << keyValues << QList<int>{2, 3, 4, 5};
    // 64 lines of every byte but the line end, brackets, quotes and = among them.
    QByteArray garbage;
    QList<int> garbageLines;
    for (int line = 0; line < 64; ++line) {
        garbage += '\x01';
        for (int i = 1; i < 64; ++i)
            garbage += char((line * 64 + i) * 37 % 256 == '\n' ? 0 : (line * 64 + i) * 37 % 256);
        garbage += '\n';
        garbageLines << line + 1;
    }
    QTest::newRow("4 KB of garbage before the keys")
        << garbage + "[General]\n" + keys << keyValues << garbageLines;
    QTest::newRow("other sections")
        << QByteArray("[General]\nCC_00=176\n[Other]\nCC_00=5\n[General]\nCC_01=7\nSensR=300\n")
        << Values{{"CC_00", "176"}, {"Other/CC_00", "5"}, {"CC_01", "7"}, {"SensR", "300"}} << QList<int>{};
    QTest::newRow("broken section header keeps the section")
        << QByteArray("[General]\n[Gen\nCC_00=176\n[a b]\nCC_01=7\nSensR=300\n") << keyValues
        << QList<int>{2, 4};
    QTest::newRow("lines that are not key=value")
        << QByteArray(
               "[General]\ngarbage\n=novalue\nK EY=1\nCC_00=176\n; comment\n# comment\nCC_01=7\nSensR=300\n")
        << keyValues << QList<int>{2, 3, 4};
    QTest::newRow("control bytes and bad UTF-8")
        << QByteArray("[General]\nA=x\0y\nB=\xff\xfe\nC=\x1b[0m\nCC_00=176\nCC_01=7\nSensR=300\nD=\xc3\xa9\n",
                      61)
        << Values{{"CC_00", "176"}, {"CC_01", "7"}, {"SensR", "300"}, {"D", QString::fromUtf8("\xc3\xa9")}}
        << QList<int>{2, 3, 4};
    QTest::newRow("last one wins") << "[General]\nCC_00=1\n" + keys << keyValues << QList<int>{};
    QTest::newRow("continuation is not followed")
        << "[General]\nControlModeLeft=\"MI\\\nDI\"\n" + keys << keyValues << QList<int>{2, 3};
}

void TestSettingsFile::parse()
{
    QFETCH(QByteArray, text);
    const SettingsFile::Parsed parsed = SettingsFile::Parse(text);
    QTEST(parsed.values, "values");
    QTEST(parsed.ignoredLines, "ignored");
}

void TestSettingsFile::composeReadsBack_data()
{
    QTest::addColumn<Values>("values");
    QTest::newRow("the program's") << Values{
        {"BallSpeed", "20"}, {"ControlModeLeft", "XBOX"}, {"CC_00", "176"}};
    QTest::newRow("texts that need quotes") << Values{{"A", " MIDI"},
                                                      {"B", "x,y"},
                                                      {"C", "a\"b\\c"},
                                                      {"D", "two\nlines"},
                                                      {"E", ""},
                                                      {"F", "; not a comment"},
                                                      {"G", QString::fromUtf8("\xc3\xa9t\xc3\xa9")}};
    QTest::newRow("sections") << Values{{"A", "1"}, {"Other/A", "2"}, {"Zed/B", "3"}};
}

void TestSettingsFile::composeReadsBack()
{
    QFETCH(Values, values);
    const QByteArray text = SettingsFile::Compose(AsMap(values));
    const SettingsFile::Parsed parsed = SettingsFile::Parse(text);
    QCOMPARE(parsed.values, values);
    QVERIFY(parsed.ignoredLines.isEmpty());
    if (values.contains("A") || values.contains("BallSpeed"))
        QVERIFY(text.startsWith("[General]\n"));

    // Earlier versions read the file with Qt's own INI reader.
    TempWorkDir dir;
    WriteAll(QStringLiteral("qt.ini"), text);
    QSettings qt(QStringLiteral("qt.ini"), QSettings::IniFormat);
    Values read;
    for (const QString& key : qt.allKeys())
        read.insert(key, qt.value(key).toString());
    QCOMPARE(read, values);
}

void TestSettingsFile::nestedVariantIsNeverDecoded()
{
    TempWorkDir dir;
    // Deep enough to exhaust any thread's stack, were it decoded.
    const QByteArray text =
        "[General]\nCC_00=176\nXMoveL=" + NestedVariant(200000) + "\nCC_01=7\nKeyboardUpL=87\n";
    WriteAll(QStringLiteral(".pong"), text);
    LogCapture log;
    {
        SettingsFile file(QStringLiteral(".pong"));
        SettingsFile& s = file;
        QCOMPARE(s.value("CC_00").toString(), QStringLiteral("176"));
        QCOMPARE(s.value("CC_01").toString(), QStringLiteral("7"));
        QCOMPARE(s.value("KeyboardUpL").toString(), QStringLiteral("87"));
        QVERIFY(!s.contains("XMoveL"));
        // The user's file is as it was until the program stores something.
        QCOMPARE(ReadAll(QStringLiteral(".pong")), text);
        s.setValue("SensL", 400);
        QVERIFY(file.Commit());
    }
    QCOMPARE(log.matching("ignored").size(), 1);
    QVERIFY2(log.matching("line 3 ignored").size() == 1, qPrintable(log.lines.join('\n')));
    QCOMPARE(SettingsFile::Parse(ReadAll(QStringLiteral(".pong"))).values,
             (Values{{"CC_00", "176"}, {"CC_01", "7"}, {"KeyboardUpL", "87"}, {"SensL", "400"}}));
}

void TestSettingsFile::failedWriteKeepsTheLastGoodFile_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("full tmpfs") << "tmpfs";
    QTest::newRow("tmpfs with one page free") << "tmpfs page";
    QTest::newRow("file size limit") << "limit";
}

void TestSettingsFile::failedWriteKeepsTheLastGoodFile()
{
    QFETCH(QString, how);
#ifndef Q_OS_LINUX
    QSKIP("needs a small tmpfs or a file size limit (Linux)");
#else
    TempWorkDir dir;
    std::function<void()> release;
    if (how.startsWith("tmpfs")) {
        if (!privateMounts)
            QSKIP("cannot mount a tmpfs here (not root, or no mount namespace); the file size limit row "
                  "covers the failed write");
        QVERIFY(::mount("tmpfs", qPrintable(dir.path()), "tmpfs", 0, "size=64k") == 0);
        release = [path = dir.path()] {
            QDir::setCurrent(path + QStringLiteral("/.."));
            ::umount2(qPrintable(path), MNT_DETACH);
            QDir::setCurrent(path);
        };
        // Into the new file system: the old working directory lies beneath it.
        QVERIFY(QDir::setCurrent(dir.path()));
    }
    const auto cleanup = qScopeGuard([&] {
        if (release)
            release();
    });
    WriteGoodFile();
    const QByteArray good = ReadAll(QStringLiteral(".pong"));

    if (how.startsWith("tmpfs")) {
        QFile filler(QStringLiteral("filler"));
        QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray page(4096, 'x');
        // Bounded, so that a mount that did not take never fills a real disk.
        while (filler.size() < 1024 * 1024 && filler.write(page) == page.size()) {
        }
        QVERIFY2(filler.size() < 1024 * 1024, "the small file system is not the working directory");
        if (how == QLatin1String("tmpfs page")) // room for the lock file, none for the text
            QVERIFY(filler.resize(filler.size() - page.size()));
        filler.close();
    } else {
        // Room for the lock file, not for the text.
        qint64 lockSize = 0;
        {
            QLockFile probe(QStringLiteral("probe.lock"));
            QVERIFY(probe.tryLock());
            lockSize = QFileInfo(QStringLiteral("probe.lock")).size();
        }
        QVERIFY(lockSize + 16 < good.size());
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        QVERIFY(::getrlimit(RLIMIT_FSIZE, &limit) == 0);
        const rlimit small{rlim_t(lockSize + 16), limit.rlim_max};
        QVERIFY(::setrlimit(RLIMIT_FSIZE, &small) == 0);
        release = [limit] { ::setrlimit(RLIMIT_FSIZE, &limit); };
    }

    LogCapture log;
    {
        SettingsFile file(QStringLiteral(".pong"));
        file.setValue("BallSpeed", 12);
        file.setValue("KeyboardUpL", 87);
        QVERIFY(!file.Commit());
        QVERIFY(!file.Commit());
        QCOMPARE(ReadAll(QStringLiteral(".pong")), good);
        // The program goes on with its values.
        QCOMPARE(file.value("KeyboardUpL").toInt(), 87);
    } // the write at exit fails too
    QCOMPARE(ReadAll(QStringLiteral(".pong")), good);
    QCOMPARE(ReadAll(QStringLiteral(".pong.bak")), good);
    QCOMPARE(log.matching("could not be written").size(), 1);
    QVERIFY(!QFile::exists(QStringLiteral(".pong.lock")));

    QCOMPARE(log.matching("Settings lost at exit .*: BallSpeed, KeyboardUpL$").size(), 1);

    // With room again, the next write stores what the program held.
    if (how.startsWith("tmpfs"))
        QVERIFY(QFile::remove(QStringLiteral("filler")));
    else
        std::exchange(release, nullptr)();
    {
        SettingsFile file(QStringLiteral(".pong"));
        file.setValue("BallSpeed", 12);
        file.setValue("KeyboardUpL", 87);
        QVERIFY(file.Commit());
    }
    Values now = kGood;
    now.insert("BallSpeed", "12");
    now.insert("KeyboardUpL", "87");
    QCOMPARE(SettingsFile::Parse(ReadAll(QStringLiteral(".pong"))).values, now);
    QCOMPARE(ReadAll(QStringLiteral(".pong.bak")), ReadAll(QStringLiteral(".pong")));
#endif
}

void TestSettingsFile::damagedLinesComeFromTheLastGoodCopy_data()
{
    QTest::addColumn<std::optional<QByteArray>>("onDisk"); // none: the file is gone
    QTest::addColumn<Values>("expected");

    Values withoutCc01 = kGood;
    withoutCc01.remove("CC_01");
    QTest::newRow("file removed: the defaults") << std::optional<QByteArray>() << Values{};
    QTest::newRow("file emptied: the defaults") << std::optional<QByteArray>(QByteArray()) << Values{};
    QTest::newRow("key removed by hand stays removed")
        << std::optional<QByteArray>(SettingsFile::Compose(AsMap(withoutCc01))) << withoutCc01;

    Values twoDamaged = kGood;
    twoDamaged.insert("SensL", "650"); // what the file holds wins
    QTest::newRow("the damaged lines' keys, nothing else")
        << std::optional<QByteArray>("[General]\nSensL=650\nCC_00=\"176\nXStartL=@Variant(x)\nBallSpeed=25\n")
        << Values{{"SensL", "650"}, {"CC_00", "176"}, {"XStartL", "2"}, {"BallSpeed", "25"}};
    QTest::newRow("a damaged line beside a good one of its key")
        << std::optional<QByteArray>("[General]\nCC_00=\"1\nCC_00=150\n") << Values{{"CC_00", "150"}};
    // A line whose key cannot be read may have held any key the file lacks.
    QTest::newRow("lines that name no key")
        << std::optional<QByteArray>("[General]\nSensL=650\n\x01\x02\x03\n") << twoDamaged;
    QTest::newRow("a damaged key name")
        << std::optional<QByteArray>("[General]\nSensL=650\nCC_0\x81=176\n") << twoDamaged;
}

void TestSettingsFile::damagedLinesComeFromTheLastGoodCopy()
{
    QFETCH(std::optional<QByteArray>, onDisk);
    QFETCH(Values, expected);
    TempWorkDir dir;
    WriteGoodFile();
    if (onDisk)
        WriteAll(QStringLiteral(".pong"), *onDisk);
    else
        QVERIFY(QFile::remove(QStringLiteral(".pong")));

    LogCapture log;
    {
        SettingsFile file(QStringLiteral(".pong"));
        Values held;
        for (const QString& key : file.allKeys())
            held.insert(key, file.value(key).toString());
        QCOMPARE(held, expected);
        QVERIFY(file.Commit());
    }
    const bool restored = !onDisk || SettingsFile::Parse(*onDisk).values != expected;
    QCOMPARE(log.matching("taken from .pong.bak").size(), restored && onDisk ? 1 : 0);
    if (!onDisk || onDisk->isEmpty()) {
        // Nothing stored: the file stays as the user left it.
        QCOMPARE(QFile::exists(QStringLiteral(".pong")), bool(onDisk));
        return;
    }
    QCOMPARE(SettingsFile::Parse(ReadAll(QStringLiteral(".pong"))).values, expected);
    // A mended file is written, and the copy follows it.
    if (restored)
        QCOMPARE(ReadAll(QStringLiteral(".pong.bak")), ReadAll(QStringLiteral(".pong")));
}

void TestSettingsFile::lockThatCannotBeTaken_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("reason");
    QTest::newRow("a folder of its name") << "folder"
                                          << ".pong.lock is a folder, not a lock file";
    QTest::newRow("held by a running program") << "held"
                                               << ".pong.lock is held by process \\d+$";
    QTest::newRow("held on another host") << "other host"
                                          << ".pong.lock is held by process 4242 on elsewhere.invalid$";
    QTest::newRow("left where it cannot be removed")
        << "read-only"
        << ".pong.lock was left by process \\d+, which has ended, and cannot be removed";
}

// No write waits for a lock it cannot take: it fails at once, keeps only its
// own changes pending, and the retry writes them once the lock is free.
void TestSettingsFile::lockThatCannotBeTaken()
{
    QFETCH(QString, how);
    QFETCH(QString, reason);
    TempWorkDir dir;
    std::function<void()> release;
    const auto cleanup = qScopeGuard([&] {
        if (release)
            release();
    });
    const QString lockPath = QStringLiteral(".pong.lock");
    const auto ownerLines = [](qint64 pid, const QString& host) {
        return QByteArray::number(pid) + "\nrallyxon\n" + host.toUtf8() + '\n';
    };
    if (how == QLatin1String("read-only")) {
#ifdef Q_OS_LINUX
        if (!privateMounts)
            QSKIP("needs a file system of its own to make read-only (root in a mount namespace)");
        QVERIFY(::mount("tmpfs", qPrintable(dir.path()), "tmpfs", 0, "size=64k") == 0);
        release = [path = dir.path()] {
            QDir::setCurrent(path + QStringLiteral("/.."));
            ::umount2(qPrintable(path), MNT_DETACH);
            QDir::setCurrent(path);
        };
        QVERIFY(QDir::setCurrent(dir.path()));
#else
        QSKIP("needs a read-only mount (Linux)");
#endif
    }
    WriteAll(QStringLiteral(".pong"), "[General]\nBallSpeed=25\nSensL=300\n");

    QLockFile holder(lockPath);
    std::function<void()> free;
    if (how == QLatin1String("folder")) {
        QVERIFY(QDir().mkdir(lockPath));
        free = [&] { QVERIFY(QDir().rmdir(lockPath)); };
    } else if (how == QLatin1String("held")) {
        QVERIFY(holder.tryLock());
        free = [&] { holder.unlock(); };
    } else if (how == QLatin1String("other host")) {
        WriteAll(lockPath, ownerLines(4242, QStringLiteral("elsewhere.invalid")));
        free = [&] { QVERIFY(QFile::remove(lockPath)); };
    } else {
#ifdef Q_OS_LINUX
        // An owner that has ended: a process number no process can have.
        WriteAll(lockPath, ownerLines(std::numeric_limits<int>::max() - 1, QSysInfo::machineHostName()));
        QVERIFY(::mount(nullptr, qPrintable(dir.path()), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0);
        free = [&] { QVERIFY(::mount(nullptr, qPrintable(dir.path()), nullptr, MS_REMOUNT, nullptr) == 0); };
#endif
    }

    QElapsedTimer took;
    took.start();
    SettingsFile file(QStringLiteral(".pong"));
    QSignalSpy failed(&file, &SettingsFile::writeFailed);
    QSignalSpy recovered(&file, &SettingsFile::writeRecovered);
    file.setValue("BallSpeed", 12);
    QVERIFY(!file.Commit());
    // Bounded by the lock's short wait, far from the half minute a lock
    // takes to age, on any machine.
    QVERIFY2(took.elapsed() < 5000, qPrintable(QString::number(took.elapsed())));
    QCOMPARE(file.PendingKeys(), QStringList{"BallSpeed"});
    QVERIFY2(QRegularExpression(reason).match(file.LastError()).hasMatch(), qPrintable(file.LastError()));
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.first().first().toString(), file.LastError());
    QCOMPARE(file.value("BallSpeed").toInt(), 12);

    free();
    if (how != QLatin1String("read-only")) // another program writes meanwhile
        WriteAll(QStringLiteral(".pong"), "[General]\nBallSpeed=25\nSensL=700\n");
    QTRY_COMPARE_WITH_TIMEOUT(recovered.size(), 1, 4 * SettingsFile::kRetryMs + 5000);
    QVERIFY(!file.HasPending());
    QVERIFY(file.LastError().isEmpty());
    QCOMPARE(SettingsFile::Parse(ReadAll(QStringLiteral(".pong"))).values,
             (Values{{"BallSpeed", "12"}, {"SensL", how == QLatin1String("read-only") ? "300" : "700"}}));
    QVERIFY(!QFile::exists(lockPath));
}

// Two programs in one folder, as in a run where one player's settings are
// made in each: neither undoes the other, at any write or at exit.
void TestSettingsFile::twoProgramsInOneFolder()
{
    TempWorkDir dir;
    LogCapture log;
    const QString self = QStringLiteral("process %1").arg(QCoreApplication::applicationPid());
    auto a = std::make_unique<SettingsFile>(QStringLiteral(".pong"));
    QVERIFY(a->OtherUser().isEmpty());
    auto b = std::make_unique<SettingsFile>(QStringLiteral(".pong"));
    QCOMPARE(b->OtherUser(), self);

    // Both start on a missing file and take the default modes.
    for (SettingsFile* program : {a.get(), b.get()}) {
        program->fill("ControlModeLeft", "XBOX");
        program->fill("ControlModeRight", "XBOX");
        QVERIFY(program->Commit());
    }
    a->setValue("BallSpeed", 30);
    a->setValue("ControlModeLeft", "MIDI");
    a->setValue("SensL", 768);
    QVERIFY(a->Commit());
    b->fill("ControlModeLeft", "XBOX"); // the mode refresh stores both sides
    b->setValue("ControlModeRight", "MIDI");
    b->setValue("SensR", 300);
    QVERIFY(b->Commit());
    // Someone edits the file by hand meanwhile.
    QByteArray text = ReadAll(QStringLiteral(".pong"));
    WriteAll(QStringLiteral(".pong"), text + "KeyboardUpL=87\n");
    a->setValue("SensL", 700);
    QVERIFY(a->Commit());

    // A ends, then B; each stores its sensitivities at exit.
    a->fill("SensL", 700);
    a->fill("SensR", 512);
    QVERIFY(a->Commit());
    a.reset();
    b->fill("SensL", 512);
    b->fill("SensR", 300);
    QVERIFY(b->Commit());
    {
        // B has taken over the folder from A.
        SettingsFile c(QStringLiteral(".pong"));
        QCOMPARE(c.OtherUser(), self);
    }
    b.reset();
    QVERIFY(SettingsFile(QStringLiteral(".pong")).OtherUser().isEmpty());

    QCOMPARE(SettingsFile::Parse(ReadAll(QStringLiteral(".pong"))).values,
             (Values{{"BallSpeed", "30"},
                     {"ControlModeLeft", "MIDI"},
                     {"ControlModeRight", "MIDI"},
                     {"SensL", "700"},
                     {"SensR", "300"},
                     {"KeyboardUpL", "87"}}));
    QCOMPARE(log.matching("could not be written|lost").size(), 0);
}

void TestSettingsFile::staleLock_data()
{
    QTest::addColumn<QByteArray>("lock");
    QTest::addColumn<bool>("cleared");
    QTest::newRow("empty") << QByteArray() << true;
    QTest::newRow("unreadable") << QByteArray("\x01\x02garbage\n") << true;
    // One with an owner is QLockFile's to judge, by that process.
    QTest::newRow("owned") << QByteArray::number(QCoreApplication::applicationPid()) + "\nother\nhost\n"
                           << false;
}

void TestSettingsFile::staleLock()
{
    QFETCH(QByteArray, lock);
    QFETCH(bool, cleared);
    TempWorkDir dir;
    WriteAll(QStringLiteral(".pong.lock"), lock);
    SettingsFile::ClearStaleLock(QStringLiteral(".pong.lock"));
    QCOMPARE(!QFile::exists(QStringLiteral(".pong.lock")), cleared);
    if (!cleared)
        return;

    // Opening the file clears it, so the first write does not wait half a
    // minute for it to age.
    WriteAll(QStringLiteral(".pong.lock"), lock);
    SettingsFile file(QStringLiteral(".pong"));
    QVERIFY(!QFile::exists(QStringLiteral(".pong.lock")));
    file.setValue("BallSpeed", 22);
    QVERIFY(file.Commit());
    QCOMPARE(SettingsFile::Parse(ReadAll(QStringLiteral(".pong"))).values.value("BallSpeed"),
             QStringLiteral("22"));
}

int main(int argc, char** argv)
{
#ifdef Q_OS_LINUX
    // Only while the process has one thread can it leave the shared mount
    // namespace; its own mounts then vanish with it.
    privateMounts = ::geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0 &&
                    ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
#endif
    QCoreApplication app(argc, argv);
    TestSettingsFile test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_settingsfile.moc"
