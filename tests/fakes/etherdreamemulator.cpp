/*
 * Plays the part of a laser DAC on real sockets, so that a host can be tested against it. A Worker
 * object lives in its own thread and owns the TCP server, the one client, the UDP socket and the
 * timers. Bytes pass from Receive(), perhaps through a delay queue, to Take(), where Step() parses
 * commands that change the playback state and fill a ring of points. A 1 ms timer calls Advance()
 * to drain that ring by elapsed time. The outer class forwards its controls to the worker's event
 * loop, while results come back through counters under a mutex.
 */
#include "etherdreamemulator.h"

#include <QByteArray>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QUdpSocket>

#include <algorithm>
#include <chrono>
#include <deque>
#include <random>

#if defined(__linux__)
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

using namespace etherdream;

namespace {

// The most rate changes that may wait at once; a further one is not taken.
constexpr std::size_t kRateQueueSize = 255;
// The longest an incomplete burst of answers is held, counted from its first answer: 5 ms.
constexpr qint64 kBurstHoldNs = 5'000'000;

// The low byte comes first: 0x30 0x75 gives 0x7530, which is 30000. The casts to unsigned keep a
// byte of 0x80 or more from being sign-extended where char is signed. The caller must have checked
// the length.
std::uint16_t U16(const QByteArray& b, qsizetype at)
{
    return std::uint16_t(std::uint8_t(b[at]) | std::uint8_t(b[at + 1]) << 8);
}

std::uint32_t U32(const QByteArray& b, qsizetype at)
{
    return std::uint32_t(U16(b, at)) | std::uint32_t(U16(b, at + 2)) << 16;
}

} // namespace

// Everything the DAC is, in the emulator's own thread. Written without
// Q_OBJECT: its slots are lambdas.
class EtherDreamEmulator::Worker : public QObject
{
public:
    // The parameter has been moved from by the time the delays are set, so they read the member
    // through this->options.
    explicit Worker(Options options)
        : options(std::move(options)), delayMs(this->options.replyDelayMs),
          jitterMs(this->options.replyJitterMs)
    {
    }

    // Must run in the worker's thread, since the sockets and timers made here belong to the thread
    // that makes them. When listening fails, the later pointers stay null, which the deletes in
    // Shutdown() accept.
    bool Init()
    {
        if (options.ownDevicePriority)
            RaisePriority();
        server = new QTcpServer(this);
        QObject::connect(server, &QTcpServer::newConnection, this, [this] { Accept(); });
        if (!server->listen(options.listenAddress, options.port))
            return false;
        // With port 0 asked for, the system picks one. It is kept so that Listen() can reopen the
        // same port after a busy spell.
        port = server->serverPort();
        udp = new QUdpSocket(this);
        udp->bind(options.listenAddress, 0);
        playTimer = new QTimer(this);
        playTimer->setTimerType(Qt::PreciseTimer);
        playTimer->setInterval(1);
        QObject::connect(playTimer, &QTimer::timeout, this, [this] {
            const qint64 now = NowNs();
            // The first turn has no turn before it to measure from.
            if (lastTickNs > 0) {
                std::lock_guard lock(mutex);
                counters.longestStallNs = std::max(counters.longestStallNs, now - lastTickNs);
            }
            lastTickNs = now;
            // Input still in the system's buffer counts as come: a late
            // wake of this thread is no fault of the host's.
            Advance(now, false);
            // A zero timeout only polls. Waiting bytes make the socket emit readyRead, which runs
            // Receive() right here; if none wait, the link is known to be drained as of now.
            // Receive() may drop the client, so the steps below check for it again.
            if (client && !client->waitForReadyRead(0))
                lastReadNs = NowNs();
            // So is what a slow link delivered while this thread was late.
            PassDelayed(NowNs());
            // Only now, with waiting and delayed input taken, may an empty ring count as an
            // underflow.
            Advance(NowNs(), true);
            FlushBurst(false);
            NoteFullness();
        });
        playTimer->start();
        broadcastTimer = new QTimer(this);
        broadcastTimer->setInterval(options.broadcastIntervalMs);
        QObject::connect(broadcastTimer, &QTimer::timeout, this, [this] { SendBroadcast(); });
        if (options.broadcastPort != 0) {
            broadcastTimer->start();
            SendBroadcast();
        }
        // Single shot: another Reboot() while down starts the wait afresh.
        upTimer = new QTimer(this);
        upTimer->setSingleShot(true);
        QObject::connect(upTimer, &QTimer::timeout, this, [this] { ComeUp(); });
        return true;
    }

