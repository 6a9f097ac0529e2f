#pragma once

// Records the game's status signals in the thread that emits them, under a
// lock of its own, so a test can read them while the game thread runs
// (QSignalSpy appends unguarded in the emitting thread).

#include "pong.h"

#include <QList>
#include <QObject>

#include <mutex>

class StatusLog : public QObject
{
public:
    explicit StatusLog(Pong* pong)
    {
        connect(
            pong, &Pong::beyCoStatus, this,
            [this](BeyondState state) {
                std::lock_guard lock(mutex);
                states.append(state);
            },
            Qt::DirectConnection);
    }

    int count() const
    {
        std::lock_guard lock(mutex);
        return int(states.size());
    }

    BeyondState at(int i) const
    {
        std::lock_guard lock(mutex);
        return states.at(i);
    }

    BeyondState last() const
    {
        std::lock_guard lock(mutex);
        return states.last();
    }

private:
    mutable std::mutex mutex;
    QList<BeyondState> states;
};
