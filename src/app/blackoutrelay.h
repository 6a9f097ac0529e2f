#pragma once

#include "blackoutcontrol.h"

#include <QObject>
#include <QPointer>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

class LaserOutput;
class Pong;

// The learned blackout control's path from the input threads to the light.
// A MIDI driver's callback and a controller poller hand every message and
// button change to it in their own threads; a press of the learned control
// switches output off there and then (the DAC's output thread and the
// laser-show application's switch in the game thread, both by a posted call),
// and only afterwards tells the window. A GUI thread kept busy holds none of
// it up.
class BlackoutRelay
{
public:
    BlackoutRelay() = default;
    BlackoutRelay(const BlackoutRelay&) = delete;
    BlackoutRelay& operator=(const BlackoutRelay&) = delete;

    // GUI thread. What a press switches off, and what the window does then
    // (run in `window`'s thread).
    void Attach(LaserOutput* output, Pong* game, QObject* window, std::function<void()> shown);
    // GUI thread, before those objects go: afterwards a press reaches none of
    // them; returns once a press being handled now is done.
    void Detach();

    // Any thread.
    void MidiMessage(int source, uchar status, uchar data1, uchar data2);
    void ButtonChanged(int button, bool pressed);
    // Esc read off the GUI thread: output and game only, since the key's own
    // event tells the window.
    void EscapePressed();
    Controls::BlackoutMatcher& Matcher() { return matcher; }
    // Any thread: how many presses have switched output off so far. The
    // window compares it with what it has taken in, so that a click queued
    // before a press it has not seen yet cannot light the projector again.
    uint64_t Fired() const { return fired.load(std::memory_order_acquire); }

private:
    void Fire(bool tellWindow = true);

    Controls::BlackoutMatcher matcher;
    std::atomic<uint64_t> fired{0};
    // Held while a press is handled, and while the targets change.
    std::mutex mutex;
    LaserOutput* output = nullptr;
    Pong* game = nullptr;
    QObject* window = nullptr;
    std::function<void()> shown;
};
