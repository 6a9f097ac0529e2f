#include "etherdreamsender.h"

#include "outputlog.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QNetworkProxy>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <memory>

using namespace etherdream;

namespace {

constexpr qint64 kMs = 1'000'000;
// Nothing waits longer than this for the DAC.
constexpr qint64 kAnswerLimitNs = 1000 * kMs;
constexpr qint64 kPingAfterNs = 100 * kMs;
// A closing link waits this long for the DAC to answer its stop.
constexpr int kCloseLimitMs = 500;
constexpr qint64 kMoveCheckEveryNs = 1000 * kMs;
constexpr int kTickMs = 2;
constexpr int kFirstBackoffMs = 100;
constexpr int kLastBackoffMs = 2000;
constexpr int kLookForDacMs = 250;
// Commands on their way on a LAN; more means the DAC is not keeping up with
// answers. A slow link has more on the way (see MaxPending).
constexpr std::size_t kMaxPending = 16;
// What the sender's own wake-ups need held: a tick of 2 ms, the thread woken
// late, the DAC's answer read late, with room for a first stall before any
// was seen (9 ms ran dry now and then on a busy machine); and beyond the
// longest gap between top-ups seen lately, a tick and a little.
constexpr qint64 kWakeMarginUs = 12000;
constexpr qint64 kBeyondWakeGapUs = 3000;
// The longest gap counts down by a 256th a second: it halves in 3 minutes.
constexpr qint64 kGapDecayEveryNs = 1000 * kMs;
// Each top-up, so that writes stay few.
constexpr qint64 kChunkUs = 4000;
// The most the DAC holds ahead of real time, on any link.
constexpr qint64 kMaxLeadUs = 60000;
// The round trip and buffer go to the log when the buffer moves this much,
// at most once a second.
constexpr int kLogStepUs = 1000;
constexpr qint64 kLogEveryNs = 1000 * kMs;

qint64 MonotonicNs()
{
    static const QElapsedTimer origin = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return origin.nsecsElapsed();
}

// Writes port only on success, so a target keeps its default port otherwise. The plus sign is
// refused explicitly because toUInt() accepts it.
bool ValidPort(const QString& text, quint16& port)
{
    bool ok = false;
    const uint value = text.toUInt(&ok);
    if (!ok || value == 0 || value > 65535 || text.startsWith(QLatin1Char('+')))
        return false;
    port = quint16(value);
    return true;
}

QString Kpps(std::uint32_t rate)
{
    // One decimal only when needed: 30000 gives "30 kpps", 30500 gives "30.5 kpps".
    return QString::number(rate / 1000.0, 'f', rate % 1000 == 0 ? 0 : 1) + QStringLiteral(" kpps");
}

bool Faulted(const Status& s)
{
    // The engine state alone decides; the flags serve only to name the cause in NoteFaults().
    return s.lightEngineState == std::uint8_t(LightEngine::EmergencyStop);
}

// What stopped the DAC, and what the operator does about it. A DAC that
// does not say why gets the emergency stop's advice: it is the one a person
// at the projector acts on.
struct FaultCause
{
    QString what;
    QString advice;
};

FaultCause CauseOf(const Status& s)
{
    const std::uint16_t f = s.lightEngineFlags;
    if (!(f & (kFlagEstopInput | kFlagEstopInputActive))) {
        if (f & (kFlagOverTemperature | kFlagOverTemperatureActive))
            return {QStringLiteral("over temperature"), QStringLiteral("Let the projector cool down")};
        if (f & kFlagLinkLost)
            return {QStringLiteral("link lost"), QStringLiteral("Check the network cable")};
    }
    return {QStringLiteral("emergency stop"), QStringLiteral("Clear the projector's stop")};
}

// The DAC says the cause of its stop still lasts; a 'c' would not clear it.
bool ConditionActive(const Status& s)
{
    return s.lightEngineFlags & (kFlagEstopInputActive | kFlagOverTemperatureActive);
}

QString FaultText(const FaultCause& cause, bool stillActive)
{
    return QStringLiteral("%1%2: output off. %3, then enable output.")
        .arg(cause.what, stillActive ? QStringLiteral(" still active") : QString(), cause.advice);
}

// Errors of this computer's own: no route, no address, no socket to be had.
bool LocalError(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::NetworkError:
    case QAbstractSocket::SocketAddressNotAvailableError:
    case QAbstractSocket::UnsupportedSocketOperationError:
    case QAbstractSocket::SocketResourceError:
    case QAbstractSocket::SocketAccessError:
    case QAbstractSocket::HostNotFoundError:
    case QAbstractSocket::AddressInUseError:
        return true;
    default:
        return false;
    }
}

} // namespace

