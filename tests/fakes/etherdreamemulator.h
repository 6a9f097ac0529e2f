#pragma once

// An Ether Dream of our own for tests: one client at a time, a ring of the
// announced capacity played in real time at the rate set, the firmware's
// answers (where the published document says otherwise, the firmware wins
// unless a switch says so), broadcasts once a second, and controls to
// reboot it, hold it busy, stop it, overheat it. It runs in a thread of its
// own, so a busy test thread does not make it late; every call here is safe
// from any thread.

#include "etherdreamprotocol.h"

#include <QHostAddress>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

class QThread;

class EtherDreamEmulator
{
public:
    struct Options
    {
        std::array<std::uint8_t, 6> mac{0x00, 0x11, 0x22, 0x33, 0x44, 0xAA};
        int capacity = etherdream::kSmallestCapacity;
        std::uint32_t maxPointRate = 100000;
        QHostAddress listenAddress = QHostAddress(QHostAddress::LocalHost);
        quint16 port = 0; // 0: a free one
        // Broadcasts go here once per broadcastIntervalMs; port 0 sends none.
        QHostAddress broadcastAddress = QHostAddress(QHostAddress::LocalHost);
        quint16 broadcastPort = 0;
        int broadcastIntervalMs = 1000;

        // The published document, where the firmware behaves otherwise:
        // queue rate as 0x74 (the firmware knows only 0x71 and drops a client
        // that sends 0x74) ...
        bool documentQueueRateByte = false;
        // ... 'b' refused unless prepared, 'q' refused while idle (the
        // firmware acknowledges both and does nothing) ...
        bool documentRefusals = false;
        // ... light engine flags as listed (the firmware sends the light
        // engine's state in that field).
        bool documentLightEngineFlags = false;
        // Answers held back and sent in bursts of this many, as a busy
        // firmware does (at most 5 ms late).
        int burstResponses = 0;
        // A DAC is a device of its own that the host's load does not slow:
        // its thread asks for real-time scheduling where the system grants
        // it (Linux), else the lowest nice value it may take.
        bool ownDevicePriority = false;
        // A slow link: every command reaches the DAC half the round trip
        // late and its answer takes the other half, each way within
        // +/- half the jitter; nothing overtakes what went before it, as on
        // one TCP connection.
        int replyDelayMs = 0;
        int replyJitterMs = 0;
        // Called in the emulator's thread with the time each point plays
        // (within the 1 ms of its timer).
        std::function<void(qint64 playedNs, const etherdream::WirePoint& point)> played;
    };

    struct Counters
    {
        bool clientConnected = false;
        int connections = 0;        // clients served
        int refusedConnections = 0; // second clients turned away
        int unknownCommandCloses = 0;
        std::map<std::uint8_t, int> commands; // every command byte taken
        std::uint8_t playback = 0;            // etherdream::Playback
        std::uint8_t lightEngine = 0;         // etherdream::LightEngine
        std::uint32_t rate = 0;
        int fullness = 0;
        int maxFullness = 0; // after each point taken
        int underflows = 0;
        std::uint64_t pointsPlayed = 0;
        std::uint64_t litPointsPlayed = 0;
        // Lit points played while the test said the output must be dark.
        std::uint64_t litWhileExpectedDark = 0;
        int dataOverfull = 0;             // data commands of which some points were dropped
        std::vector<qint64> clearTimesNs; // each 'c'
        // Lit points played since a fault was last raised from the DAC's side
        // (its stop input, its temperature): none until the client clears it.
        std::uint64_t litAfterFault = 0;
        int faultsRaised = 0;
        std::vector<qint64> stopTimesNs;  // each 's' taken
        std::vector<std::uint32_t> rates; // every rate the DAC played at, in order
        qint64 longestStallNs = 0;        // the emulator's own thread, between two turns of its 1 ms timer
        qint64 clientGoneNs = -1;         // the latest client's connection ended
        qint64 lastRebootNs = -1;
        qint64 playingAfterRebootNs = -1; // first point played after the latest reboot
        // The ring's fullness summed at each turn of the 1 ms timer while
        // playing, for its mean.
        double fullnessSum = 0;
        std::uint64_t fullnessSamples = 0;
    };

    EtherDreamEmulator();
    explicit EtherDreamEmulator(Options options);
    ~EtherDreamEmulator();
    EtherDreamEmulator(const EtherDreamEmulator&) = delete;
    EtherDreamEmulator& operator=(const EtherDreamEmulator&) = delete;

    // Listens and broadcasts; false when the port cannot be had.
    bool Start();
    quint16 Port() const;
    QString Id() const;
    // "127.0.0.1:port", as the operator would write it.
    QString Address() const;

    // Drops the client and forgets everything, as a power cycle does; for
    // downMs it is silent and leaves connections unanswered.
    void Reboot(int downMs = 0);
    // Held by another host: the client is dropped and connections refused.
    void SetBusy(bool busy);
    // The e-stop input trips and lets go at once (cleared by 'c').
    void TripEmergencyStop();
    // The e-stop input held (the button pressed, the interlock open): an
    // e-stop that 'c' cannot clear until it is released.
    void SetEmergencyStopInput(bool held);
    // Over temperature: an e-stop that 'c' cannot clear while it lasts.
    void SetOverTemperature(bool hot);
    // Its network link went down and came back, the client still connected:
    // an e-stop that 'c' clears.
    void LoseLink();
    void SetExpectDark(bool dark);
    // The DAC reads nothing for ms, as a slow receiver; returns at once.
    void StallFor(int ms);
    // Broadcasts on or off (the DAC goes silent without dropping its client).
    void SetBroadcasting(bool on);
    // The link's round trip and jitter from now on (see Options).
    void SetReplyDelay(int delayMs, int jitterMs);

    Counters Snapshot() const;

    // The clock of every time the emulator records.
    static qint64 NowNs();

    class Worker;

private:
    std::unique_ptr<QThread> thread;
    Worker* worker = nullptr;
};
