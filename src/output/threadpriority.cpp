/*
 * Moves the calling thread up the scheduler's ranking and reads back where it stands, with one
 * branch per platform. On Linux the raise tries the FIFO policy first and falls back to a lower
 * nice value; each attempt fills in its description only on success. The query shares no state
 * with the raise: it asks the system afresh, so it also sees a priority set elsewhere. Both act on
 * the calling thread alone, so they must run in the thread concerned.
 */
#include "threadpriority.h"

#include <QThread>

#ifdef Q_OS_LINUX
#include <algorithm>
#include <cerrno>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

namespace {
#ifdef Q_OS_LINUX
// High enough to run before every ordinary thread, low enough to leave the
// system's own real-time threads (interrupt handlers run near 50) first.
constexpr int kFifoPriority = 10;

bool TryFifo(QString& granted)
{
    rlimit limit{};
    int priority = kFifoPriority;
    // A privileged user is not held to the limit; anyone else gets at most it.
    if (getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && geteuid() != 0)
        priority = std::min<int>(priority, int(limit.rlim_cur));
    // With a limit of 0 the line above yields 0, which FIFO does not accept; raised to the minimum
    // of 1, the request is valid and the kernel decides by the caller's privileges.
    if (priority < sched_get_priority_min(SCHED_FIFO))
        priority = sched_get_priority_min(SCHED_FIFO);
    sched_param param{};
    param.sched_priority = priority;
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) != 0)
        return false;
    granted = QStringLiteral("real-time FIFO priority %1").arg(priority);
    return true;
}

bool TryNice(QString& granted)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NICE, &limit) != 0)
        return false;
    // RLIMIT_NICE n allows nice values down to 20 - n.
    const int lowest = limit.rlim_cur == RLIM_INFINITY ? -20 : std::max(-20, 20 - int(limit.rlim_cur));
    // Linux keeps nice values per thread, so the thread's own id confines the change to it.
    const auto tid = id_t(syscall(SYS_gettid));
    // -1 is a legitimate nice value, so only errno, cleared beforehand, tells a failure from a
    // result.
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, tid);
    // A limit of 30 gives -10, an improvement on 0; a limit of 0 gives 20, which would slow the
    // thread, so nothing is set.
    if (errno != 0 || lowest >= current)
        return false;
    if (setpriority(PRIO_PROCESS, tid, lowest) != 0)
        return false;
    granted = QStringLiteral("nice %1").arg(lowest);
    return true;
}
#endif
} // namespace

QString RaiseCurrentThreadPriority()
{
#if defined(Q_OS_LINUX)
    QString granted;
    if (TryFifo(granted) || TryNice(granted))
        return granted;
    return QStringLiteral("normal priority (no real-time or nice rights)");
#elif defined(Q_OS_WIN)
    if (SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL))
        return QStringLiteral("time-critical priority");
    return QStringLiteral("normal priority (time-critical refused)");
#else
    // setPriority reports no result, hence the guarded wording returned below.
    QThread::currentThread()->setPriority(QThread::TimeCriticalPriority);
    return QStringLiteral("time-critical priority, as the system takes it");
#endif
}

ThreadPriority CurrentThreadPriority()
{
#if defined(Q_OS_LINUX)
    int policy = SCHED_OTHER;
    sched_param param{};
    if (pthread_getschedparam(pthread_self(), &policy, &param) == 0 &&
        (policy == SCHED_FIFO || policy == SCHED_RR))
        return ThreadPriority::RealTime;
    // A failed query counts as Normal, the cautious answer.
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)));
    return errno == 0 && nice < 0 ? ThreadPriority::Raised : ThreadPriority::Normal;
#elif defined(Q_OS_WIN)
    return GetThreadPriority(GetCurrentThread()) >= THREAD_PRIORITY_TIME_CRITICAL ? ThreadPriority::Raised
                                                                                  : ThreadPriority::Normal;
#else
    return QThread::currentThread()->priority() >= QThread::HighestPriority ? ThreadPriority::Raised
                                                                            : ThreadPriority::Normal;
#endif
}