// Tries the forms in order: empty, DAC id, bracketed host, host with port, bare host. Because the
// id test comes first, a host name made of six hex digits, such as "facade", is taken as an id.
// Empty text returns a default-constructed Target.
Target Target::Parse(const QString& text)
{
    const auto Invalid = [] {
        Target t;
        t.kind = Kind::Invalid;
        return t;
    };
    const QString t = text.trimmed();
    Target target;
    if (t.isEmpty())
        return target;
    if (LooksLikeDacId(t)) {
        target.kind = Kind::Id;
        target.id = t.toUpper();
        return target;
    }
    target.kind = Kind::Address;
    QString host = t;
    if (t.startsWith(QLatin1Char('['))) {
        const auto close = t.indexOf(QLatin1Char(']'));
        if (close < 0)
            return Invalid();
        host = t.mid(1, close - 1);
        const QString rest = t.mid(close + 1);
        if (!rest.isEmpty() && !(rest.startsWith(QLatin1Char(':')) && ValidPort(rest.mid(1), target.port)))
            return Invalid();
    } else if (t.count(QLatin1Char(':')) == 1) {
        // An IPv6 literal has at least two colons, so a single one separates host and port:
        // "dac:7000" gives host "dac" and port 7000.
        const auto colon = t.indexOf(QLatin1Char(':'));
        host = t.left(colon);
        if (!ValidPort(t.mid(colon + 1), target.port))
            return Invalid();
    } else if (t.contains(QLatin1Char(':')) && QHostAddress(t).isNull()) {
        // Several colons without brackets are accepted only as a complete IPv6 literal, which
        // leaves no room for a port.
        return Invalid();
    }
    // Also catches "[]" and ":7000", which reach this point with an empty host.
    if (host.isEmpty() || std::any_of(host.begin(), host.end(), [](QChar c) { return c.isSpace(); }))
        return Invalid();
    target.host = host;
    return target;
}

void BufferEstimate::Report(int fullness, std::uint32_t drainRate, qint64 nowNs, int answeredPoints,
                            qint64 sentNs)
{
    reported = std::max(0, fullness);
    rate = drainRate;
    reportedAtNs = nowNs;
    measuredFromNs = sentNs >= 0 ? std::min(sentNs, nowNs) : nowNs;
    inFlight = std::max(0, inFlight - answeredPoints);
    if (drainRate != 0)
        beginRate = 0;
}

void BufferEstimate::Begin(qint64 sentNs, std::uint32_t drainRate)
{
    beginRate = drainRate;
    beginSentNs = sentNs;
}

namespace {

// Whole points only: a point still playing is still held.
qint64 Drained(qint64 elapsedNs, std::uint32_t rate)
{
    return std::max<qint64>(0, elapsedNs) / 1000 * qint64(rate) / 1'000'000;
}

} // namespace

int BufferEstimate::Estimate(qint64 nowNs) const
{
    const qint64 left = std::max<qint64>(0, reported - Drained(nowNs - reportedAtNs, rate));
    return int(left) + inFlight;
}

int BufferEstimate::Likely(qint64 nowNs) const
{
    // Before the DAC's answer to 'b', everything it reported is still there
    // when 'b' reaches it.
    const qint64 drained =
        beginRate != 0 ? Drained(nowNs - beginSentNs, beginRate) : Drained(nowNs - measuredFromNs, rate);
    return int(std::max<qint64>(0, reported + inFlight - drained));
}

void RoundTrip::Sample(qint64 ns)
{
    ns = std::max<qint64>(0, ns);
    if (!known) {
        known = true;
        smoothedNs = ns;
        variationNs = ns / 2;
        return;
    }
    variationNs += (std::abs(smoothedNs - ns) - variationNs) / 4;
    smoothedNs += (ns - smoothedNs) / 8;
}

void WakeGaps::Note(qint64 nowNs)
{
    if (lastNs >= 0)
        worstNs = std::max(worstNs, nowNs - lastNs);
    lastNs = nowNs;
    if (decayedAtNs == 0)
        decayedAtNs = nowNs;
    // After a long pause a few hundred steps leave nothing anyway.
    for (int steps = 0; nowNs - decayedAtNs >= kGapDecayEveryNs && steps < 400; ++steps) {
        decayedAtNs += kGapDecayEveryNs;
        worstNs -= worstNs / 256;
    }
    if (nowNs - decayedAtNs >= kGapDecayEveryNs)
        decayedAtNs = nowNs;
}

