#include "midiinbox.h"

#include <QDebug>
#include <QMetaObject>

#include <algorithm>
#include <array>
#include <mutex>
#include <vector>

// Shared by the inbox and every Pusher; the ring is allocated once.
struct MidiInbox::Queue
{
    struct Message
    {
        int play;
        uchar data1;
        uchar data2;
        uchar data3;
    };

    explicit Queue(int capacity) : ring(std::size_t(std::max(capacity, 1))) {}

    std::mutex mutex;
    std::vector<Message> ring;
    std::size_t head = 0;
    std::size_t count = 0;
    // A wake-up is posted or the delay runs; cleared by the drain that empties the ring.
    bool scheduled = false;
    // Target of the wake-up; null once closed, so no push reaches a gone inbox.
    MidiInbox* owner = nullptr;
    quint64 droppedUnreported = 0;
    quint64 droppedTotal = 0;
    quint64 wakeUps = 0;

    bool push(const Message& message)
    {
        std::lock_guard lock(mutex);
        if (!owner)
            return false;
        if (count == ring.size()) {
            ++droppedUnreported;
            ++droppedTotal;
            return false;
        }
        std::size_t tail = head + count;
        if (tail >= ring.size())
            tail -= ring.size();
        ring[tail] = message;
        ++count;
        if (!scheduled) {
            scheduled = true;
            ++wakeUps;
            // Posted under the lock: close() clears owner under it too.
            QMetaObject::invokeMethod(owner, &MidiInbox::wake, Qt::QueuedConnection);
        }
        return true;
    }
};

void MidiInbox::Pusher::operator()(int play, uchar data1, uchar data2, uchar data3) const
{
    queue->push({play, data1, data2, data3});
}

MidiInbox::MidiInbox(QObject* parent, int capacity, int delayMs)
    : QObject(parent), queue(std::make_shared<Queue>(capacity))
{
    queue->owner = this;
    delay.setSingleShot(true);
    delay.setTimerType(Qt::PreciseTimer);
    delay.setInterval(delayMs);
    connect(&delay, &QTimer::timeout, this, &MidiInbox::drain);
}

MidiInbox::~MidiInbox()
{
    close();
}

bool MidiInbox::push(int play, uchar data1, uchar data2, uchar data3)
{
    return queue->push({play, data1, data2, data3});
}

void MidiInbox::wake()
{
    if (!delay.isActive() && !isIdle())
        delay.start();
}

void MidiInbox::drain()
{
    // A handler that spins the event loop must not start a second drain: the
    // running one keeps going until the ring is empty, in order.
    if (draining)
        return;
    draining = true;
    // At most one ring's worth per drain, so a flood cannot hold the GUI
    // thread; the rest follows after another delay.
    std::size_t budget = queue->ring.size();
    std::array<Queue::Message, 256> chunk;
    quint64 droppedNow = 0;
    bool more = true;
    while (more && budget > 0) {
        std::size_t n = 0;
        {
            std::lock_guard lock(queue->mutex);
            if (!queue->owner)
                break;
            n = std::min({queue->count, chunk.size(), budget});
            for (std::size_t i = 0; i < n; ++i) {
                chunk[i] = queue->ring[queue->head];
                if (++queue->head == queue->ring.size())
                    queue->head = 0;
            }
            queue->count -= n;
            more = queue->count > 0;
            if (!more)
                queue->scheduled = false;
            droppedNow += queue->droppedUnreported;
            queue->droppedUnreported = 0;
        }
        budget -= n;
        for (std::size_t i = 0; i < n; ++i)
            emit received(chunk[i].play, chunk[i].data1, chunk[i].data2, chunk[i].data3);
    }
    draining = false;
    if (more && budget == 0)
        delay.start();
    reportDropped(droppedNow);
}

void MidiInbox::close()
{
    quint64 droppedNow = 0;
    {
        std::lock_guard lock(queue->mutex);
        queue->owner = nullptr;
        queue->count = 0;
        queue->head = 0;
        queue->scheduled = false;
        droppedNow = queue->droppedUnreported;
        queue->droppedUnreported = 0;
    }
    delay.stop();
    reportDropped(droppedNow);
}

bool MidiInbox::isIdle() const
{
    std::lock_guard lock(queue->mutex);
    return queue->count == 0 && !queue->scheduled;
}

quint64 MidiInbox::wakeUps() const
{
    std::lock_guard lock(queue->mutex);
    return queue->wakeUps;
}

quint64 MidiInbox::dropped() const
{
    std::lock_guard lock(queue->mutex);
    return queue->droppedTotal;
}

void MidiInbox::reportDropped(quint64 count)
{
    if (count > 0)
        qDebug().noquote() << QStringLiteral("MIDI inbox full, %1 messages dropped").arg(count);
}
