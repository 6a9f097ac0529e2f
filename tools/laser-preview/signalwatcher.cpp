/*
 * The signal handler only writes the signal's number as one byte into a socket pair; the event
 * loop reads it at the other end and emits the Qt signal there, where ordinary code may run.
 */
#include "signalwatcher.h"

#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void OnSignal(int number)
{
    const unsigned char byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const auto written = write(signalPipe[1], &byte, 1);
}

} // namespace

SignalWatcher::SignalWatcher(QObject* parent, std::initializer_list<int> numbers)
    : QObject(parent), watched(numbers)
{
    // An existing pair is reused; if none can be made, no handler is installed.
    if (signalPipe[0] < 0 &&
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPipe) != 0)
        return;
    notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        unsigned char byte = 0;
        // One activation may cover several signals, so read until the non-blocking socket is
        // empty.
        while (read(signalPipe[0], &byte, 1) == 1)
            emit terminationRequested(byte);
    });
    struct sigaction action
    {
    };
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : watched)
        sigaction(number, &action, nullptr);
}

// Restores the default action, not an earlier handler.
SignalWatcher::~SignalWatcher()
{
    for (const int number : watched)
        signal(number, SIG_DFL);
}