BufferLimits BufferLimits::For(std::uint32_t pointRate, int capacity, qint64 roundTripVariationNs,
                               qint64 worstWakeGapNs)
{
    const qint64 rate = std::max<qint64>(1, pointRate);
    const auto points = [rate](qint64 us) { return rate * us / 1'000'000; };
    const qint64 most = std::clamp<qint64>(points(kMaxLeadUs), 1, std::max(1, capacity));
    const qint64 wake =
        std::max(kWakeMarginUs, std::max<qint64>(0, worstWakeGapNs) / 1000 + kBeyondWakeGapUs);
    const qint64 margin = wake + 4 * std::max<qint64>(0, roundTripVariationNs) / 1000;
    BufferLimits limits;
    limits.most = int(most);
    limits.ceiling = int(std::clamp<qint64>(points(margin + kChunkUs), 1, most));
    const qint64 chunk = std::max<qint64>(1, points(kChunkUs));
    limits.floor = int(std::clamp<qint64>(points(margin), 0, std::max<qint64>(0, limits.ceiling - chunk)));
    // Top-ups follow 'b' at once, so the DAC starts with all of it.
    limits.prefill = limits.ceiling;
    return limits;
}

EtherDreamSender::EtherDreamSender(PointSource& source, const QString& target, DacList dacs, QObject* parent)
    : DacSender(parent), source(source), target(Target::Parse(target)), targetText(target.trimmed()),
      dacs(std::move(dacs)), tick(new QTimer(this)), reconnect(new QTimer(this)),
      connectLimit(new QTimer(this))
{
    tick->setTimerType(Qt::PreciseTimer);
    tick->setInterval(kTickMs);
    connect(tick, &QTimer::timeout, this, &EtherDreamSender::Tick);
    reconnect->setSingleShot(true);
    connect(reconnect, &QTimer::timeout, this, &EtherDreamSender::TryConnect);
    connectLimit->setSingleShot(true);
    connectLimit->setInterval(int(kAnswerLimitNs / kMs));
    // Covers only the TCP connect; Tick() takes over the time limits once the link is up.
    connect(connectLimit, &QTimer::timeout, this, [this] {
        if (link == Link::Connecting)
            Drop(DacStatus::State::NotAnswering, QStringLiteral("not answering"));
    });
    // The parameter hides the member of the same name, hence this->.
    if (this->target.kind == Target::Kind::Id)
        dacId = this->target.id;
    status.text = QStringLiteral("Ether Dream");
}

// The pointer is kept in the lambda and used at each connect and move check, so a discovery passed
// in must outlive this sender. With null no DAC is ever heard, and only a target given as an
// address can connect.
EtherDreamSender::EtherDreamSender(PointSource& source, const QString& target,
                                   const EtherDreamDiscovery* discovery, QObject* parent)
    : EtherDreamSender(
          source, target, [discovery] { return discovery ? discovery->Dacs() : QList<EtherDreamDac>(); },
          parent)
{
}

EtherDreamSender::~EtherDreamSender()
{
    if (link != Link::Closed)
        Close();
}

// The clock must count nanoseconds. It replaces the time used for limits and estimates; the
// QTimers still run on real time.
void EtherDreamSender::SetClock(Clock c)
{
    clock = std::move(c);
}

qint64 EtherDreamSender::Now() const
{
    return clock ? clock() : MonotonicNs();
}

void EtherDreamSender::Open()
{
    if (link != Link::Closed)
        return;
    // Set before TryConnect(), which returns at once in any other state.
    link = Link::WaitingForDac;
    backoffMs = kFirstBackoffMs;
    Show(DacStatus::State::Starting, QStringLiteral("connecting"));
    TryConnect();
}

QString EtherDreamSender::Name() const
{
    if (!dacId.isEmpty())
        return dacId;
    if (target.kind == Target::Kind::Invalid)
        return targetText;
    return peerHost;
}

void EtherDreamSender::Show(DacStatus::State state, const QString& what, bool latchedText)
{
    // The reason a lit link was lost stays shown while it is tried again.
    if (!lostText.isEmpty() &&
        (state == DacStatus::State::NotAnswering || state == DacStatus::State::Starting))
        return;
    const QString name = Name();
    Publish(state,
            name.isEmpty() ? QStringLiteral("Ether Dream: %1").arg(what)
                           : QStringLiteral("Ether Dream %1 %2").arg(name, what),
            latchedText);
}

void EtherDreamSender::Publish(DacStatus::State state, const QString& text, bool latchedText)
{
    DacStatus next;
    next.state = state;
    next.text = text;
    next.outputLatchedOff = latchedText;
    if (next.state == status.state && next.text == status.text &&
        next.outputLatchedOff == status.outputLatchedOff)
        return;
    if (next.text != status.text)
        qCDebug(lcOutput).noquote() << next.text;
    status = next;
    emit statusChanged(status);
}

// A connected DAC that is not playing is also reported as Streaming: Usable() tests for that
// state, and the operator has to be able to enable output from "ready".
void EtherDreamSender::ShowStreaming()
{
    if (play == Play::Playing)
        Show(DacStatus::State::Streaming, QStringLiteral("Playing ") + Kpps(playingRate));
    else
        Show(DacStatus::State::Streaming, QStringLiteral("ready"));
}

