#include "logfile.h"

#include <QDateTime>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <vector>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// A message written lately, and how many times it came again since.
struct Recent
{
    QString category;
    QtMsgType type = QtDebugMsg;
    QString message;
    qint64 firstMs = 0;
    int repeats = 0;
};

// Messages remembered at once; a flood of many different ones is not held
// back, only the same one again and again.
constexpr std::size_t kRecentKept = 32;

struct Log
{
    std::mutex mutex;
    std::FILE* file = nullptr;
    QString path;
    qint64 size = 0;
    qint64 maxBytes = LogFile::kDefaultMaxBytes;
    int repeatWindowMs = LogFile::kRepeatWindowMs;
    std::vector<Recent> recent;
    // The session's first lines, written again at the top of each new file.
    QByteArray head;
    bool headDone = false;
    // Read by every thread that logs.
    std::atomic<QtMessageHandler> previous{nullptr};
};

Log& TheLog()
{
    static Log log;
    return log;
}

// Opens for appending. On Unix a link planted at the name (the working folder
// may be shared) is not followed, and a file of another user is not written.
std::FILE* OpenForAppend(const QString& path)
{
#ifdef Q_OS_WIN
    return _wfopen(reinterpret_cast<const wchar_t*>(path.utf16()), L"ab");
#else
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return nullptr;
    struct stat info = {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        ::close(fd);
        return nullptr;
    }
    std::FILE* file = ::fdopen(fd, "ab");
    if (!file)
        ::close(fd);
    return file;
#endif
}

qint64 NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

qint64 FileSize(std::FILE* file)
{
    if (std::fseek(file, 0, SEEK_END) != 0)
        return 0;
    const long size = std::ftell(file);
    return size < 0 ? 0 : size;
}

const char* LevelName(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return "debug";
    case QtInfoMsg:
        return "info";
    case QtWarningMsg:
        return "warning";
    case QtCriticalMsg:
        return "critical";
    case QtFatalMsg:
        return "fatal";
    }
    return "?";
}

QByteArray LineOf(const QString& category, QtMsgType type, const QString& message)
{
    // The time is read under the lock: the local time's conversion reads
    // the C library's time zone state, which is not safe from two threads
    // at once.
    return QStringLiteral("%1 %2 %3: %4\n")
        .arg(QDateTime::currentDateTime().toString(Qt::ISODateWithMs), category,
             QLatin1String(LevelName(type)), message)
        .toUtf8();
}

QString RepeatsText(const Recent& r)
{
    return QStringLiteral("... %1 more like this in the last minute: %2").arg(r.repeats).arg(r.message);
}

// The file is full: it becomes the previous copy and a new one starts with
// the session's first lines. Runs with the log's mutex held.
void Rotate(Log& log)
{
    std::fclose(log.file);
    log.file = nullptr;
    const QByteArray name = QFile::encodeName(log.path);
    const QByteArray previous = QFile::encodeName(log.path + QStringLiteral(".1"));
    std::remove(previous.constData());
    std::rename(name.constData(), previous.constData());
    log.file = OpenForAppend(log.path);
    log.size = log.file ? FileSize(log.file) : 0;
    if (log.file && !log.head.isEmpty()) {
        const QByteArray kept =
            log.head +
            LineOf(QStringLiteral("rallyxon.log"), QtInfoMsg,
                   QStringLiteral("... the lines above began this session; the ones before the next "
                                  "are in %1.1")
                       .arg(QLatin1String(LogFile::kFileName)));
        if (std::fwrite(kept.constData(), 1, size_t(kept.size()), log.file) == size_t(kept.size()))
            log.size += kept.size();
    }
}

// Runs with the log's mutex held.
void Write(Log& log, const QByteArray& line)
{
    if (log.file && log.size > 0 && log.size + line.size() > log.maxBytes)
        Rotate(log);
    if (log.file && std::fwrite(line.constData(), 1, size_t(line.size()), log.file) == size_t(line.size())) {
        log.size += line.size();
        // Flushed at once: the lines before a crash or a kill are the ones a user sends.
        std::fflush(log.file);
    }
    if (!log.headDone) {
        // A quarter of the file at most, so that a new one always has room.
        if (log.head.size() + line.size() <= qMin<qint64>(log.maxBytes / 4, 16 * 1024))
            log.head += line;
        else
            log.headDone = true;
    }
}

