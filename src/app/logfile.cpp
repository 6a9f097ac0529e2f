#include "logfile.h"

#include <QDateTime>
#include <QFile>

#include <atomic>
#include <cstdio>
#include <mutex>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

struct Log
{
    std::mutex mutex;
    std::FILE* file = nullptr;
    QString path;
    qint64 size = 0;
    qint64 maxBytes = LogFile::kDefaultMaxBytes;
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

// The file is full: it becomes the previous copy and a new one starts. Runs
// with the log's mutex held.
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
}

void Handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    Log& log = TheLog();
    // A message raised while writing one (by the file code itself) must not
    // come back here and wait for the mutex this thread holds.
    thread_local bool writing = false;
    if (!writing) {
        writing = true;
        // The time is read under the lock: the local time's conversion reads
        // the C library's time zone state, which is not safe from two
        // threads at once.
        std::lock_guard lock(log.mutex);
        const QByteArray line = QStringLiteral("%1 %2 %3: %4\n")
                                    .arg(QDateTime::currentDateTime().toString(Qt::ISODateWithMs),
                                         QLatin1String(context.category ? context.category : "default"),
                                         QLatin1String(LevelName(type)), message)
                                    .toUtf8();
        if (log.file && log.size > 0 && log.size + line.size() > log.maxBytes)
            Rotate(log);
        if (log.file &&
            std::fwrite(line.constData(), 1, size_t(line.size()), log.file) == size_t(line.size())) {
            log.size += line.size();
            // Flushed at once: the lines before a crash or a kill are the ones a user sends.
            std::fflush(log.file);
        }
        writing = false;
    }
    if (QtMessageHandler previous = log.previous.load())
        previous(type, context, message);
}

} // namespace

namespace LogFile {

bool Install(const QString& path, qint64 maxBytes)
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