    // Runs in the worker's thread while its event loop still turns, because sockets and timers
    // must be destroyed in the thread they belong to.
    void Shutdown()
    {
        delete client;
        client = nullptr;
        delete server;
        server = nullptr;
        delete udp;
        udp = nullptr;
        delete playTimer;
        delete broadcastTimer;
        delete upTimer;
    }

    // The counters, the link delay and the busy state outlast a reboot. The lock has its own block
    // because DropClient() and Publish() take the same mutex.
    void Reboot(int downMs)
    {
        DropClient();
        ResetState();
        {
            std::lock_guard lock(mutex);
            counters.lastRebootNs = NowNs();
            // Back to -1 so that Advance() records the first point played after this reboot.
            counters.playingAfterRebootNs = -1;
        }
        if (downMs > 0) {
            // Booting: connections wait unanswered, as at a DAC still starting.
            down = true;
            server->pauseAccepting();
            upTimer->start(downMs);
        }
        Publish();
    }

    // Closing the server makes the system refuse new connections, whereas a reboot leaves them
    // waiting. If the hold ends while the DAC is still down, listening is left to ComeUp().
    void SetBusy(bool on)
    {
        busy = on;
        if (on) {
            DropClient();
            server->close();
        } else if (!down) {
            Listen();
        }
        Publish();
    }

    // The count of lit points is zeroed after Trip(), whose Advance() still plays points that were
    // due before the fault. The lock also has to wait until then, as Trip() takes the mutex
    // itself.
    void Raise(std::uint16_t condition)
    {
        Trip(condition);
        std::lock_guard lock(mutex);
        counters.litAfterFault = 0;
        ++counters.faultsRaised;
    }

    void Trip(std::uint16_t condition)
    {
        // Points due before the stop are played first, under the old state.
        Advance(NowNs(), true);
        estopConditions |= condition;
        lightEngine = LightEngine::EmergencyStop;
        StopPlayback(kFlagStoppedByEstop);
        Publish();
    }

    // Conditions raised from the DAC's own side: each stops it while it
    // lasts and leaves its cause latched until a 'c' after it has gone.
    void SetOverTemperature(bool on)
    {
        hot = on;
        if (on)
            Raise(kFlagOverTemperature);
        Publish();
    }

    void SetEmergencyStopInput(bool on)
    {
        estopHeld = on;
        if (on)
            Raise(kFlagEstopInput);
        Publish();
    }

    void SetExpectDark(bool on)
    {
        // Points already due are counted under the old expectation before it changes.
        Advance(NowNs(), true);
        expectDark = on;
    }

    void SetBroadcasting(bool on)
    {
        if (options.broadcastPort == 0)
            return;
        if (on)
            broadcastTimer->start();
        else
            broadcastTimer->stop();
    }

    // Bytes already on their way keep their due times; Delaying() stays true until they are
    // through, so later ones cannot overtake them even when the delay drops to 0.
    void SetReplyDelay(int ms, int jitter)
    {
        delayMs = std::max(0, ms);
        jitterMs = std::max(0, jitter);
    }

    Counters Snapshot()
    {
        std::lock_guard lock(mutex);
        return counters;
    }

