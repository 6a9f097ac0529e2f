#include "quitsignals.h"

#include "applog.h"

#include <QApplication>
#include <QDebug>
#include <QWidget>

#ifdef Q_OS_UNIX
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <iterator>
#include <sys/socket.h>
#include <unistd.h>
#endif

#ifdef Q_OS_WIN
#include <QAbstractNativeEventFilter>

#include <windows.h>
#endif

#ifdef Q_OS_UNIX

namespace {

// The write end of the pipe from the signal handler to the GUI thread. A
// handler may do next to nothing: it hands the signal number on.
volatile sig_atomic_t signalWriteFd = -1;

void OnSignal(int number)
{
    const int saved = errno;
    const int fd = signalWriteFd;
    if (fd >= 0) {
        const char byte = char(number);
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = saved;
}

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

const char* SignalName(int number)
{
    return number == SIGINT ? "SIGINT" : number == SIGHUP ? "SIGHUP" : "SIGTERM";
}

} // namespace

struct QuitSignals::Platform
{
    int fds[2] = {-1, -1};
    QSocketNotifier* notifier = nullptr;
    struct sigaction previous[std::size(kSignals)] = {};
};

QuitSignals::QuitSignals(QWidget* window, std::function<void(bool closing)> saveNow)
    : QObject(window), window(window), saveNow(std::move(saveNow)), platform(new Platform)
{
    if (signalWriteFd >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, platform->fds) != 0) {
        qCDebug(lcApp, "Quit signals not handled");
        return;
    }
    for (int fd : platform->fds)
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    platform->notifier = new QSocketNotifier(platform->fds[1], QSocketNotifier::Read, this);
    connect(platform->notifier, &QSocketNotifier::activated, this, [this] {
        char byte = 0;
        int last = 0;
        while (::read(platform->fds[1], &byte, 1) == 1)
            last = byte;
        if (last)
            Close(SignalName(last));
    });
    signalWriteFd = platform->fds[0];

    struct sigaction action = {};
    action.sa_handler = &OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
        ::sigaction(kSignals[i], nullptr, &platform->previous[i]);
        // Started to outlive its terminal (nohup): a hang-up stays ignored.
        if (kSignals[i] == SIGHUP && platform->previous[i].sa_handler == SIG_IGN)
            continue;
        ::sigaction(kSignals[i], &action, nullptr);
    }
}

QuitSignals::~QuitSignals()
{
    if (platform->notifier) {
        for (std::size_t i = 0; i < std::size(kSignals); ++i)
            ::sigaction(kSignals[i], &platform->previous[i], nullptr);
        signalWriteFd = -1;
        for (int fd : platform->fds)
            ::close(fd);
    }
    delete platform;
}

#elif defined(Q_OS_WIN)

// The program is a GUI executable: it has no console even when started from
// one, so console control events never reach it and no handler is set for
// them. The end of the session arrives as window messages.
struct QuitSignals::Platform : QAbstractNativeEventFilter
{
    explicit Platform(QuitSignals* owner) : owner(owner) {}
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        if (type != "windows_generic_MSG")
            return false;
        const MSG* msg = static_cast<const MSG*>(message);
        if (msg->message == WM_QUERYENDSESSION && !ended) {
            // Stored before the answer: the process may be ended without
            // WM_ENDSESSION being seen.
            owner->saveNow(false);
        } else if (msg->message == WM_ENDSESSION && msg->wParam && !ended) {
            // The process may end any time after this message is answered.
            ended = true;
            owner->Close("the end of the session");
        }
        return false;
    }

    QuitSignals* owner;
    bool ended = false;
};

QuitSignals::QuitSignals(QWidget* window, std::function<void(bool closing)> saveNow)
    : QObject(window), window(window), saveNow(std::move(saveNow)), platform(new Platform(this))
{
    qApp->installNativeEventFilter(platform);
}

QuitSignals::~QuitSignals()
{
    qApp->removeNativeEventFilter(platform);
    delete platform;
}

#else

struct QuitSignals::Platform
{
};

QuitSignals::QuitSignals(QWidget* window, std::function<void(bool closing)> saveNow)
    : QObject(window), window(window), saveNow(std::move(saveNow))
{
}

QuitSignals::~QuitSignals() = default;

#endif

void QuitSignals::Close(const char* what)
{
    qCDebug(lcApp, "Closing on %s", what);
    saveNow(true);
    // A message box waiting for the operator would hold the program open.
    if (QWidget* modal = QApplication::activeModalWidget(); modal && modal != window)
        modal->close();
    window->close();
}
