// The game object's life: construction, the game thread and its timers, the
// watch on the laser-show application, and the operator's calls.
#include "pong.h"

#include "gamelog.h"

#include "badbey.h"

#include <QDebug>
#include <QThread>
#include <QTimer>

#include <chrono>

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
// Oldest build of the laser-show application that is too old to use.
constexpr int kLastUnsupportedBuild = 1613;
constexpr int kTickMs = 3;
constexpr int kWatchMs = 1000;
constexpr int kFirstLoadDelayMs = 100;

#ifndef Q_OS_WIN
// Destroyed when the game thread exits, after Qt has finished with it.
struct ThreadEndNotice
{
    std::mutex* mutex = nullptr;
    std::condition_variable* ended = nullptr;
    bool* running = nullptr;
    ~ThreadEndNotice()
    {
        if (!mutex)
            return;
        std::lock_guard lock(*mutex);
        *running = false;
        ended->notify_all();
    }
};
thread_local ThreadEndNotice threadEndNotice;
#endif
} // namespace

Pong::Pong(QObject* parent, FrameSink* dacFrames)
    : QObject(parent), dacOutput(dacFrames != nullptr), tickClock([] {
          return int64_t{std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::steady_clock::now().time_since_epoch())
                             .count()};
      })
{
    qRegisterMetaType<BeyondState>("BeyondState");
    beyond = new BadBey(this, dacOutput ? BadBey::LibraryLoad::Later : BadBey::LibraryLoad::Now);
    beyond->dacFrames = dacFrames;
    // The delay counts from the first turn of the event loop, not from here:
    // a window that takes longer than the delay to build must still make its
    // own first load (which switches output off) before the game connects.
    QTimer::singleShot(0, this, [this] { QTimer::singleShot(kFirstLoadDelayMs, this, &Pong::FirstLoad); });
}

Pong::~Pong()
{
    // The timers live in the game thread and stop there as it finishes (see
    // StartGameThread); no tick runs once the wait below has returned.
    emit killThread();
    if (gameThread) {
        gameThread->wait();
        // Its deleteLater may never be served if the event loop has already
        // ended, so the thread object goes with the game.
        delete gameThread.data();
    }
    // Qt's wait ends while the thread still tidies up after itself; this one
    // ends when the thread is gone, so nothing it touched is freed under it.
#ifdef Q_OS_WIN
    // The system signals a thread's handle once the thread is gone, after
    // every library has seen it detach. The thread-exit destructor used
    // elsewhere hung MinGW builds: the process stalled in its heap after a few
    // games.
    if (HANDLE ended = static_cast<HANDLE>(threadEnd.handle.exchange(nullptr))) {
        WaitForSingleObject(ended, INFINITE);
        CloseHandle(ended);
    }
#else
    {
        std::unique_lock lock(threadEnd.mutex);
        threadEnd.ended.wait(lock, [this] { return !threadEnd.running; });
    }
#endif

    delete displayTimer;
    displayTimer = nullptr;
    delete watchTimer;
    watchTimer = nullptr;

    // Whatever the game thread wrote last is handed over before the binding,
    // a child of this object, is destroyed.
    std::lock_guard lock(gameLock);
}

void Pong::FirstLoad()
{
    displayTimer = new QTimer;
    displayTimer->setInterval(kTickMs);
    displayTimer->setSingleShot(false);
    displayTimer->setTimerType(Qt::PreciseTimer);
    // The timer fires in the game thread (below), so the tick is called
    // directly: no event is queued, and none is left over at destruction.
    connect(displayTimer, &QTimer::timeout, this, &Pong::UpdatePongDisplay, Qt::DirectConnection);

    watchTimer = new QTimer;
    watchTimer->setInterval(kWatchMs);
    watchTimer->setSingleShot(false);
    connect(watchTimer, &QTimer::timeout, this, &Pong::CheckBeyondStatus);

    // Connected before the game thread starts, so that the thread finds the
    // state set when it starts its tick timer (it does only while connected).
    int version = 0;
    bool dac = false;
    {
        std::lock_guard lock(gameLock);
        dac = dacOutput;
        // A DAC output needs no laser-show application, nor its library.
        if (!dac) {
            version = beyond->ConnectBeyond();
            connectResult = version;
            beyondState = version > kLastUnsupportedBuild ? BeyondConnected : BeyondNotConnected;
        }
    }

    StartGameThread();

    if (dac)
        return;
    if (version > kLastUnsupportedBuild) {
        qCDebug(lcGame) << "BEYOND build" << version << "connected";
        emit beyCoStatus(BeyondConnected);
    } else if (version == -2) {
        // The binding has already asked the application to exit.
        disconnect(watchTimer, &QTimer::timeout, this, &Pong::CheckBeyondStatus);
    } else {
        qCDebug(lcGame) << "Beyond not started or Incorrect Beyond Version";
        emit beyCoStatus(BeyondNotConnected);
    }
}

