#include "midiinbox.h"

#include "inputlog.h"

#include <QDebug>
#include <QMetaObject>

#include <algorithm>
#include <array>
#include <mutex>
#include <vector>

namespace {
// Clock, start/stop, active sensing, reset: one byte, no side's business.
constexpr uchar kFirstRealTime = 0xF8;
} // namespace

// Shared by the inbox and every Pusher; the ring is allocated once.
struct MidiInbox::Queue
{
    struct Message
    {
        int play;
        uchar data1;
        uchar data2;
        uchar data3;
        quint64 serial; // order of arrival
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
    quint64 nextSerial = 1;
    // Each side's Start press: status byte (0 for none) and first data byte.
    uchar startStatus[2] = {0, 0};
    uchar startData[2] = {0, 0};
    // Each side's Move message: status byte (0 for none), first data byte,
    // and whether any first data byte matches (a 14-bit control).
    uchar moveStatus[2] = {0, 0};
    uchar moveData[2] = {0, 0};
    bool moveAnyData[2] = {false, false};
    // Serial of each side's latest Move message.
    quint64 latest[2] = {0, 0};

    std::size_t slot(std::size_t offset) const
    {
        const std::size_t at = head + offset;
        return at >= ring.size() ? at - ring.size() : at;
    }
    static bool onSide(const Message& message) { return message.play == 0 || message.play == 1; }
    bool isStart(const Message& message) const
    {
        if (!onSide(message))
            return false;
        const std::size_t side = std::size_t(message.play);
        return startStatus[side] != 0 && message.data1 == startStatus[side] &&
               message.data2 == startData[side];
    }
    bool isMove(const Message& message) const
    {
        if (!onSide(message))
            return false;
        const std::size_t side = std::size_t(message.play);
        return moveStatus[side] != 0 && message.data1 == moveStatus[side] &&
               (moveAnyData[side] || message.data2 == moveData[side]);
    }
    bool isLatest(const Message& message) const
    {
        return onSide(message) && latest[std::size_t(message.play)] == message.serial;
    }
    // A side without a learned Move keeps its latest message of any kind
    // but a Start press: whatever it will be taught, the last word counts.
    void noteLatest(const Message& message)
    {
        if (!onSide(message) || isStart(message))
            return;
        const std::size_t side = std::size_t(message.play);
        if (moveStatus[side] == 0 || isMove(message))
            latest[side] = message.serial;
    }
    void renoteLatest()
    {
        latest[0] = latest[1] = 0;
        for (std::size_t k = 0; k < count; ++k)
            noteLatest(ring[slot(k)]);
    }
    // Makes room for `incoming` in the full ring. The oldest message goes that
    // is neither a Start press nor its side's latest (the incoming one counts
    // as latest already); failing that, the oldest that is no Start press.
    // False when the ring holds Start presses only and `incoming` is none;
    // a Start press then displaces the oldest.
    bool makeRoom(const Message& incoming)
    {
        std::size_t victim = 0;
        while (victim < count && (isStart(ring[slot(victim)]) || isLatest(ring[slot(victim)])))
            ++victim;
        if (victim == count) {
            victim = 0;
            while (victim < count && isStart(ring[slot(victim)]))
                ++victim;
        }
        if (victim == count) {
            if (!isStart(incoming))
                return false;
            victim = 0;
        }
        for (std::size_t k = victim; k > 0; --k)
            ring[slot(k)] = ring[slot(k - 1)];
        head = slot(1);
        --count;
        return true;
    }

    bool push(Message message)
    {
        if (message.data1 >= kFirstRealTime)
            return false;
        std::lock_guard lock(mutex);
        if (!owner)
            return false;
        message.serial = nextSerial++;
        noteLatest(message);
        if (count == ring.size()) {
            ++droppedUnreported;
            ++droppedTotal;
            if (!makeRoom(message))
                return false;
        }
        ring[slot(count)] = message;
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
    queue->push({play, data1, data2, data3, 0});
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
    return queue->push({play, data1, data2, data3, 0});
}

void MidiInbox::keepStart(int play, uchar status, uchar data1)
{
    if (play != 0 && play != 1)
        return;
    std::lock_guard lock(queue->mutex);
    queue->startStatus[play] = status;
    queue->startData[play] = data1;
    // What counts as a side's latest depends on what a Start press is.
    queue->renoteLatest();
}

void MidiInbox::keepMove(int play, uchar status, uchar data1, bool anyData1)
{
    if (play != 0 && play != 1)
        return;
    std::lock_guard lock(queue->mutex);
    queue->moveStatus[play] = status;
    queue->moveData[play] = data1;
    queue->moveAnyData[play] = anyData1;
    queue->renoteLatest();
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
        qCDebug(lcInput).noquote() << QStringLiteral("MIDI inbox full, %1 messages dropped").arg(count);
}