// The repeats told of a message whose minute is over, or of all of them.
// Runs with the log's mutex held; returns what to hand on to the previous
// handler.
std::vector<Recent> TellRepeats(Log& log, qint64 now, bool all)
{
    std::vector<Recent> told;
    for (auto it = log.recent.begin(); it != log.recent.end();) {
        if (!all && now - it->firstMs < log.repeatWindowMs) {
            ++it;
            continue;
        }
        if (it->repeats > 0) {
            Write(log, LineOf(it->category, it->type, RepeatsText(*it)));
            told.push_back(*it);
        }
        it = log.recent.erase(it);
    }
    return told;
}

void HandOn(QtMessageHandler previous, const Recent& r)
{
    const QByteArray category = r.category.toUtf8();
    const QMessageLogContext context(nullptr, 0, nullptr, category.constData());
    previous(r.type, context, RepeatsText(r));
}

void Handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    Log& log = TheLog();
    // A message raised while writing one (by the file code itself) must not
    // come back here and wait for the mutex this thread holds.
    thread_local bool writing = false;
    std::vector<Recent> told;
    if (!writing) {
        writing = true;
        const QString category = QLatin1String(context.category ? context.category : "default");
        const qint64 now = NowMs();
        std::unique_lock lock(log.mutex);
        told = TellRepeats(log, now, false);
        const auto same = std::find_if(log.recent.begin(), log.recent.end(), [&](const Recent& r) {
            return r.type == type && r.message == message && r.category == category;
        });
        if (same != log.recent.end() && type != QtFatalMsg) {
            ++same->repeats;
            lock.unlock();
            writing = false;
            // Held back from the previous handler as well.
            return;
        }
        Write(log, LineOf(category, type, message));
        if (type != QtFatalMsg) {
            if (log.recent.size() >= kRecentKept) {
                // The oldest makes room; its repeats are told now.
                std::vector<Recent> oldest = TellRepeats(log, now, false);
                if (log.recent.size() >= kRecentKept) {
                    const Recent r = log.recent.front();
                    log.recent.erase(log.recent.begin());
                    if (r.repeats > 0) {
                        Write(log, LineOf(r.category, r.type, RepeatsText(r)));
                        oldest.push_back(r);
                    }
                }
                told.insert(told.end(), oldest.begin(), oldest.end());
            }
            // A copy of its own: the caller's text may share its buffer with
            // another thread's, and only this mutex may guard what is kept.
            log.recent.push_back({category, type, QString(message.constData(), message.size()), now, 0});
        }
        writing = false;
    }
    if (QtMessageHandler previous = log.previous.load()) {
        for (const Recent& r : told)
            HandOn(previous, r);
        previous(type, context, message);
    }
}

} // namespace

namespace LogFile {

bool Install(const QString& path, qint64 maxBytes, int repeatWindowMs)
{
    Log& log = TheLog();
    {
        std::lock_guard lock(log.mutex);
        if (log.file)
            std::fclose(log.file);
        log.file = OpenForAppend(path);
        if (!log.file) {
            log.path.clear();
            return false;
        }
        log.path = path;
        log.maxBytes = qMax<qint64>(maxBytes, 1024);
        log.repeatWindowMs = repeatWindowMs;
        log.recent.clear();
        log.head.clear();
        log.headDone = false;
        log.size = FileSize(log.file);
    }
    QtMessageHandler previous = qInstallMessageHandler(&Handle);
    if (previous != &Handle)
        log.previous = previous;
    return true;
}

void Uninstall()
{
    Log& log = TheLog();
    qInstallMessageHandler(log.previous.exchange(nullptr));
    std::lock_guard lock(log.mutex);
    TellRepeats(log, NowMs(), true);
    if (log.file)
        std::fclose(log.file);
    log.file = nullptr;
    log.path.clear();
}

QString Path()
{
    Log& log = TheLog();
    std::lock_guard lock(log.mutex);
    return log.path;
}

} // namespace LogFile