void Pong::StartGameThread()
{
    gameThread = new QThread;
    // Named before it starts, so debuggers and sanitizer reports show it.
    gameThread->setObjectName(QStringLiteral("Game"));
    connect(this, &Pong::killThread, gameThread, &QThread::quit);
    connect(gameThread, &QThread::finished, gameThread, &QObject::deleteLater);
    moveToThread(gameThread);
    // The timers fire in the game thread, so a busy GUI thread cannot slow
    // the game, and stop there with the thread. The watch starts with the
    // thread, its first check a second after the first connection; the tick
    // only while the laser-show application is connected.
    for (QTimer* timer : {displayTimer, watchTimer}) {
        timer->moveToThread(gameThread);
        connect(gameThread, &QThread::finished, timer, &QTimer::stop);
    }
    connect(gameThread, &QThread::started, watchTimer, qOverload<>(&QTimer::start));
    connect(
        gameThread, &QThread::started, this,
        [this] {
            std::lock_guard lock(gameLock);
            if (beyondState == BeyondConnected || dacOutput)
                StartTicking();
        },
        Qt::DirectConnection);
    connect(
        gameThread, &QThread::started, this,
        [this] {
#ifdef Q_OS_WIN
            HANDLE self = nullptr;
            if (DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self,
                                SYNCHRONIZE, FALSE, 0))
                threadEnd.handle.store(self);
#else
            std::lock_guard lock(threadEnd.mutex);
            threadEnd.running = true;
            threadEndNotice.mutex = &threadEnd.mutex;
            threadEndNotice.ended = &threadEnd.ended;
            threadEndNotice.running = &threadEnd.running;
#endif
        },
        Qt::DirectConnection);
    gameThread->start(QThread::InheritPriority);
}

void Pong::CheckBeyondStatus()
{
    bool changed = false;
    BeyondState state = BeyondNotConnected;
    int version = 0;
    {
        std::lock_guard lock(gameLock);
        if (dacOutput)
            return;
        if (beyondState == BeyondConnected) {
            if (!beyond->IsBeyondReady()) {
                beyondState = BeyondNotConnected;
                changed = true;
                // Nothing to tick for until the application is back.
                if (displayTimer)
                    displayTimer->stop();
            }
        } else {
            version = beyond->ConnectBeyond();
            // Ready but refusing its instance is another reason than not
            // running: the operator is told which.
            const bool failedCreate = version == BadBey::kCreateFailed;
            changed = failedCreate != (connectResult == BadBey::kCreateFailed);
            connectResult = version;
            if (version > kLastUnsupportedBuild) {
                beyondState = BeyondConnected;
                changed = true;
                StartTicking();
            }
        }
        state = beyondState;
    }
    if (!changed)
        return;
    // Emitted without the lock: a receiver in this thread may call back in.
    if (state == BeyondConnected) {
        qCDebug(lcGame) << "BEYOND build" << version << "connected";
        emit beyCoStatus(BeyondConnected);
    } else {
        emit beyCoStatus(BeyondNotConnected);
        qCDebug(lcGame) << "Beyond not started or Incorrect Beyond Version";
    }
}

void Pong::StartTicking()
{
    // Read before the timer starts, so that its wakes never come before the
    // boundaries they are meant for.
    tickOrigin = tickClock();
    ticksCounted = 0;
    if (displayTimer)
        displayTimer->start();
}

void Pong::ConnectAndReport()
{
    int version = 0;
    {
        std::lock_guard lock(gameLock);
        if (dacOutput)
            return;
        version = beyond->ConnectBeyond();
        connectResult = version;
        beyondState = version > kLastUnsupportedBuild ? BeyondConnected : BeyondNotConnected;
        if (beyondState == BeyondConnected)
            StartTicking();
        else if (displayTimer)
            displayTimer->stop();
    }
    if (version > kLastUnsupportedBuild) {
        qCDebug(lcGame) << "BEYOND build" << version << "connected";
        emit beyCoStatus(BeyondConnected);
    } else {
        qCDebug(lcGame) << "Beyond not started or Incorrect Beyond Version";
        emit beyCoStatus(BeyondNotConnected);
    }
}

void Pong::UseDacOutput(FrameSink* frames)
{
    {
        std::lock_guard lock(gameLock);
        beyond->Disconnect();
        beyond->dacFrames = frames;
        dacOutput = true;
        beyondState = BeyondNotConnected;
    }
    // The tick timer is started in its own thread; before the game thread
    // runs there is no timer yet, and the thread's start begins ticking.
    QMetaObject::invokeMethod(this, [this] {
        std::lock_guard lock(gameLock);
        if (dacOutput && displayTimer && !displayTimer->isActive())
            StartTicking();
    });
}

bool Pong::UseBeyondOutput()
{
    {
        std::lock_guard lock(gameLock);
        if (!dacOutput)
            return true;
        if (!beyond->LoadSdkLibrary())
            return false;
        beyond->dacFrames = nullptr;
        dacOutput = false;
        beyondState = BeyondNotConnected;
    }
    if (!gameThread)
        return true; // the first load connects
    QMetaObject::invokeMethod(this, &Pong::ConnectAndReport);
    return true;
}

bool Pong::UsesDacOutput()
{
    std::lock_guard lock(gameLock);
    return dacOutput;
}

int32_t Pong::EnableOutput(bool on)
{
    std::lock_guard lock(gameLock);
    // The laser-show application's switch; a DAC output has its own.
    if (dacOutput)
        return 0;
    return beyond->SetLaserOutput(on);
}

int Pong::ZoneCount()
{
    std::lock_guard lock(gameLock);
    return beyond && !dacOutput ? beyond->GetZoneCount() : 0;
}

void Pong::SetZone(int zone)
{
    std::lock_guard lock(gameLock);
    if (beyond)
        beyond->zoneIndex = zone;
}

int Pong::BeyondVersion()
{
    std::lock_guard lock(gameLock);
    return beyond->beyondVersion;
}

int Pong::CreateFailure()
{
    std::lock_guard lock(gameLock);
    return beyondState != BeyondConnected && connectResult == BadBey::kCreateFailed
               ? beyond->createResult.load()
               : 0;
}
