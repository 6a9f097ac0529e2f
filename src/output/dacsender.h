#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>

// What a DAC output shows the operator in the status line.
struct DacStatus
{
    enum class State {
        Starting,     // opening the link, nothing heard yet
        Streaming,    // the device takes the stream (IDN: "Streaming"; Ether Dream: "Playing")
        NotAnswering, // nothing heard for too long, or the link failed; retried
        Busy,         // held by another sender, or occupied; retried
        Fault,        // the device reports a fault (e-stop, over-temperature, link lost)
        LocalFailure, // this computer cannot reach the device (no socket, no route); retried
        Closed,       // closed on request
    };
    State state = State::Starting;
    // The whole status line text, e.g. "IDN Stage left 10.0.0.7 Streaming",
    // "Ether Dream 3344AA not answering".
    QString text;
    // The sender switched the light off by itself (a fault the device
    // reports, a link lost while lit, a session refused): it stays off until
    // the operator enables output again, and the text says why and what to do.
    bool outputLatchedOff = false;

    // The operator's buttons follow this as they follow BEYOND's connection.
    bool Usable() const { return state == State::Streaming; }
};
Q_DECLARE_METATYPE(DacStatus)

// One network DAC, fed from a PointSource. A sender lives in the "Laser out"
// thread, drives itself with that thread's timers and sockets, and reports
// through statusChanged (queued to whoever listens elsewhere).
//
// Safety is shared: the source carries no lit point while output is off; the
// sender additionally closes what its device can close (Ether Dream stops
// and shuts its shutter), keeps as few points queued ahead of real time as
// its link allows (IDN at most 18 ms; an Ether Dream about 14 ms on a LAN and
// at most 60 ms behind a slow link), so a stalled program goes dark within
// that, and switches the light off by itself on a fault, a lost link or a
// refused session (outputLatchedOff) until the operator enables it again.
class DacSender : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~DacSender() override = default;

    // Opens the link and starts streaming; returns at once.
    virtual void Open() = 0;
    // Output enabled by the operator (false at every start).
    virtual void SetOutputEnabled(bool on) = 0;
    // Ends the session gracefully (dark first, then the device's close) and
    // returns at once; what is still to go out leaves on its own, within a
    // bound, also after the sender is gone.
    virtual void Close() = 0;

signals:
    void statusChanged(const DacStatus& status);
};
