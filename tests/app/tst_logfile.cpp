// The log a user can send: every message, from any thread, with its time,
// category and level, kept under its size with one previous copy.
#include "logfile.h"

#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QtTest>

#include <thread>
#include <vector>

namespace {
// Category names reach the log line as written here, so the patterns in the tests below expect
// this text. No level is given, which leaves debug messages enabled by default.
Q_LOGGING_CATEGORY(lcTest, "rallyxon.test")

QStringList Lines(const QString& path)
{
    QFile file(path);
    // An unreadable or missing file gives an empty list, so the tests see it as a wrong line
    // count.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // The newline that ends the last message would leave an empty piece after it; dropping empty
    // parts makes the list's size the number of lines written.
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}
} // namespace

class TestLogFile : public QObject
{
    Q_OBJECT

private slots:
    // Runs after each test function, also when a QVERIFY has returned early, and also after the
    // link test, where Install refused.
    void cleanup() { LogFile::Uninstall(); }
    void linesCarryTimeCategoryAndLevel();
    void everyThreadsLinesArriveWhole();
    void keptUnderItsSizeWithOnePreviousCopy();
#ifdef Q_OS_UNIX
    void linkAtTheNameIsNotFollowed();
#endif
};

void TestLogFile::linesCarryTimeCategoryAndLevel()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QLatin1String(LogFile::kFileName));
    QVERIFY(LogFile::Install(path));
    QCOMPARE(LogFile::Path(), path);
    qCDebug(lcTest) << "first line";
    qCWarning(lcTest, "second %d", 2);
    qDebug("plain");
    // The log is still installed while it is read, so a message has to be in the file by the time
    // its logging call returns.
    const QStringList lines = Lines(path);
    QCOMPARE(lines.size(), 3);
    static const QRegularExpression stamp(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3} "));
    for (const QString& line : lines)
        QVERIFY2(stamp.match(line).hasMatch(), qPrintable(line));
    QVERIFY2(lines[0].endsWith(QLatin1String(" rallyxon.test debug: first line")), qPrintable(lines[0]));
    QVERIFY2(lines[1].endsWith(QLatin1String(" rallyxon.test warning: second 2")), qPrintable(lines[1]));
    QVERIFY2(lines[2].endsWith(QLatin1String(" default debug: plain")), qPrintable(lines[2]));

    // Appended to, not emptied, by the next start.
    LogFile::Uninstall();
    QVERIFY(LogFile::Install(path));
    qCDebug(lcTest) << "after restart";
    // The three lines from before plus this one; a log emptied by Install would hold 1.
    QCOMPARE(Lines(path).size(), 4);
}

void TestLogFile::everyThreadsLinesArriveWhole()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QLatin1String(LogFile::kFileName));
    QVERIFY(LogFile::Install(path));
    constexpr int kThreads = 4;
    constexpr int kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i)
                qCDebug(lcTest, "thread %d line %d", t, i);
        });
    // Joined before reading, so the count below is final.
    for (std::thread& thread : threads)
        thread.join();
    const QStringList lines = Lines(path);
    // 4 threads with 200 lines each make 800. Two messages run together on one line would lower
    // the count; the pattern below catches those cut short.
    QCOMPARE(lines.size(), kThreads * kLines);
    static const QRegularExpression whole(QStringLiteral(" rallyxon.test debug: thread \\d line \\d+$"));
    for (const QString& line : lines)
        QVERIFY2(whole.match(line).hasMatch(), qPrintable(line));
}

void TestLogFile::keptUnderItsSizeWithOnePreviousCopy()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QLatin1String(LogFile::kFileName));
    constexpr qint64 kMax = 4096;
    QVERIFY(LogFile::Install(path, kMax));
    // The message alone is 40 characters, so 500 of them come to 20000 bytes, far beyond the 8192
    // that the file and its copy may hold together. The log therefore has to roll over repeatedly.
    for (int i = 0; i < 500; ++i)
        qCDebug(lcTest, "line %03d with some text to fill the file", i);
    QVERIFY(QFileInfo(path).size() <= kMax);
    QVERIFY(QFileInfo(path + QStringLiteral(".1")).size() <= kMax);
    QVERIFY(!QFileInfo::exists(path + QStringLiteral(".2")));
    // The newest line is in the file, the ones just before it in the copy.
    const QStringList current = Lines(path);
    const QStringList previous = Lines(path + QStringLiteral(".1"));
    QVERIFY(!current.isEmpty() && !previous.isEmpty());
    QVERIFY(current.constLast().endsWith(QLatin1String("line 499 with some text to fill the file")));
    const int firstCurrent = current.constFirst().section(QLatin1String("line "), 1).left(3).toInt();
    const int lastPrevious = previous.constLast().section(QLatin1String("line "), 1).left(3).toInt();
    // If the copy ends with 457, the file must begin with 458: nothing is lost or written twice at
    // the change of files.
    QCOMPARE(lastPrevious + 1, firstCurrent);
}

#ifdef Q_OS_UNIX
void TestLogFile::linkAtTheNameIsNotFollowed()
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("victim"));
    QFile victim(target);
    QVERIFY(victim.open(QIODevice::WriteOnly));
    victim.write("untouched\n");
    victim.close();
    const QString path = dir.filePath(QLatin1String(LogFile::kFileName));
    QVERIFY(QFile::link(target, path));
    // The name already exists as a link to the victim, and Install must report failure rather than
    // open what it points to.
    QVERIFY(!LogFile::Install(path));
    qCDebug(lcTest) << "must not land in the victim";
    QCOMPARE(Lines(target), QStringList{QStringLiteral("untouched")});
}
#endif

// Only files and messages are involved, so a QCoreApplication is enough and no display is needed.
QTEST_GUILESS_MAIN(TestLogFile)
#include "tst_logfile.moc"
