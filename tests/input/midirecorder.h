/*
 * Listens to both side inputs, midiInLeft and midiInRight, from construction until destruction.
 * Each emission adds one message and one thread pointer under the same mutex, so a test can read
 * from its own thread while another thread emits. Draining the messages leaves the thread list as
 * it is, so the two vectors have equal lengths only until the first drain.
 */
#pragma once

#include "midi.h"

#include <QMetaObject>
#include <QThread>

#include <mutex>
#include <vector>

// Records every midiReceived of the two side objects as it is emitted, with
// the thread it was emitted on.
class MidiRecorder
{
public:
    struct Message
    {
        int play;
        uchar data1;
        uchar data2;
        uchar data3;

        bool operator==(const Message& other) const
        {
            return play == other.play && data1 == other.data1 && data2 == other.data2 && data3 == other.data3;
        }
    };

    MidiRecorder()
    {
        for (MidiDevIn* device : {&midiInLeft, &midiInRight}) {
            // The direct connection runs the lambda in the emitting thread, so currentThread()
            // names the emitter. A queued one would name the thread the device object lives in.
            connections.push_back(QObject::connect(
                device, &MidiDevIn::midiReceived, device,
                [this](int play, uchar d1, uchar d2, uchar d3) {
                    std::lock_guard lock(mutex);
                    messages.push_back({play, d1, d2, d3});
                    threads.push_back(QThread::currentThread());
                },
                Qt::DirectConnection));
        }
    }
    ~MidiRecorder()
    {
        for (const QMetaObject::Connection& connection : connections)
            QObject::disconnect(connection);
    }
    MidiRecorder(const MidiRecorder&) = delete;
    MidiRecorder& operator=(const MidiRecorder&) = delete;

    std::vector<Message> taken()
    {
        std::lock_guard lock(mutex);
        std::vector<Message> out;
        // Swapping under the lock empties the store, so each message is handed out once.
        out.swap(messages);
        return out;
    }

    // The threads that emitted the messages recorded so far.
    std::vector<QThread*> emitters() const
    {
        std::lock_guard lock(mutex);
        return threads;
    }

    std::size_t count() const
    {
        std::lock_guard lock(mutex);
        return messages.size();
    }

private:
    mutable std::mutex mutex;
    std::vector<Message> messages;
    std::vector<QThread*> threads;
    std::vector<QMetaObject::Connection> connections;
};
