/*
 * Turns a matching MIDI message or button change, or Esc directly, into Fire, which counts the
 * press and switches the targets off. Attach and Detach swap the targets under the mutex Fire
 * holds, so no press meets a half-changed set. The matcher is asked before that lock is taken.
 */
#include "blackoutrelay.h"

#include "applog.h"
#include "laseroutput.h"
#include "pong.h"

#include <QDebug>
#include <QMetaObject>

#include <utility>

void BlackoutRelay::Attach(LaserOutput* laserOutput, Pong* pong, QObject* owner, std::function<void()> show)
{
    const std::lock_guard lock(mutex);
    output = laserOutput;
    game = pong;
    window = owner;
    shown = std::move(show);
}

void BlackoutRelay::Detach()
{
    const std::lock_guard lock(mutex);
    output = nullptr;
    game = nullptr;
    window = nullptr;
    shown = nullptr;
}

void BlackoutRelay::MidiMessage(int source, uchar status, uchar data1, uchar data2)
{
    if (matcher.MidiPress(source, status, data1, data2))
        Fire();
}

void BlackoutRelay::ButtonChanged(int button, bool pressed)
{
    if (matcher.ButtonPress(button, pressed))
        Fire();
}

void BlackoutRelay::EscapePressed()
{
    Fire(false);
}

void BlackoutRelay::Fire(bool tellWindow)
{
    const std::lock_guard lock(mutex);
    // Counts even after Detach, when every target is null.
    fired.fetch_add(1, std::memory_order_acq_rel);
    // Neither call waits: an atomic count and a post into the output thread,
    // and a post into the game thread, where the SDK's switch is called.
    if (output)
        output->Blackout();
    if (game) {
        // The queued lambda holds this copy, so it doesn't read game later, when Detach may have
        // cleared it.
        Pong* const target = game;
        QMetaObject::invokeMethod(
            target, [target] { target->EnableOutput(false); }, Qt::QueuedConnection);
    }
    // The posted call carries its own copy of shown, which a later Detach doesn't empty.
    if (tellWindow && window && shown)
        QMetaObject::invokeMethod(window, shown, Qt::QueuedConnection);
}