    // Written in Init(), before Start() returns, and not changed afterwards.
    quint16 port = 0;
    // Must stay declared before the delays and the ring, whose initial values are read from it.
    const Options options;

private:
    static void RaisePriority()
    {
#if defined(__linux__)
        // Tries the lowest real-time priority first. If that is refused, it goes from nice -20 up
        // to -1 and keeps the first value granted; if all are refused, the thread stays as it was.
        // On Linux a thread id given to setpriority() affects that thread alone.
        sched_param param{};
        param.sched_priority = sched_get_priority_min(SCHED_FIFO);
        if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0)
            return;
        for (int nice = -20; nice < 0; ++nice) {
            if (setpriority(PRIO_PROCESS, id_t(gettid()), nice) == 0)
                return;
        }
#endif
    }

    // --- connections

    void Listen()
    {
        if (!server->isListening())
            server->listen(options.listenAddress, port);
    }

    void ComeUp()
    {
        // Cleared before Accept(), which would otherwise turn away the connections that waited
        // during the boot.
        down = false;
        server->resumeAccepting();
        if (!busy)
            Listen();
        Accept();
    }

    void Accept()
    {
        // Loops because several connections may be pending by the time this runs.
        while (QTcpSocket* next = server->nextPendingConnection()) {
            if (client || busy || down) {
                // One client at a time: the next is turned away at once.
                next->abort();
                next->deleteLater();
                std::lock_guard lock(mutex);
                ++counters.refusedConnections;
                continue;
            }
            client = next;
            // Takes the socket over from the server, its parent until now, so that its life no
            // longer hangs on the server's.
            client->setParent(this);
            // Turns off Nagle's algorithm, which could hold back small answers.
            client->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            rx.clear();
            dataLeft = 0;
            held.clear();
            ForgetDelayed();
            QObject::connect(client, &QTcpSocket::readyRead, this, [this] { Receive(); });
            QObject::connect(client, &QTcpSocket::disconnected, this, [this] { DropClient(); });
            {
                std::lock_guard lock(mutex);
                ++counters.connections;
            }
            // The greeting, as if the host had pinged.
            Respond(kAck, kPing);
            // Sends the greeting at once, even when answers are gathered into bursts.
            FlushBurst(true);
            Publish();
        }
    }

    // Playback goes on: points in the ring play until it runs empty. Without a client this does
    // nothing, so clientGoneNs keeps the time of the last real loss.
    void DropClient()
    {
        if (!client)
            return;
        QTcpSocket* gone = client;
        // The pointer is cleared and the signals cut before abort(), which can emit disconnected
        // and so come back here. Deletion is deferred because this may be running inside one of
        // the socket's own signals.
        client = nullptr;
        gone->disconnect(this);
        gone->abort();
        gone->deleteLater();
        rx.clear();
        dataLeft = 0;
        held.clear();
        {
            std::lock_guard lock(mutex);
            counters.clientGoneNs = NowNs();
        }
        ForgetDelayed();
        Publish();
    }

    // --- the DAC

    void ResetState()
    {
        playback = Playback::Idle;
        lightEngine = LightEngine::Ready;
        // A cause that still lasts survives the reset: with the stop input held, the DAC comes up
        // in emergency stop.
        estopConditions = StillRaised();
        if (estopConditions)
            lightEngine = LightEngine::EmergencyStop;
        playbackFlags = 0;
        rate = 0;
        pointCount = 0;
        ringStart = 0;
        ringCount = 0;
        rateQueue.clear();
        credit = 0;
    }

    Status CurrentStatus() const
    {
        Status s;
        s.lightEngineState = std::uint8_t(lightEngine);
        s.playbackState = std::uint8_t(playback);
        s.lightEngineFlags = options.documentLightEngineFlags ? std::uint16_t(estopConditions | ActiveFlags())
                                                              : std::uint16_t(std::uint8_t(lightEngine));
        s.playbackFlags = playbackFlags;
        s.bufferFullness = std::uint16_t(ringCount);
        s.pointRate = rate;
        s.pointCount = pointCount;
        return s;
    }

    // The causes that a 'c' cannot clear now, and the flags saying they last.
    std::uint16_t StillRaised() const
    {
        return std::uint16_t((hot ? kFlagOverTemperature : 0) | (estopHeld ? kFlagEstopInput : 0));
    }
    std::uint16_t ActiveFlags() const
    {
        return std::uint16_t((hot ? kFlagOverTemperatureActive : 0) |
                             (estopHeld ? kFlagEstopInputActive : 0));
    }

    void SendBroadcast()
    {
        // Only a booting DAC is silent; one held busy goes on broadcasting.
        if (down || !udp)
            return;
        Broadcast b;
        b.mac = options.mac;
        b.softwareRevision = 1;
        b.bufferCapacity = std::uint16_t(options.capacity);
        b.maxPointRate = options.maxPointRate;
        b.status = CurrentStatus();
        udp->writeDatagram(BuildBroadcast(b), options.broadcastAddress, options.broadcastPort);
    }

    void StopPlayback(std::uint16_t flags)
    {
        // The ring and the rate queue are left as they are; the next prepare empties them. The
        // flags passed in are added to those already set, so an earlier cause also shows until
        // that prepare.
        playback = Playback::Idle;
        playbackFlags = std::uint16_t((playbackFlags & ~kFlagShutterOpen) | flags);
        pointCount = 0;
        credit = 0;
    }

    // Plays every point due by now; an empty ring while playing stops the
    // DAC. A first pass that may not stop it comes before the input that
    // waited while this thread was late, as a DAC takes its input at once:
    // only points still missing after that input count as an underflow.
    void Advance(qint64 now, bool final)
    {
        if (playback != Playback::Playing) {
            // Time spent not playing earns no credit.
            lastAdvanceNs = now;
            return;
        }
        // Credit is the number of points due. At 30000 points a second, 1 ms adds 30; at 1500 it
        // adds 1.5, of which one point plays and 0.5 carries over to the next pass.
        credit += double(now - lastAdvanceNs) * rate / 1e9;
        lastAdvanceNs = now;
        std::uint64_t played = 0, lit = 0, litDark = 0;
        bool underflow = false;
        while (credit >= 1.0) {
            // Say 60 points are due and the ring holds 40. The first pass plays 40 and keeps a
            // credit of 20. If input then brings 100 more, the final pass plays the missing 20; if
            // it brings none, that pass reports the underflow.
            if (ringCount == 0) {
                underflow = final;
                break;
            }
            const WirePoint& p = ring[ringStart];
            ringStart = (ringStart + 1) % ring.size();
            --ringCount;
            credit -= 1.0;
            ++played;
            ++pointCount;
            // Called with the mutex free, so the callback may take a Snapshot(). The blocking
            // controls would deadlock from here, as this is the very thread they wait for.
            if (options.played)
                options.played(now, p);
            if (p.Lit()) {
                ++lit;
                if (expectDark)
                    ++litDark;
            }
            // The next queued rate takes effect at the marked point. Credit already earned in this
            // pass was reckoned at the old rate and is spent as it stands.
            if ((p.control & kControlRateChange) && !rateQueue.empty()) {
                rate = rateQueue.front();
                rateQueue.pop_front();
                std::lock_guard lock(mutex);
                counters.rates.push_back(rate);
            }
        }
        if (underflow)
            StopPlayback(kFlagUnderflow);
        std::lock_guard lock(mutex);
        counters.pointsPlayed += played;
        counters.litPointsPlayed += lit;
        counters.litWhileExpectedDark += litDark;
        counters.litAfterFault += lit;
        if (played && counters.lastRebootNs >= 0 && counters.playingAfterRebootNs < 0)
            counters.playingAfterRebootNs = now;
        if (underflow)
            ++counters.underflows;
        counters.playback = std::uint8_t(playback);
        counters.fullness = ringCount;
    }

    void Publish()
    {
        // Copies the state to where Snapshot() can see it. The caller must not hold the mutex.
        std::lock_guard lock(mutex);
        counters.clientConnected = client != nullptr;
        counters.playback = std::uint8_t(playback);
        counters.lightEngine = std::uint8_t(lightEngine);
        counters.rate = rate;
        counters.fullness = ringCount;
    }

    void Respond(std::uint8_t reply, std::uint8_t command)
    {
        Response r;
        r.reply = reply;
        r.command = command;
        // The status is the one at the time of the answer, even if a burst or the slow link sends
        // it later.
        r.status = CurrentStatus();
        if (held.isEmpty())
            heldSinceNs = NowNs();
        AppendResponse(held, r);
        ++heldCount;
        FlushBurst(false);
    }

    void FlushBurst(bool now)
    {
        if (!client || held.isEmpty())
            return;
        // With bursts of 4, three answers wait and the fourth sends them all; fewer go once the
        // first is 5 ms old, which the 1 ms timer notices. A setting of 0 or 1 sends each answer
        // at once.
        if (!now && options.burstResponses > 1 && heldCount < options.burstResponses &&
            NowNs() - heldSinceNs < kBurstHoldNs)
            return;
        Emit(held);
        held.clear();
        heldCount = 0;
    }

    void Receive()
    {
        if (!client)
            return;
        const QByteArray bytes = client->readAll();
        // Bytes found now may have come at any time since the last read: a
        // late wake of this thread does not make the link slower.
        const qint64 readNs = NowNs();
        // For example, the socket was drained at 10 ms and this thread woke at 25 ms. With 5 ms
        // one way, the bytes are due at 15 ms rather than 30, so the next PassDelayed() hands them
        // over.
        const qint64 cameNs = lastReadNs > 0 ? std::min(readNs, lastReadNs) : readNs;
        lastReadNs = readNs;
        if (Delaying(inbound)) {
            Delay(inbound, bytes, cameNs);
            return;
        }
        Take(bytes);
    }

    void Take(const QByteArray& bytes)
    {
        rx.append(bytes);
        // Both passes use the same time. The first plays what was due before the commands change
        // anything; the second adds no time and settles whether points are still missing.
        const qint64 now = NowNs();
        Advance(now, false);
        // The client is checked each time round because Step() may drop it. An incomplete command
        // stays in rx for the next read.
        while (client && !rx.isEmpty()) {
            if (!Step())
                break;
        }
        Advance(now, true);
        Publish();
    }

    // Takes one command (or the points of one) from rx; false when more
    // bytes are needed.
    bool Step()
    {
        if (dataLeft > 0)
            return TakePoints();
        const std::uint8_t c = std::uint8_t(rx[0]);
        // Just one of the two bytes is known at a time; the other falls through to the unknown
        // command branch and costs the host its connection.
        const std::uint8_t queueByte = options.documentQueueRateByte ? 0x74 : kQueueRate;
        // Longer commands wait until they are whole before they are counted or removed, so one
        // split over two reads counts once.
        auto need = [&](qsizetype n) { return rx.size() >= n; };
        auto count = [&] {
            std::lock_guard lock(mutex);
            ++counters.commands[c];
        };
        if (c == kPrepare) {
            count();
            rx.remove(0, 1);
            if (playback == Playback::Idle && lightEngine == LightEngine::Ready) {
                playback = Playback::Prepared;
                // Emptying the count is enough; old points stay in the slots but are no longer
                // reachable.
                ringStart = ringCount = 0;
                rateQueue.clear();
                playbackFlags = std::uint16_t(playbackFlags & ~(kFlagUnderflow | kFlagStoppedByEstop));
                Respond(kAck, c);
            } else {
                Respond(kNakInvalid, c);
            }
        } else if (c == kBegin || c == kUpdate) {
            if (!need(7))
                return false;
            count();
            // The rate follows the command byte and two bytes that are not used here, so it starts
            // at offset 3 of 7.
            const std::uint32_t wanted = U32(rx, 3);
            rx.remove(0, 7);
            if (wanted > options.maxPointRate) {
                Respond(kNakInvalid, c);
                return true;
            }
            rate = wanted;
            bool started = c == kUpdate;
            if (c == kBegin && playback == Playback::Prepared && rate != 0) {
                playback = Playback::Playing;
                playbackFlags |= kFlagShutterOpen;
                // This is slightly later than the time Take() measured, so its closing Advance()
                // makes the credit a little negative and sets the clock back by as much. The next
                // pass evens it out.
                lastAdvanceNs = NowNs();
                credit = 0;
                started = true;
                std::lock_guard lock(mutex);
                counters.rates.push_back(rate);
            }
            Respond(started || !options.documentRefusals ? kAck : kNakInvalid, c);
        } else if (c == queueByte) {
            if (!need(5))
                return false;
            count();
            const std::uint32_t wanted = U32(rx, 1);
            rx.remove(0, 5);
            if (wanted > options.maxPointRate) {
                Respond(kNakInvalid, c);
                return true;
            }
            const bool taken = playback != Playback::Idle && rateQueue.size() < kRateQueueSize;
            if (taken)
                rateQueue.push_back(wanted);
            Respond(taken || !options.documentRefusals ? kAck : kNakInvalid, c);
        } else if (c == kData) {
            if (!need(3))
                return false;
            count();
            // This counts points, not bytes. Until it reaches 0, Step() hands whatever comes next
            // to TakePoints() instead of reading it as a command.
            dataLeft = U16(rx, 1);
            rx.remove(0, 3);
            dataDropped = false;
            // With no points to follow, TakePoints() would never run to send the answer.
            if (dataLeft == 0)
                Respond(kAck, c);
        } else if (c == kStop) {
            count();
            rx.remove(0, 1);
            {
                std::lock_guard lock(mutex);
                counters.stopTimesNs.push_back(NowNs());
            }
            if (playback == Playback::Idle) {
                Respond(kNakInvalid, c);
            } else {
                StopPlayback(0);
                Respond(kAck, c);
            }
        } else if (c == kEmergencyStop || c == kEmergencyStopAlt) {
            count();
            rx.remove(0, 1);
            estopConditions |= kFlagEstopCommand;
            lightEngine = LightEngine::EmergencyStop;
            StopPlayback(kFlagStoppedByEstop);
            Respond(kAck, c);
        } else if (c == kClearEmergencyStop) {
            count();
            rx.remove(0, 1);
            {
                std::lock_guard lock(mutex);
                counters.clearTimesNs.push_back(NowNs());
            }
            // Latched causes go, except those that still last. After a lost link this leaves none
            // and the engine is ready; with the stop input held the command is refused. Playback
            // stays idle either way until a new prepare and begin.
            estopConditions = StillRaised();
            if (!estopConditions)
                lightEngine = LightEngine::Ready;
            Respond(lightEngine == LightEngine::Ready ? kAck : kNakStopCondition, c);
        } else if (c == kPing) {
            count();
            rx.remove(0, 1);
            Respond(kAck, c);
        } else if (c == kVersion) {
            count();
            rx.remove(0, 1);
            QByteArray text("rallyxon emulator");
            text.resize(qsizetype(kVersionSize), '\0');
            // The version text has no response frame around it and skips the burst, so held
            // answers must go out first to keep the order.
            FlushBurst(true);
            Emit(text);
        } else {
            {
                std::lock_guard lock(mutex);
                ++counters.unknownCommandCloses;
            }
            // The length of an unknown command cannot be known, so the stream has no next command
            // to find. Dropping the client also clears rx, and returning false ends the loop in
            // Take().
            DropClient();
            return false;
        }
        return true;
    }

    bool TakePoints()
    {
        // Takes one point per call; a point split between two reads waits in rx.
        if (rx.size() < qsizetype(kPointSize))
            return false;
        const auto p =
            ParsePoint(std::span(reinterpret_cast<const std::uint8_t*>(rx.constData()), kPointSize));
        rx.remove(0, qsizetype(kPointSize));
        // Dropped points are counted off too, so that the next command is found where it starts.
        --dataLeft;
        // Idle takes nothing; a full ring keeps what fit and drops the rest.
        if (playback == Playback::Idle || ringCount >= int(ring.size())) {
            dataDropped = true;
        } else {
            // With 4 slots, a start of 3 and a count of 2, slots 3 and 0 are in use and the point
            // goes to (3 + 2) % 4 = 1.
            ring[(ringStart + std::size_t(ringCount)) % ring.size()] = *p;
            ++ringCount;
            std::lock_guard lock(mutex);
            counters.maxFullness = std::max(counters.maxFullness, ringCount);
        }
        if (dataLeft == 0) {
            // Points refused while idle get the same negative answer but do not count as overfull.
            if (dataDropped && playback != Playback::Idle) {
                std::lock_guard lock(mutex);
                ++counters.dataOverfull;
            }
            Respond(dataDropped ? kNakInvalid : kAck, kData);
        }
        return true;
    }

    // --- the slow link

    struct InTransit
    {
        qint64 dueNs = 0;
        QByteArray bytes;
    };

    bool Delaying(const std::deque<InTransit>& way) const
    {
        return delayMs > 0 || jitterMs > 0 || !way.empty();
    }

    // Half the round trip, give or take half the jitter, never before what
    // went the same way earlier.
    void Delay(std::deque<InTransit>& way, const QByteArray& bytes, qint64 fromNs)
    {
        // Half a millisecond is 500,000 ns. A round trip of 20 ms with a jitter of 4 gives 10 ms
        // each way, give or take 2. The result is held at 0 or more, for a jitter larger than the
        // delay.
        const qint64 halfJitterNs = qint64(jitterMs) * 500'000;
        std::uniform_int_distribution<qint64> spread(-halfJitterNs, halfJitterNs);
        const qint64 oneWayNs = std::max<qint64>(0, qint64(delayMs) * 500'000 + spread(random));
        qint64 due = fromNs + oneWayNs;
        if (!way.empty())
            due = std::max(due, way.back().dueNs);
        way.push_back({due, bytes});
    }

    void Emit(const QByteArray& bytes)
    {
        if (!client)
            return;
        if (Delaying(outbound))
            Delay(outbound, bytes, NowNs());
        else
            client->write(bytes);
    }

    void PassDelayed(qint64 now)
    {
        QByteArray arrived;
        while (!inbound.empty() && inbound.front().dueNs <= now) {
            arrived.append(inbound.front().bytes);
            inbound.pop_front();
        }
        // Taken in one go after the queue has been read, because a command in it may drop the
        // client and clear both queues.
        if (client && !arrived.isEmpty())
            Take(arrived);
        while (client && !outbound.empty() && outbound.front().dueNs <= now) {
            client->write(outbound.front().bytes);
            outbound.pop_front();
        }
    }

    void ForgetDelayed()
    {
        inbound.clear();
        outbound.clear();
    }

    void NoteFullness()
    {
        // Samples taken while stopped would distort the mean.
        if (playback != Playback::Playing)
            return;
        std::lock_guard lock(mutex);
        counters.fullnessSum += ringCount;
        ++counters.fullnessSamples;
    }

    int delayMs = 0;
    int jitterMs = 0;
    qint64 lastReadNs = 0;          // when the socket was last found drained
    std::deque<InTransit> inbound;  // commands on their way to the DAC
    std::deque<InTransit> outbound; // answers on their way back
    // A fixed seed, so each run draws the same sequence.
    std::mt19937_64 random{7765};

    QTcpServer* server = nullptr;
    QTcpSocket* client = nullptr;
    QUdpSocket* udp = nullptr;
    QTimer* playTimer = nullptr;
    QTimer* broadcastTimer = nullptr;
    QTimer* upTimer = nullptr;
    bool busy = false;
    bool down = false;
    bool hot = false;
    bool estopHeld = false;
    // Lit points count as unwanted from the start, until SetExpectDark(false).
    bool expectDark = true;

    QByteArray rx;
    int dataLeft = 0;
    bool dataDropped = false;
    QByteArray held;
    int heldCount = 0;
    qint64 heldSinceNs = 0;

    Playback playback = Playback::Idle;
    LightEngine lightEngine = LightEngine::Ready;
    std::uint16_t estopConditions = 0;
    std::uint16_t playbackFlags = 0;
    std::uint32_t rate = 0;
    std::uint32_t pointCount = 0;
    // At least one slot, so that the index arithmetic does not divide by zero.
    std::vector<WirePoint> ring = std::vector<WirePoint>(std::size_t(std::max(1, options.capacity)));
    std::size_t ringStart = 0;
    int ringCount = 0;
    std::deque<std::uint32_t> rateQueue;
    double credit = 0;
    qint64 lastAdvanceNs = 0;
    qint64 lastTickNs = 0;

    // Not recursive: Advance(), Publish() and DropClient() take it themselves and must be called
    // without it.
    mutable std::mutex mutex; // guards counters, which other threads read
    Counters counters;
};

