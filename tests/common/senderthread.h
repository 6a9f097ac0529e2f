#pragma once

// A DAC sender in a "Laser out" thread of its own, as the program runs one:
// every call goes into that thread and returns when it has run there; the
// end closes the sender and deletes it in its thread.

#include <QThread>

template <typename Sender> class SenderThread
{
public:
    explicit SenderThread(Sender* sender, QThread::Priority priority = QThread::InheritPriority)
        : sender(sender)
    {
        thread.setObjectName(QStringLiteral("Laser out"));
        sender->moveToThread(&thread);
        thread.start(priority);
    }
    ~SenderThread()
    {
        Call([this] {
            sender->Close();
            delete sender;
        });
        thread.quit();
        thread.wait();
    }
    SenderThread(const SenderThread&) = delete;
    SenderThread& operator=(const SenderThread&) = delete;

    template <typename F> void Call(F f)
    {
        QMetaObject::invokeMethod(sender, f, Qt::BlockingQueuedConnection);
    }

    Sender* const sender;

private:
    QThread thread;
};