std::uint32_t EtherDreamSender::WantedRate() const
{
    // A source asking for 40000 on a DAC limited to 30000 gets 30000. The result is at least 1,
    // even if the source or the limit is 0.
    return std::uint32_t(std::clamp<qint64>(source.PointRate(), 1, std::max<qint64>(1, maxRate)));
}

void EtherDreamSender::TryConnect()
{
    if (link != Link::WaitingForDac)
        return;
    // Held until the end of the method, because dac points into this list.
    const QList<EtherDreamDac> heard = dacs ? dacs() : QList<EtherDreamDac>();
    const EtherDreamDac* dac = nullptr;
    switch (target.kind) {
    case Target::Kind::Invalid:
        qCDebug(lcOutput).noquote() << "Ether Dream address" << targetText
                                    << "is neither a DAC id nor host[:port]";
        // No retry is scheduled, since the text would fail in the same way each time.
        Show(DacStatus::State::Fault, QStringLiteral("address not usable"));
        return;
    case Target::Kind::Address:
        peerHost = target.host;
        peerPort = target.port;
        // An address is connected to whether or not its DAC was heard; a match only supplies the
        // id, capacity and top rate.
        for (const auto& d : heard) {
            if (d.address.isEqual(QHostAddress(peerHost), QHostAddress::TolerantConversion))
                dac = &d;
        }
        dacId = dac ? dac->id : QString();
        break;
    case Target::Kind::FirstHeard:
        // The choice sticks: later retries look for this same DAC, even if another one is then
        // first in the list.
        if (dacId.isEmpty() && !heard.isEmpty())
            dacId = heard.first().id;
        if (dacId.isEmpty()) {
            Show(DacStatus::State::Starting, QStringLiteral("no DAC found"));
            reconnect->start(kLookForDacMs);
            return;
        }
        [[fallthrough]];
    case Target::Kind::Id:
        for (const auto& d : heard) {
            if (d.id == dacId)
                dac = &d;
        }
        if (!dac) {
            Show(DacStatus::State::NotAnswering, QStringLiteral("not answering"));
            // Waiting for a broadcast costs no connection attempt, so this polls at a fixed
            // interval and leaves the backoff alone.
            reconnect->start(kLookForDacMs);
            return;
        }
        peerHost = dac->address.toString();
        peerPort = dac->streamPort;
        break;
    }
    if (dac) {
        // At least 1, so the limits computed from it stay valid. An announced rate of 0 keeps the
        // previous limit.
        capacity = std::max(1, dac->bufferCapacity);
        maxRate = dac->maxPointRate ? dac->maxPointRate : maxRate;
    }

    // Created once and reused for each reconnect, so the signals are connected only once.
    if (!socket) {
        socket = new QTcpSocket(this);
        // A DAC sits on the local network: never through a proxy the system may name.
        socket->setProxy(QNetworkProxy::NoProxy);
        connect(socket, &QTcpSocket::connected, this, &EtherDreamSender::Connected);
        connect(socket, &QTcpSocket::readyRead, this, &EtherDreamSender::ReadResponses);
        connect(socket, &QTcpSocket::errorOccurred, this, &EtherDreamSender::SocketError);
        connect(socket, &QTcpSocket::disconnected, this,
                [this] { SocketError(QAbstractSocket::RemoteHostClosedError); });
        // Any progress restarts the stall clock; -1 means nothing is waiting to be written.
        connect(socket, &QTcpSocket::bytesWritten, this,
                [this] { writeStallSinceNs = socket->bytesToWrite() > 0 ? Now() : -1; });
    }
    link = Link::Connecting;
    connectLimit->start();
    socket->connectToHost(peerHost, peerPort);
}

void EtherDreamSender::Connected()
{
    if (link != Link::Connecting)
        return;
    connectLimit->stop();
    // Turns off Nagle's algorithm, which could hold back the small, frequent writes made here.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    link = Link::Greeting;
    const qint64 now = Now();
    // The DAC greets every connection as if it had been pinged.
    pending.assign(1, Pending{kPing, 0, now});
    lastSentNs = now;
    writeStallSinceNs = -1;
    // Runs from the greeting on, because Tick() also enforces the time limit on that first answer.
    tick->start();
}

void EtherDreamSender::SocketError(QAbstractSocket::SocketError error)
{
    if (link != Link::Connecting && link != Link::Greeting && link != Link::Connected)
        return;
    if (LocalError(error))
        LocalFailure(socket ? socket->errorString() : QString());
    else if (error == QAbstractSocket::ConnectionRefusedError)
        Drop(DacStatus::State::Busy, QStringLiteral("busy"));
    else if (error == QAbstractSocket::RemoteHostClosedError && link != Link::Connected)
        // Taken and dropped without a word: another host holds it.
        Drop(DacStatus::State::Busy, QStringLiteral("busy"));
    else
        Drop(DacStatus::State::NotAnswering, QStringLiteral("not answering"));
}