EtherDreamEmulator::EtherDreamEmulator() : EtherDreamEmulator(Options()) {}

EtherDreamEmulator::EtherDreamEmulator(Options options)
    : thread(std::make_unique<QThread>()), worker(new Worker(std::move(options)))
{
    thread->setObjectName(QStringLiteral("Ether Dream emulator"));
    // Needs a worker without a parent, which is why the destructor deletes it by hand.
    worker->moveToThread(thread.get());
}

// A thread that was not started has no event loop, and a blocking call to it would wait forever.
// Once the thread has ended, the worker can be deleted from here.
EtherDreamEmulator::~EtherDreamEmulator()
{
    if (thread->isRunning()) {
        QMetaObject::invokeMethod(
            worker, [w = worker] { w->Shutdown(); }, Qt::BlockingQueuedConnection);
        thread->quit();
        thread->wait();
    }
    delete worker;
}

bool EtherDreamEmulator::Start()
{
    // The blocking call below waits for the new event loop to run Init(), so ok may be captured by
    // reference. If Init() fails, the thread keeps running until the destructor ends it.
    thread->start(QThread::TimeCriticalPriority);
    bool ok = false;
    QMetaObject::invokeMethod(
        worker, [&] { ok = worker->Init(); }, Qt::BlockingQueuedConnection);
    return ok;
}

