// The log a user can send: every message, from any thread, with its time,
// category and level, kept under its size with one previous copy.
#include "logfile.h"

#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <thread>
#include <vector>

namespace {
Q_LOGGING_CATEGORY(lcTest, "rallyxon.test")

QStringList Lines(const QString& path)
{
    // An unopenable file and an empty one both come back as an empty list. Skipping empty parts
    // drops the piece after the final newline, so the list size equals the number of written
    // lines.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}
} // namespace

// Each test installs the log in a temporary directory of its own, logs through Qt's usual macros
// and reads the file back from disk. Most reads happen while the log is still installed, so a line
// has to be readable there as soon as the logging call returns.
class TestLogFile : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this after each test function, even one that a failed check left early, so no
    // installed log carries over into the next test. Some tests have already uninstalled by then,
    // so a second call must do no harm.
    void cleanup() { LogFile::Uninstall(); }
    void linesCarryTimeCategoryAndLevel();
    void everyThreadsLinesArriveWhole();
    void keptUnderItsSizeWithOnePreviousCopy();
    void repeatsAreWrittenOnceThenCounted();
    void floodOfOneLineFromEveryThread();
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
    const QStringList lines = Lines(path);
    // Exactly three: installing the log adds no line of its own.
    QCOMPARE(lines.size(), 3);
    static const QRegularExpression stamp(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3} "));
    for (const QString& line : lines)
        QVERIFY2(stamp.match(line).hasMatch(), qPrintable(line));
    // A message logged without a category is filed under Qt's "default".
    QVERIFY2(lines[0].endsWith(QLatin1String(" rallyxon.test debug: first line")), qPrintable(lines[0]));
    QVERIFY2(lines[1].endsWith(QLatin1String(" rallyxon.test warning: second 2")), qPrintable(lines[1]));
    QVERIFY2(lines[2].endsWith(QLatin1String(" default debug: plain")), qPrintable(lines[2]));

    // Appended to, not emptied, by the next start.
    LogFile::Uninstall();
    QVERIFY(LogFile::Install(path));
    qCDebug(lcTest) << "after restart";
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
    // The number is captured by value, because the loop variable changes while the threads run.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            // Thread and line number make each text unique, so none is folded away as a repeat and
            // all 4 * 200 = 800 must be in the file.
            for (int i = 0; i < kLines; ++i)
                qCDebug(lcTest, "thread %d line %d", t, i);
        });
    // Joined before the first check: a failing check returns at once, and destroying a joinable
    // std::thread ends the program.
    for (std::thread& thread : threads)
        thread.join();
    const QStringList lines = Lines(path);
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
    // The text alone is 40 characters, so 500 messages come to 20000 bytes before stamps and
    // newlines. That is more than two files of 4096 can hold, so older lines have to go.
    for (int i = 0; i < 500; ++i)
        qCDebug(lcTest, "line %03d with some text to fill the file", i);
    // A missing file has size 0 and would pass these two checks; that both exist with content is
    // settled by the emptiness check further down.
    QVERIFY(QFileInfo(path).size() <= kMax);
    QVERIFY(QFileInfo(path + QStringLiteral(".1")).size() <= kMax);
    QVERIFY(!QFileInfo::exists(path + QStringLiteral(".2")));
    // Each file begins with the session's first lines, up to where that says so.
    const auto afterHead = [](QStringList lines) {
        const auto mark = std::find_if(lines.begin(), lines.end(), [](const QString& line) {
            return line.contains(QLatin1String(" rallyxon.log info: ... the lines above began this session"));
        });
        if (mark == lines.end() ||
            !lines.constFirst().endsWith(QLatin1String("line 000 with some text to fill the file")))
            return QStringList();
        return QStringList(mark + 1, lines.end());
    };
    // The newest line is in the file, the ones just before it in the copy.
    const QStringList current = afterHead(Lines(path));
    const QStringList previous = afterHead(Lines(path + QStringLiteral(".1")));
    QVERIFY(!current.isEmpty() && !previous.isEmpty());
    QVERIFY(current.constLast().endsWith(QLatin1String("line 499 with some text to fill the file")));
    const int firstCurrent = current.constFirst().section(QLatin1String("line "), 1).left(3).toInt();
    const int lastPrevious = previous.constLast().section(QLatin1String("line "), 1).left(3).toInt();
    // No line is lost or doubled at the switch: if the copy ends with 470, the current file goes
    // on with 471.
    QCOMPARE(lastPrevious + 1, firstCurrent);
}