void EtherDreamSender::LocalFailure(const QString& error)
{
    const QString name = Name();
    const QString where =
        name == peerHost ? QStringLiteral("Ether Dream") : QStringLiteral("Ether Dream ") + name;
    const QString text = QStringLiteral("%1: this computer cannot reach %2: %3").arg(where, peerHost, error);
    // Once, not at every retry.
    if (text != status.text)
        qCWarning(lcOutput).noquote()
            << "Ether Dream" << name << "cannot be reached from this computer:" << error;
    // Said even after a loss while lit: what the operator must fix now is here.
    lostText.clear();
    Drop(DacStatus::State::LocalFailure, QString());
    Publish(DacStatus::State::LocalFailure, text, status.outputLatchedOff);
}

void EtherDreamSender::Drop(DacStatus::State state, const QString& why, bool latchIfLit)
{
    // Lit, or about to be: the DAC is dark once the link is gone (it stops
    // when nothing comes), and stays dark until the operator says otherwise.
    const bool lit = enabled && play != Play::Stopped;
    link = Link::WaitingForDac;
    play = Play::Stopped;
    tick->stop();
    connectLimit->stop();
    if (socket)
        socket->abort();
    pending.clear();
    in.clear();
    out.clear();
    estimate.Reset();
    statusKnown = false;
    queuedRate = 0;
    markNextPoint = false;
    clearing = false;
    if (lit && latchIfLit) {
        qCWarning(lcOutput).noquote()
            << "Ether Dream" << Name()
            << "lost while playing (" + why + "); output off until the operator enables it";
        LatchOff(DacStatus::State::NotAnswering,
                 QStringLiteral("lost while playing: output off. Enable output again once it answers."));
        lostText = status.text;
    } else if (!why.isEmpty()) {
        Show(state, why);
    }
    reconnect->start(backoffMs);
    backoffMs = std::min(backoffMs * 2, kLastBackoffMs);
}

void EtherDreamSender::ReadResponses()
{
    if (link != Link::Greeting && link != Link::Connected)
        return;
    in.append(socket->readAll());
    // TCP keeps no message bounds: a partial answer stays in `in` for the next call, and several
    // may arrive at once. The link is tested again on each pass because Handle() may have dropped
    // it.
    while (in.size() >= qsizetype(kResponseSize) && (link == Link::Greeting || link == Link::Connected)) {
        const auto response =
            ParseResponse(std::span(reinterpret_cast<const std::uint8_t*>(in.constData()), kResponseSize));
        in.remove(0, qsizetype(kResponseSize));
        // Answers carry no sequence number, so the command byte must match the oldest one sent;
        // after a mismatch, no later answer could be assigned reliably.
        if (pending.empty() || response->command != pending.front().command) {
            qCDebug(lcOutput).noquote()
                << "Ether Dream" << Name() << "answered a command it was not sent:" << Qt::hex
                << response->command;
            Drop(DacStatus::State::NotAnswering, QStringLiteral("not answering"));
            return;
        }
        const Pending answered = pending.front();
        pending.pop_front();
        Handle(*response, answered);
    }
    // Sends what Handle() queued, in one write, without waiting for the next tick.
    Flush();
}

bool EtherDreamSender::HandleFault(const Response& r, const Pending& answered)
{
    const Status& s = r.status;
    if (answered.command == kClearEmergencyStop && clearing) {
        clearing = false;
        if (r.reply != kAck || Faulted(s)) {
            // The DAC kept its stop: its cause still lasts.
            play = Play::Stopped;
            LatchOff(DacStatus::State::Fault, FaultText(CauseOf(s), true));
            return true;
        }
        qCInfo(lcOutput).noquote() << "Ether Dream" << Name()
                                   << "stop cleared as the operator enabled output";
        return false;
    }
    if (!Faulted(s))
        return false;
    // The DAC has stopped itself; it plays nothing until cleared.
    const bool lit = enabled || play != Play::Stopped;
    play = Play::Stopped;
    queuedRate = 0;
    markNextPoint = false;
    // The answer to the operator's 'c' decides.
    if (clearing)
        return true;
    if (lit) {
        qCWarning(lcOutput).noquote()
            << "Ether Dream" << Name() << "reports" << CauseOf(s).what << Qt::hex << "(light engine flags"
            << s.lightEngineFlags << "); output off until the operator enables it";
        LatchOff(DacStatus::State::Fault, FaultText(CauseOf(s), false));
    } else if (!latched || status.state != DacStatus::State::Fault) {
        // Found stopped, or back stopped after a loss: shown, never cleared.
        Show(DacStatus::State::Fault, FaultText(CauseOf(s), false), latched);
    }
    return true;
}

