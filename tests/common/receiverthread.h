#pragma once

// An IDN receiver in a thread of its own, so that what it measures (arrival
// times, the sender's lead) does not wait for the window the test drives in
// the GUI thread. Every call runs in the receiver's thread and waits for it.

#include "idnreceiver.h"

#include <QThread>

#include <memory>
#include <utility>

class ReceiverThread
{
public:
    explicit ReceiverThread(IdnReceiver::Options options)
    {
        thread.setObjectName(QStringLiteral("IDN receiver"));
        thread.start();
        anchor.moveToThread(&thread);
        QMetaObject::invokeMethod(
            &anchor,
            [this, options] {
                receiver = std::make_unique<IdnReceiver>(options);
                started = receiver->Start(&error);
                port = receiver->Port();
            },
            Qt::BlockingQueuedConnection);
    }
    ~ReceiverThread()
    {
        QMetaObject::invokeMethod(
            &anchor,
            [this] {
                receiver.reset();
                anchor.moveToThread(nullptr);
            },
            Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
    }
    ReceiverThread(const ReceiverThread&) = delete;
    ReceiverThread& operator=(const ReceiverThread&) = delete;

    bool Started() const { return started; }
    QString Error() const { return error; }
    quint16 Port() const { return port; }

    // Runs `f(receiver)` in the receiver's thread and returns its result.
    template <typename F> auto Call(F f)
    {
        using Result = decltype(f(std::declval<IdnReceiver&>()));
        if constexpr (std::is_void_v<Result>) {
            QMetaObject::invokeMethod(
                &anchor, [&] { f(*receiver); }, Qt::BlockingQueuedConnection);
        } else {
            Result result{};
            QMetaObject::invokeMethod(
                &anchor, [&] { result = f(*receiver); }, Qt::BlockingQueuedConnection);
            return result;
        }
    }

    Idn::Stats Stats()
    {
        return Call([](IdnReceiver& r) { return r.GetStats(); });
    }
    std::vector<Idn::Sample> TakeSamples()
    {
        return Call([](IdnReceiver& r) { return r.TakeSamples(); });
    }
    void ResetStats()
    {
        Call([](IdnReceiver& r) { r.ResetStats(); });
    }

private:
    QThread thread;
    QObject anchor;
    std::unique_ptr<IdnReceiver> receiver;
    bool started = false;
    QString error;
    quint16 port = 0;
};
