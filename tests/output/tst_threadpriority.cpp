// The output thread's priority: raised as far as the system grants, and the
// log line says truly what was granted.
#include "threadpriority.h"

#include <QtTest>

#include <thread>

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

#ifdef Q_OS_LINUX
#include <cerrno>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

class TestThreadPriority : public QObject
{
    Q_OBJECT

private slots:
    void reportsWhatWasGranted();
};

void TestThreadPriority::reportsWhatWasGranted()
{
    QString granted;
    ThreadPriority after = ThreadPriority::Normal;
#ifdef Q_OS_LINUX
    int policy = -1;
    int priority = -1;
    int nice = 0;
#elif defined(Q_OS_WIN)
    int priority = 0;
#endif
    // A thread of its own: the test's main thread keeps its priority.
    std::thread worker([&] {
        granted = RaiseCurrentThreadPriority();
        after = CurrentThreadPriority();
#ifdef Q_OS_WIN
        priority = GetThreadPriority(GetCurrentThread());
#endif
#ifdef Q_OS_LINUX
        sched_param param{};
        pthread_getschedparam(pthread_self(), &policy, &param);
        priority = param.sched_priority;
        errno = 0;
        nice = getpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)));
#endif
    });
    worker.join();
    QVERIFY(!granted.isEmpty());
    // What the thread runs at, as the sender reads it to choose its lead.
    const ThreadPriority expected = granted.startsWith(QLatin1String("real-time")) ? ThreadPriority::RealTime
                                    : granted.startsWith(QLatin1String("normal"))  ? ThreadPriority::Normal
                                                                                   : ThreadPriority::Raised;
    QCOMPARE(after, expected);
#ifdef Q_OS_LINUX
    if (policy == SCHED_FIFO) {
        QCOMPARE(granted, QStringLiteral("real-time FIFO priority %1").arg(priority));
        QVERIFY(priority >= 1);
    } else if (nice < 0) {
        QCOMPARE(granted, QStringLiteral("nice %1").arg(nice));
    } else {
        QVERIFY2(granted.startsWith(QLatin1String("normal priority")), qPrintable(granted));
    }
    // A privileged user always gets the real-time policy.
    if (geteuid() == 0)
        QCOMPARE(policy, SCHED_FIFO);
#elif defined(Q_OS_WIN)
    // Every user may set it within the process's class.
    QCOMPARE(granted, QStringLiteral("time-critical priority"));
    QCOMPARE(priority, THREAD_PRIORITY_TIME_CRITICAL);
#endif
}

QTEST_GUILESS_MAIN(TestThreadPriority)
#include "tst_threadpriority.moc"