quint16 EtherDreamEmulator::Port() const
{
    return worker->port;
}

QString EtherDreamEmulator::Id() const
{
    return DacId(worker->options.mac);
}

QString EtherDreamEmulator::Address() const
{
    return QStringLiteral("%1:%2").arg(worker->options.listenAddress.toString()).arg(Port());
}

// Like the other blocking controls, this returns once the change is done. It needs a started
// thread and must not be called from the emulator's own.
void EtherDreamEmulator::Reboot(int downMs)
{
    QMetaObject::invokeMethod(
        worker, [=, this] { worker->Reboot(downMs); }, Qt::BlockingQueuedConnection);
}

void EtherDreamEmulator::SetBusy(bool busy)
{
    QMetaObject::invokeMethod(
        worker, [=, this] { worker->SetBusy(busy); }, Qt::BlockingQueuedConnection);
}

void EtherDreamEmulator::TripEmergencyStop()
{
    // The input is not marked as held, so the next 'c' clears the stop.
    QMetaObject::invokeMethod(
        worker, [this] { worker->Trip(kFlagEstopInput); }, Qt::BlockingQueuedConnection);
}

void EtherDreamEmulator::SetEmergencyStopInput(bool held)
{
    QMetaObject::invokeMethod(
        worker, [=, this] { worker->SetEmergencyStopInput(held); }, Qt::BlockingQueuedConnection);
}

