#pragma once

// Carries MIDI short messages from the drivers' threads into the GUI thread in
// batches. Qt's queued delivery costs one event and one wake-up of the GUI
// thread per message, and a swept knob sends thousands a second. Here the
// first message into an empty inbox posts one wake-up; the GUI thread then
// waits a short coalescing delay and hands every message that came meanwhile
// to `received`, in arrival order.

#include <QObject>
#include <QTimer>

#include <memory>

class MidiInbox : public QObject
{
    Q_OBJECT
    struct Queue;

public:
    static constexpr int kCapacity = 4096;
    static constexpr int kDelayMs = 1;

    explicit MidiInbox(QObject* parent = nullptr, int capacity = kCapacity, int delayMs = kDelayMs);
    ~MidiInbox() override;

    // The receiver of a Qt::DirectConnection from MidiDevIn::midiReceived. It
    // runs in the driver's thread and holds the queue itself, so an emission
    // that races with the disconnection or the inbox's end is merely dropped.
    class Pusher
    {
    public:
        void operator()(int play, uchar data1, uchar data2, uchar data3) const;

    private:
        friend class MidiInbox;
        explicit Pusher(std::shared_ptr<Queue> q) : queue(std::move(q)) {}
        std::shared_ptr<Queue> queue;
    };
    Pusher pusher() const { return Pusher(queue); }

    // Any thread; allocates nothing but the one wake-up of a batch. A full
    // inbox makes room by dropping its oldest message that is neither a Start
    // press nor its side's latest Move message (counted in a log line from the
    // GUI thread): the last value of a swept knob is the one that counts, and
    // a stream of other messages after it (a clock, another knob) must not
    // push it out. System real-time messages (status 0xF8 and above: clock,
    // active sensing) never get in; the game has no use for them. False when
    // the message was not queued: real-time, the inbox is closed, or full of
    // Start presses and this is none.
    bool push(int play, uchar data1, uchar data2, uchar data3);

    // Any thread. Messages of side `play` with this status (and, unless
    // `anyData1`, this first data byte) move its paddle: the latest of them
    // outlives an overflow. A status of 0 marks none; the side's latest
    // message of any kind then outlives it instead.
    void keepMove(int play, uchar status, uchar data1, bool anyData1);

    // Any thread. Messages of side `play` (0 or 1) with this status and first
    // data byte are that side's Start presses, which an overflow never drops
    // while there is anything else to drop. A status of 0 marks none.
    void keepStart(int play, uchar status, uchar data1);

    // GUI thread from here on.
    // Delivers what is queued now, without waiting for the delay.
    void drain();
    // Discards what is queued, stops the delay and refuses every later message.
    void close();
    // Nothing queued and no delivery scheduled.
    bool isIdle() const;
    // Wake-ups posted and messages dropped as the inbox was full, since it was made.
    quint64 wakeUps() const;
    quint64 dropped() const;

signals:
    void received(int play, uchar data1, uchar data2, uchar data3);

private:
    // The one queued call of a batch: starts the coalescing delay.
    void wake();
    void reportDropped(quint64 count);

    std::shared_ptr<Queue> queue;
    QTimer delay;
    bool draining = false;
};