void EtherDreamSender::LatchOff(DacStatus::State state, const QString& what)
{
    enabled = false;
    latched = true;
    if (link == Link::Connected) {
        StopPlaying();
        Flush();
    }
    Show(state, what, true);
}

void EtherDreamSender::EnableAfterFault()
{
    if (ConditionActive(dacStatus)) {
        qCWarning(lcOutput).noquote() << "Ether Dream" << Name() << "output enabled while its"
                                      << CauseOf(dacStatus).what << "still lasts; left stopped";
        LatchOff(DacStatus::State::Fault, FaultText(CauseOf(dacStatus), true));
        return;
    }
    if (clearing)
        return;
    // Only the operator's enable clears a DAC's stop, and only once its
    // cause is gone; the DAC refuses if it is not.
    AppendClearEmergencyStop(out);
    Send(kClearEmergencyStop);
    clearing = true;
}

void EtherDreamSender::Handle(const Response& r, const Pending& answered)
{
    const qint64 now = Now();
    const etherdream::Status& s = r.status;
    if (r.reply != kAck && r.reply != kNakFull && r.reply != kNakInvalid && r.reply != kNakStopCondition) {
        qCDebug(lcOutput).noquote() << "Ether Dream" << Name() << "sent an unknown reply" << Qt::hex
                                    << r.reply;
        Drop(DacStatus::State::NotAnswering, QStringLiteral("not answering"));
        return;
    }
    dacStatus = s;
    statusKnown = true;
    NoteAnswer(answered, now);

    if (queuedRate != 0 && s.pointRate == queuedRate) {
        playingRate = queuedRate;
        queuedRate = 0;
    }
    std::uint32_t drain = s.Playing() ? s.pointRate : 0;
    if (queuedRate != 0)
        drain = std::min(drain, queuedRate);
    estimate.Report(s.bufferFullness, drain, now, answered.points, answered.sentNs);

    if (link == Link::Greeting) {
        link = Link::Connected;
        backoffMs = kFirstBackoffMs;
        lostText.clear();
        qCDebug(lcOutput).noquote() << "Ether Dream" << Name() << "connected at" << peerHost;
        // A stream left running (ours before a drop, or another host's) is
        // stopped before anything else.
        if (!s.Idle()) {
            AppendStop(out);
            Send(kStop);
        }
    }

    if (answered.command == kQueueRate && r.reply != kAck) {
        queuedRate = 0;
        markNextPoint = false;
    }

    if (play == Play::Preparing && answered.command == kPrepare) {
        if (r.reply == kAck) {
            const std::uint32_t rate = WantedRate();
            playingRate = rate;
            queuedRate = 0;
            markNextPoint = false;
            const auto limits = Limits(rate);
            // Before 'b' nothing drains, so the estimate is exact.
            const int room = std::max(0, std::min(limits.prefill, limits.most - estimate.Estimate(now)));
            if (room > 0)
                SendData(room);
            AppendBegin(out, rate);
            Send(kBegin);
            // Its answer is a round trip away: the DAC plays from when 'b'
            // reaches it, and the top-ups go on from now as if it did.
            estimate.Begin(Now(), rate);
            wakeGaps.Restart();
            play = Play::Starting;
        } else if (!s.Idle() && s.lightEngineState == std::uint8_t(LightEngine::Ready)) {
            AppendStop(out);
            Send(kStop);
            AppendPrepare(out);
            Send(kPrepare);
        } else {
            play = Play::Stopped;
        }
    } else if (play == Play::Starting && answered.command == kBegin) {
        if (r.reply == kAck && s.Playing()) {
            play = Play::Playing;
        } else {
            qCDebug(lcOutput).noquote() << "Ether Dream" << Name() << "did not begin playing";
            estimate.Begin(0, 0);
            play = Play::Stopped;
        }
    } else if (play == Play::Playing && !s.Playing()) {
        ++restarts;
        if (s.playbackFlags & kFlagUnderflow) {
            ++underflows;
            qCDebug(lcOutput).noquote() << "Ether Dream" << Name() << "ran empty and stopped";
        } else {
            qCDebug(lcOutput).noquote() << "Ether Dream" << Name() << "stopped playing";
        }
        play = Play::Stopped;
    }

    if (HandleFault(r, answered))
        return;
    const auto engine = LightEngine(s.lightEngineState);
    if (engine == LightEngine::WarmUp || engine == LightEngine::CoolDown) {
        Show(DacStatus::State::Starting,
             engine == LightEngine::WarmUp ? QStringLiteral("warming up") : QStringLiteral("cooling down"));
        return;
    }
    if (enabled && play == Play::Stopped && link == Link::Connected)
        StartPlaying();
    ShowStreaming();
}