void TestLogFile::repeatsAreWrittenOnceThenCounted()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QLatin1String(LogFile::kFileName));
    constexpr int kWindowMs = 400;
    QVERIFY(LogFile::Install(path, LogFile::kDefaultMaxBytes, kWindowMs));
    QElapsedTimer window;
    window.start();
    for (int i = 0; i < 500; ++i) {
        qCWarning(lcTest) << "DAC gone";
        // Other lines between the repeats, and the same text at another level.
        if (i % 100 == 0)
            qCDebug(lcTest, "tick %d", i);
    }
    qCDebug(lcTest) << "DAC gone";
    // On a slow machine the window could end inside the loop and bring a count line early, so the
    // test is skipped rather than failed.
    if (window.elapsed() >= kWindowMs)
        QSKIP("The machine took longer than the window to write 500 lines");
    QStringList lines = Lines(path);
    // One warning and one debug line: the same text at another level is not a repeat. The ticks
    // come at i = 0, 100, 200, 300 and 400.
    QCOMPARE(lines.filter(QLatin1String("DAC gone")).size(), 2);
    QCOMPARE(lines.filter(QLatin1String("tick")).size(), 5);

    // Told with the next line once the window is over, then written anew.
    QTest::qWait(kWindowMs + 50);
    qCWarning(lcTest) << "DAC gone";
    lines = Lines(path);
    const QStringList told = lines.filter(QLatin1String("more like this"));
    QCOMPARE(told.size(), 1);
    // 500 warnings less the one written leave 499.
    QVERIFY2(
        told[0].endsWith(QLatin1String(" rallyxon.test warning: ... 499 more like this in the last minute: "
                                       "DAC gone")),
        qPrintable(told[0]));
    QVERIFY2(lines.constLast().endsWith(QLatin1String(" rallyxon.test warning: DAC gone")),
             qPrintable(lines.constLast()));

    // Repeats not yet told are told when the log closes.
    qCWarning(lcTest) << "DAC gone";
    qCWarning(lcTest) << "DAC gone";
    // Uninstalling writes the outstanding count, so the file is read only afterwards.
    LogFile::Uninstall();
    QVERIFY2(
        Lines(path).constLast().endsWith(QLatin1String("... 2 more like this in the last minute: DAC gone")),
        qPrintable(Lines(path).constLast()));
}

void TestLogFile::floodOfOneLineFromEveryThread()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QLatin1String(LogFile::kFileName));
    constexpr qint64 kMax = 8192;
    QVERIFY(LogFile::Install(path, kMax));
    qCInfo(lcTest) << "started";
    constexpr int kThreads = 4;
    constexpr int kLines = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < kLines; ++i)
                qCDebug(lcTest) << "Ether Dream broadcast flood";
        });
    for (std::thread& thread : threads)
        thread.join();
    // Nothing rotated, the start-up line stays, the flood is one line.
    QVERIFY(!QFileInfo::exists(path + QStringLiteral(".1")));
    const QStringList lines = Lines(path);
    // The "started" line and the first of the 80000 flood lines; the other 79999 are only counted
    // until the log closes.
    QCOMPARE(lines.size(), 2);
    QVERIFY(lines[0].endsWith(QLatin1String(" rallyxon.test info: started")));
    LogFile::Uninstall();
    QVERIFY2(Lines(path).constLast().endsWith(
                 QStringLiteral("... %1 more like this in the last minute: Ether Dream broadcast flood")
                     .arg(kThreads * kLines - 1)),
             qPrintable(Lines(path).constLast()));
}

#ifdef Q_OS_UNIX
void TestLogFile::linkAtTheNameIsNotFollowed()
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("victim"));
    QFile victim(target);
    QVERIFY(victim.open(QIODevice::WriteOnly));
    // With content in the target, both emptying it and appending to it would show.
    victim.write("untouched\n");
    victim.close();
    const QString path = dir.filePath(QLatin1String(LogFile::kFileName));
    QVERIFY(QFile::link(target, path));
    // Install must refuse the link and report failure, not write through it.
    QVERIFY(!LogFile::Install(path));
    qCDebug(lcTest) << "must not land in the victim";
    QCOMPARE(Lines(target), QStringList{QStringLiteral("untouched")});
}
#endif

QTEST_GUILESS_MAIN(TestLogFile)
#include "tst_logfile.moc"