void EtherDreamEmulator::LoseLink()
{
    QMetaObject::invokeMethod(
        worker, [this] { worker->Raise(kFlagLinkLost); }, Qt::BlockingQueuedConnection);
}

void EtherDreamEmulator::SetOverTemperature(bool hot)
{
    QMetaObject::invokeMethod(
        worker, [=, this] { worker->SetOverTemperature(hot); }, Qt::BlockingQueuedConnection);
}

void EtherDreamEmulator::SetExpectDark(bool dark)
{
    QMetaObject::invokeMethod(
        worker, [=, this] { worker->SetExpectDark(dark); }, Qt::BlockingQueuedConnection);
}

void EtherDreamEmulator::SetBroadcasting(bool on)
{
    QMetaObject::invokeMethod(
        worker, [=, this] { worker->SetBroadcasting(on); }, Qt::BlockingQueuedConnection);
}

void EtherDreamEmulator::StallFor(int ms)
{
    // Queued, so the caller does not wait. The sleep blocks the worker's whole event loop, timers
    // and sockets included, and blocking controls called meanwhile wait for its end.
    QMetaObject::invokeMethod(
        worker, [ms] { QThread::msleep(ulong(ms)); }, Qt::QueuedConnection);
}

void EtherDreamEmulator::SetReplyDelay(int delayMs, int jitterMs)
{
    QMetaObject::invokeMethod(
        worker, [=, this] { worker->SetReplyDelay(delayMs, jitterMs); }, Qt::BlockingQueuedConnection);
}

EtherDreamEmulator::Counters EtherDreamEmulator::Snapshot() const
{
    // Goes by the mutex rather than the event loop, so it answers even during a stall.
    return worker->Snapshot();
}

qint64 EtherDreamEmulator::NowNs()
{
    // A steady clock does not jump when the system time is set. Its start is arbitrary, so these
    // times only mean something relative to one another.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