// Books a command whose bytes the caller has already put into `out`; nothing is written here.
// Append and Send() must go in pairs and in the same order, or answers are matched to the wrong
// command.
void EtherDreamSender::Send(std::uint8_t command, int pointCount)
{
    const qint64 now = Now();
    pending.push_back({command, pointCount, now});
    lastSentNs = now;
    if (pointCount > 0)
        estimate.Sent(pointCount);
}

void EtherDreamSender::SendData(int count)
{
    count = std::clamp(count, 0, kMaxPointsPerData);
    // Leaves markNextPoint set, so the mark waits for the next data that really has a first point.
    if (count == 0)
        return;
    points.resize(std::size_t(count));
    source.Fill(points);
    out.reserve(out.size() + qsizetype(kDataHeaderSize + std::size_t(count) * kPointSize));
    AppendDataHeader(out, std::uint16_t(count));
    for (int i = 0; i < count; ++i)
        AppendPoint(out, ToWirePoint(points[std::size_t(i)], i == 0 && markNextPoint));
    // One queued rate is taken by one marked point, so the mark is used up here.
    markNextPoint = false;
    Send(kData, count);
}

void EtherDreamSender::Flush()
{
    if (out.isEmpty() || !socket || socket->state() != QAbstractSocket::ConnectedState)
        return;
    socket->write(out);
    out.clear();
    socket->flush();
    // Starts the stall clock only if it is not already running; restarting it on each flush would
    // hide a socket that never drains.
    if (socket->bytesToWrite() > 0 && writeStallSinceNs < 0)
        writeStallSinceNs = Now();
}

// Only asks the DAC to prepare; data and begin follow in Handle() when the answer arrives.
void EtherDreamSender::StartPlaying()
{
    if (play != Play::Stopped)
        return;
    AppendPrepare(out);
    Send(kPrepare);
    play = Play::Preparing;
}

void EtherDreamSender::StopPlaying()
{
    // Our own state is not enough: the DAC may still be running a stream we did not start. Before
    // any status is known it is taken to be running.
    const bool dacRunning = !statusKnown || !dacStatus.Idle();
    if (play != Play::Stopped || dacRunning) {
        AppendStop(out);
        Send(kStop);
    }
    play = Play::Stopped;
    queuedRate = 0;
    markNextPoint = false;
}

void EtherDreamSender::SetOutputEnabled(bool on)
{
    if (on) {
        latched = false;
        lostText.clear();
    }
    if (enabled == on)
        return;
    enabled = on;
    if (link != Link::Connected)
        return;
    if (on) {
        if (statusKnown && Faulted(dacStatus))
            EnableAfterFault();
        else if (statusKnown)
            StartPlaying();
    } else {
        StopPlaying();
    }
    Flush();
    if (!Faulted(dacStatus))
        ShowStreaming();
}

void EtherDreamSender::Tick()
{
    const qint64 now = Now();
    if (!pending.empty() && now - pending.front().sentNs > kAnswerLimitNs) {
        Drop(DacStatus::State::NotAnswering, QStringLiteral("not answering"));
        return;
    }
    if (writeStallSinceNs >= 0 && now - writeStallSinceNs > kAnswerLimitNs) {
        Drop(DacStatus::State::NotAnswering, QStringLiteral("not answering"));
        return;
    }
    if (link != Link::Connected)
        return;

    if (now - lastMoveCheckNs >= kMoveCheckEveryNs) {
        lastMoveCheckNs = now;
        if (CheckMoved())
            return;
    }

    if (play == Play::Playing) {
        const std::uint32_t wanted = WantedRate();
        if (wanted != playingRate && queuedRate == 0) {
            // Taken by the DAC when the first point of the next data plays.
            AppendQueueRate(out, wanted);
            Send(kQueueRate);
            queuedRate = wanted;
            markNextPoint = true;
        }
        TopUp(now);
    } else if (play == Play::Starting) {
        TopUp(now);
    }
    if (pending.empty() && now - lastSentNs >= kPingAfterNs) {
        AppendPing(out);
        Send(kPing);
    }
    Flush();
}

bool EtherDreamSender::CheckMoved()
{
    if (!dacs || dacId.isEmpty())
        return false;
    for (const auto& d : dacs()) {
        if (d.id != dacId)
            continue;
        capacity = std::max(1, d.bufferCapacity);
        if (d.maxPointRate)
            maxRate = d.maxPointRate;
        if (target.kind != Target::Kind::Address &&
            !d.address.isEqual(QHostAddress(peerHost), QHostAddress::TolerantConversion)) {
            qCDebug(lcOutput).noquote() << "Ether Dream" << dacId << "moved to" << d.address.toString();
            backoffMs = 0;
            // The same DAC, found again: its stream follows it.
            Drop(DacStatus::State::NotAnswering, QStringLiteral("not answering"), false);
            backoffMs = kFirstBackoffMs;
            return true;
        }
    }
    return false;
}

