#pragma once

#include "dacsender.h"
#include "framehandover.h"
#include "outputchoice.h"
#include "projectorsettings.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>

class EtherDreamDiscovery;
class LaserOut;
class QThread;

// The GUI thread's side of the DAC output. It owns the "Laser out" thread, the
// LaserOut object that runs there and the hand-over that carries the game's
// frames to it. Every call returns at once: it is posted into the output
// thread, so a stalled output thread never stalls the window. Only the
// destructor waits for that thread, and then for a bounded time.
class LaserOutput : public QObject
{
    Q_OBJECT

public:
    explicit LaserOutput(QObject* parent = nullptr);
    // Closes the sender gracefully, then ends the thread; waits at most
    // kThreadEndMs for it, and leaves a thread that does not end (logged).
    ~LaserOutput() override;
    static constexpr int kThreadEndMs = 2000;
    LaserOutput(const LaserOutput&) = delete;
    LaserOutput& operator=(const LaserOutput&) = delete;

    // Where the game hands its frames while a DAC is the output.
    FrameHandover& Frames() { return *frames; }

    // Streams to `target` from now on, output off. The session open now is
    // closed first, dark, whatever becomes of the new one; a host name is then
    // resolved in the background, and one that does not resolve leaves no
    // sender open at all.
    void Open(const DacTarget& target);
    // Ends the session with the current DAC, dark first; the sender's
    // graceful close runs in the output thread. Nothing is streamed afterwards.
    void Close();
    // Output enabled by the operator. An enable asked for before a Blackout()
    // that reaches the output thread after it is dropped: off always wins.
    void SetOutputEnabled(bool on);
    // Output off at once, from any thread (the GUI, a MIDI callback, a
    // controller poller): posted straight into the output thread, never
    // waiting for the GUI thread. Never blocks, safe while the window is busy.
    void Blackout();
    // While on (and output is enabled) the projector draws the test pattern.
    void SetTestPattern(bool on);
    void SetSettings(const ProjectorSettings& settings, int pointRate);

    // The Ether Dream DACs heard on the network, in the GUI thread.
    EtherDreamDiscovery& EtherDreams() { return *etherDreams; }

    // The output thread, for tests and diagnostics.
    QThread* Thread() const { return thread; }

signals:
    // The current session's status, in the GUI thread; a late word from a
    // session closed since is dropped.
    void statusChanged(const DacStatus& status);

private:
    // On the heap, like everything the output thread reads: a thread stuck
    // at the end keeps them (see the destructor).
    std::unique_ptr<FrameHandover> frames = std::make_unique<FrameHandover>();
    // A child: it goes only after the output thread, whose sender reads it.
    EtherDreamDiscovery* etherDreams = nullptr;
    QThread* thread = nullptr;
    // Lives in the output thread; deleted there as the thread ends.
    LaserOut* out = nullptr;
    // Counts Open and Close calls, so that a late name lookup or a late
    // status of a closed session is dropped. GUI thread only.
    uint64_t opens = 0;
    // Counts blackouts from every thread; an enable carries the count it saw.
    // Shared with the calls posted into the output thread.
    std::shared_ptr<std::atomic<uint64_t>> blackouts = std::make_shared<std::atomic<uint64_t>>(0);
};