void EtherDreamSender::TopUp(qint64 now)
{
    const std::uint32_t rate = queuedRate ? std::min(playingRate, queuedRate) : playingRate;
    wakeGaps.Note(now);
    const auto limits = Limits(rate);
    const int held = estimate.Likely(now);
    if (held > limits.floor || pending.size() >= MaxPending())
        return;
    // What the DAC may hold is bounded by the estimate that errs high.
    SendData(std::min(limits.ceiling - held, limits.most - estimate.Estimate(now)));
}

BufferLimits EtherDreamSender::Limits(std::uint32_t rate) const
{
    return BufferLimits::For(rate, capacity, roundTrip.VariationNs(), wakeGaps.WorstNs());
}

std::size_t EtherDreamSender::MaxPending() const
{
    // A top-up a tick for the round trip and its variation, twice over.
    const qint64 slowNs = roundTrip.SmoothedNs() + 4 * roundTrip.VariationNs();
    return std::clamp<std::size_t>(std::size_t(2 * slowNs / (kTickMs * kMs)) + 4, kMaxPending, 256);
}

void EtherDreamSender::NoteAnswer(const Pending& answered, qint64 now)
{
    // The greeting answers no command of ours.
    if (link != Link::Connected)
        return;
    roundTrip.Sample(now - answered.sentNs);
    const std::uint32_t rate = play == Play::Playing ? playingRate : WantedRate();
    const int targetUs = int(qint64(Limits(rate).ceiling) * 1'000'000 / std::max<std::uint32_t>(1, rate));
    if (std::abs(targetUs - loggedTargetUs) < kLogStepUs ||
        (loggedLinkNs >= 0 && now - loggedLinkNs < kLogEveryNs))
        return;
    loggedTargetUs = targetUs;
    loggedLinkNs = now;
    qCDebug(lcOutput).noquote() << QStringLiteral(
                                       "Ether Dream %1 round trip %2 ms (varies %3 ms), keeping %4 ms "
                                       "buffered")
                                       .arg(Name())
                                       .arg(double(roundTrip.SmoothedNs()) / 1e6, 0, 'f', 1)
                                       .arg(double(roundTrip.VariationNs()) / 1e6, 0, 'f', 1)
                                       .arg(double(targetUs) / 1000.0, 0, 'f', 1);
}

void EtherDreamSender::Close()
{
    if (link == Link::Closed)
        return;
    const bool talking = link == Link::Greeting || link == Link::Connected;
    link = Link::Closed;
    reconnect->stop();
    tick->stop();
    connectLimit->stop();
    if (socket) {
        if (talking) {
            // Dark first: the DAC stops and closes its shutter, then the link goes.
            out.clear();
            AppendStop(out);
            socket->write(out);
            out.clear();
            HandOverSocket();
        } else {
            socket->abort();
        }
    }
    play = Play::Stopped;
    pending.clear();
    in.clear();
    clearing = false;
    lostText.clear();
    Show(DacStatus::State::Closed, QStringLiteral("closed"));
}

void EtherDreamSender::HandOverSocket()
{
    // The socket closes on its own, whenever the sender goes: it waits for the
    // DAC's answer to the stop (so the stop has arrived), reading what comes so
    // that the close is an orderly one, then lets a graceful disconnect send
    // what is left. An abort would throw unsent bytes away; one comes only if
    // the DAC stays silent past the limit.
    QTcpSocket* closing = socket;
    socket = nullptr;
    closing->disconnect(this);
    closing->setParent(nullptr);
    const qsizetype answers =
        std::max<qsizetype>(1, qsizetype(pending.size() + 1) * qsizetype(kResponseSize) - in.size());
    auto heard = std::make_shared<qsizetype>(0);
    const auto finish = [closing] {
        if (closing->state() == QAbstractSocket::UnconnectedState)
            closing->deleteLater();
        else
            closing->disconnectFromHost();
    };
    QObject::connect(closing, &QAbstractSocket::disconnected, closing, &QObject::deleteLater);
    QObject::connect(closing, &QAbstractSocket::errorOccurred, closing, &QObject::deleteLater);
    QObject::connect(closing, &QIODevice::readyRead, closing, [closing, heard, answers, finish] {
        const bool had = *heard >= answers;
        *heard += closing->readAll().size();
        if (!had && *heard >= answers)
            finish();
    });
    QTimer::singleShot(kCloseLimitMs, closing, [closing] {
        closing->abort();
        closing->deleteLater();
    });
    // The thread ending first (the program quits) runs no more events: the
    // last bytes go out there and then, briefly waited for.
    QObject::connect(QThread::currentThread(), &QThread::finished, closing, [closing] {
        closing->flush();
        if (closing->bytesToWrite() > 0)
            closing->waitForBytesWritten(kCloseLimitMs / 5);
        closing->disconnectFromHost();
        delete closing;
    });
    closing->flush();
}
