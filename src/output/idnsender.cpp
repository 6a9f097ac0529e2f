/*
 * Turns the points of a PointSource into IDN datagrams, paced by the clock and not by replies.
 * Open starts a repeating timer that runs Service, which settles the point rate and the timeline
 * and then hands over to StreamWave or StreamFrames. Both build each message in the one packet
 * buffer under a head from NextHead, and Emit must send it before the next is built over it.
 * Timestamps come from the timeline's start plus the samples counted since, so a late tick does
 * not shift them. Replies arrive through ReadSocket and TakeDatagram, whose verdict decides
 * whether Service goes on sending samples.
 */
#include "idnsender.h"

#include "outputlog.h"

#include <QDebug>
#include <QNetworkProxy>
#include <QUdpSocket>

#include <algorithm>
#include <chrono>

namespace {

idn::ChannelSetup SetupFor(const IdnSenderOptions& options)
{
    return {0, options.serviceId,
            options.mode == IdnSenderOptions::Mode::Discrete ? idn::ServiceMode::Discrete
                                                             : idn::ServiceMode::Continuous};
}

int64_t SteadyMicroseconds()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

// The parameter is moved from, so the later initialisers read this->options; setup and leadUs must
// stay declared after options in the class. The lead is held between 2 and 50 ms, and a chunk to
// half of it at most. With a 15,000 µs lead and 5,500 µs chunks the timer runs every 5 ms.
IdnSender::IdnSender(PointSource& source, const QHostAddress& address, quint16 port, const QString& name,
                     Options options, QObject* parent)
    : DacSender(parent), source(source), address(address), port(port), name(name),
      options(std::move(options)), setup(SetupFor(this->options)),
      leadUs(std::clamp<int64_t>(this->options.leadUs, 2'000, kMaxLeadUs)), timer(this)
{
    timer.setTimerType(Qt::PreciseTimer);
    // Continuous: a chunk falls due once a chunk's time; whole milliseconds,
    // rounded down, so the lead never sinks by more than a chunk.
    timer.setInterval(this->options.mode == Options::Mode::Discrete
                          ? kFrameTickMs
                          : int(std::clamp<int64_t>(
                                std::clamp<int64_t>(this->options.chunkUs, 200, leadUs / 2) / 1000, 1, 10)));
    connect(&timer, &QTimer::timeout, this, &IdnSender::Service);
    status.text = QStringLiteral("IDN %1 connecting").arg(Label());
}

IdnSender::~IdnSender()
{
    if (open)
        Close();
}

int64_t IdnSender::Now() const
{
    return options.clockUs ? options.clockUs() : SteadyMicroseconds();
}

QString IdnSender::AddressText() const
{
    const QString host = address.toString();
    if (port == idn::kDefaultPort)
        return host;
    if (address.protocol() == QAbstractSocket::IPv6Protocol)
        return QStringLiteral("[%1]:%2").arg(host).arg(port);
    return QStringLiteral("%1:%2").arg(host).arg(port);
}

QString IdnSender::Label() const
{
    return name.isEmpty() ? AddressText() : name;
}

void IdnSender::SetState(DacStatus::State state)
{
    // Only a change is announced. Open clears the text to get past this test, so a new session is
    // reported even if the state already reads Starting.
    if (state == status.state && !status.text.isEmpty())
        return;
    status.state = state;
    switch (state) {
    case DacStatus::State::Starting:
        status.text = QStringLiteral("IDN %1 connecting").arg(Label());
        break;
    case DacStatus::State::Streaming:
        status.text = QStringLiteral("IDN %1 Streaming").arg(Label());
        break;
    case DacStatus::State::NotAnswering:
        status.text = QStringLiteral("IDN %1 not answering").arg(AddressText());
        break;
    case DacStatus::State::Busy:
        status.text = QStringLiteral("IDN %1 busy").arg(Label());
        break;
    case DacStatus::State::Fault:
        status.text = QStringLiteral("IDN %1 fault").arg(Label());
        break;
    case DacStatus::State::Closed:
        status.text = QStringLiteral("IDN %1 closed").arg(Label());
        break;
    }
    emit statusChanged(status);
}

void IdnSender::Open()
{
    if (open)
        return;
    // With options.write set there is no socket at all: Emit hands over the bytes, and replies can
    // come in only by a direct call of TakeDatagram.
    if (!options.write) {
        socket = new QUdpSocket(this);
        // A projector sits on the local network: no proxy, and no look-up of one.
        socket->setProxy(QNetworkProxy::NoProxy);
        const QHostAddress any = address.protocol() == QAbstractSocket::IPv6Protocol ? QHostAddress::AnyIPv6
                                                                                     : QHostAddress::AnyIPv4;
        if (!socket->bind(any, 0))
            qCWarning(lcOutput).noquote() << "IDN: no socket for" << AddressText() << socket->errorString();
        connect(socket, &QUdpSocket::readyRead, this, &IdnSender::ReadSocket);
    }
    const int64_t now = Now();
    open = true;
    timelineStarted = false;
    configDue = true;
    ackOutstanding = false;
    // Dating the last request a full interval back makes the first message ask for an acknowledge
    // at once. Counting lastHeardUs from now gives the receiver the whole kSilenceUs to reply.
    lastAckRequestUs = now - kAckEveryUs;
    lastHeardUs = now;
    lastSendUs = now;
    writeFailed = false;
    status.text.clear();
    SetState(DacStatus::State::Starting);
    timer.start();
    // The first samples go out now instead of one timer interval later.
    Service();
}

void IdnSender::SetOutputEnabled(bool on)
{
    // Relaxed order is enough, as the flag guards no other data. It takes effect with the next
    // chunk or frame built; what was already sent still plays, up to leadUs of it in continuous
    // mode.
    enabled.store(on, std::memory_order_relaxed);
}

void IdnSender::Close()
{
    if (!open)
        return;
    const int64_t now = Now();
    // The receiver holds what was streamed ahead; end it on a dark sample
    // where the beam already is, in case the close itself goes astray.
    if (timelineStarted && status.state != DacStatus::State::Busy) {
        // Colour zero at the last position sent: the mirrors have nowhere to jump.
        const DacPoint darkPoint{lastPoint.x, lastPoint.y, 0, 0, 0};
        if (options.mode == Options::Mode::Continuous) {
            std::fill_n(points.begin(), chunkSamples, darkPoint);
            const int64_t start = idn::SamplesToUs(timelineSamples, rate);
            const int64_t end = idn::SamplesToUs(timelineSamples + int64_t(chunkSamples), rate);
            const idn::MessageHead head = NextHead(now, uint32_t(timelineStartUs + start), Extras::None);
            Emit(idn::WriteSampleMessage(packet, setup, head, idn::ChunkType::WaveSamples,
                                         uint32_t(end - start), 0, {points.data(), chunkSamples}, true),
                 now);
            timelineSamples += int64_t(chunkSamples);
        } else {
            const std::array<DacPoint, 2> frame = {darkPoint, darkPoint};
            SendFrame(now, frame, true);
        }
    }
    // The cursor now stands behind the dark samples, so the close is stamped after everything
    // streamed and cuts none of it short.
    const uint32_t end = uint32_t(timelineStarted ? Cursor() : now);
    Emit(idn::WriteChannelClose(packet, setup, NextHead(now, end, Extras::None)), now);
    Emit(idn::WriteSessionClose(packet, options.clientGroup, sequence++), now);

    timer.stop();
    delete socket;
    socket = nullptr;
    open = false;
    SetState(DacStatus::State::Closed);
}

// Each call uses up a sequence number and may clear configDue or start an acknowledge request, so
// call it once per message, in sending order. Timestamps are the low 32 bits of the microsecond
// clock and wrap after about 71.6 minutes.
idn::MessageHead IdnSender::NextHead(int64_t now, uint32_t timestamp, Extras extras)
{
    idn::MessageHead head;
    head.clientGroup = options.clientGroup;
    head.sequence = sequence++;
    head.timestamp = timestamp;
    if (extras == Extras::ConfigAndAck && (configDue || now - lastConfigUs >= kConfigEveryUs)) {
        head.withConfig = true;
        configDue = false;
        lastConfigUs = now;
    }
    // A new request replaces the one before, answered or not; a reply that takes longer than
    // kAckEveryUs therefore no longer matches ackSequence.
    if (extras != Extras::None && now - lastAckRequestUs >= kAckEveryUs) {
        head.command = idn::Command::MessageAckRequest;
        ackSequence = head.sequence;
        ackOutstanding = true;
        lastAckRequestUs = now;
    }
    return head;
}

void IdnSender::Emit(std::size_t size, int64_t now)
{
    if (size == 0) {
        qCWarning(lcOutput, "IDN: a datagram did not fit its buffer");
        return;
    }
    // Set before the write and whatever its outcome, so a failing network is not met with extra
    // keep-alives.
    lastSendUs = now;
    const std::span<const uint8_t> datagram(packet.data(), size);
    if (options.write) {
        options.write(datagram);
        return;
    }
    const qint64 written =
        socket->writeDatagram(reinterpret_cast<const char*>(datagram.data()), qint64(size), address, port);
    // A cable pulled fails every write; one line says so, the status the rest.
    if (written < 0 && !writeFailed)
        qCWarning(lcOutput).noquote() << "IDN: cannot send to" << AddressText() << socket->errorString();
    // A write that succeeds clears the flag, so the next outage is logged again.
    writeFailed = written < 0;
}

// Needs rate to be set and positive, since the chunk size is worked out from it. At 30,000 points
// a second and 4,000 µs a chunk holds 120 samples.
void IdnSender::RestartTimeline(int64_t start)
{
    timelineStarted = true;
    timelineStartUs = start;
    timelineSamples = 0;
    const int64_t chunkUs = std::clamp<int64_t>(options.chunkUs, 200, leadUs / 2);
    // At least 200 µs a chunk, as receivers demand, and at most one datagram.
    const int64_t wanted = (int64_t(rate) * chunkUs + 500'000) / 1'000'000;
    // Rounded up, so that the chunk never falls short of 200 µs: 12,000 points a second give 2.4
    // samples, hence 3.
    const int64_t least = (int64_t(rate) * 200 + 999'999) / 1'000'000;
    chunkSamples = std::size_t(std::clamp<int64_t>(std::max(wanted, least), 1, idn::kMaxSamplesWithConfig));
}

int64_t IdnSender::Cursor() const
{
    return timelineStartUs + idn::SamplesToUs(timelineSamples, rate);
}

void IdnSender::Service()
{
    if (!open)
        return;
    const int64_t now = Now();
    // Streaming goes on in this state, and with it the requests, so a single good acknowledge
    // brings the session back. A Busy receiver that falls silent lands here too, and samples are
    // then sent to it again.
    if (now - lastHeardUs > kSilenceUs && status.state != DacStatus::State::NotAnswering) {
        qCWarning(lcOutput).noquote() << "IDN:" << AddressText() << "does not acknowledge";
        SetState(DacStatus::State::NotAnswering);
    }
    // A receiver held by another client ignores our samples; the keep-alive
    // asks now and then whether it is free.
    if (status.state != DacStatus::State::Busy) {
        const int pointRate = source.PointRate();
        if (pointRate > 0) {
            if (!timelineStarted || pointRate != rate) {
                // Take the cursor before rate changes, because it converts the sample count with
                // the current rate: 3,000 samples are 100 ms at 30,000 a second but would read as
                // 50 ms at 60,000. Starting no earlier than the cursor keeps the new timeline from
                // overlapping samples already sent.
                const int64_t start = timelineStarted ? std::max(now, Cursor()) : now;
                rate = pointRate;
                RestartTimeline(start);
            }
            if (options.mode == Options::Mode::Continuous)
                StreamWave(now);
            else
                StreamFrames(now);
        }
    }
    // Asks for an acknowledge but never carries the configuration, so a pending configDue waits
    // for the next sample message.
    if (now - lastSendUs >= kKeepAliveUs)
        Emit(idn::WriteVoidMessage(packet, setup, NextHead(now, uint32_t(now), Extras::AckOnly)), now);
}

void IdnSender::StreamWave(int64_t now)
{
    // Fallen behind real time (a stall of this thread): what was due is gone
    // dark on the receiver already, so the stream starts again from now.
    if (Cursor() < now)
        RestartTimeline(now);
    const bool dark = !enabled.load(std::memory_order_relaxed);
    const int64_t horizon = now + leadUs;
    // A chunk goes out only if it ends within the lead. With a 15 ms lead and 4 ms chunks the
    // first call sends three, ending at 4, 8 and 12 ms; a call 4 ms later sends one more.
    while (timelineStartUs + idn::SamplesToUs(timelineSamples + int64_t(chunkSamples), rate) <= horizon)
        SendWaveChunk(now, chunkSamples, dark);
}

void IdnSender::SendWaveChunk(int64_t now, std::size_t samples, bool dark)
{
    const std::span<DacPoint> chunk(points.data(), samples);
    // The source is drawn on even while dark, so its picture and lastPoint keep moving with the
    // timeline.
    source.Fill(chunk);
    lastPoint = chunk.back();
    // Durations are differences of the exact sample times, so each chunk
    // starts where the one before ended and the remainder carries over.
    const int64_t start = idn::SamplesToUs(timelineSamples, rate);
    const int64_t end = idn::SamplesToUs(timelineSamples + int64_t(samples), rate);
    const idn::MessageHead head = NextHead(now, uint32_t(timelineStartUs + start), Extras::ConfigAndAck);
    Emit(idn::WriteSampleMessage(packet, setup, head, idn::ChunkType::WaveSamples, uint32_t(end - start), 0,
                                 chunk, dark),
         now);
    timelineSamples += int64_t(samples);
}

void IdnSender::StreamFrames(int64_t now)
{
    // More than a long frame behind: start again from now rather than send
    // a burst of frames that would each be replaced at once.
    if (Cursor() + kMaxLeadUs < now)
        RestartTimeline(now);
    // At most one frame a call, stamped with the time it was due. A frame due at 100,000 µs but
    // sent at 101,500 keeps the former, so tick delays do not add up.
    if (Cursor() > now)
        return;
    SendFrame(now, source.NextPicture(), !enabled.load(std::memory_order_relaxed));
}

void IdnSender::SendFrame(int64_t now, std::span<const DacPoint> picture, bool dark)
{
    // A frame's first sample only places the beam, so it takes two at least.
    std::array<DacPoint, 2> pair;
    // An empty picture becomes two dark points where the beam rests; a single point is doubled and
    // keeps its colour. The array is declared outside this block because picture refers to it
    // until the end.
    if (picture.size() < 2) {
        pair.fill(picture.empty() ? DacPoint{lastPoint.x, lastPoint.y, 0, 0, 0} : picture.front());
        dark = dark || picture.empty();
        picture = pair;
    }
    // Time passes between points, so 600 points take 599 steps.
    const int64_t steps = int64_t(picture.size()) - 1;
    const int64_t start = idn::SamplesToUs(timelineSamples, rate);
    const int64_t end = idn::SamplesToUs(timelineSamples + steps, rate);
    const uint32_t duration = uint32_t(std::clamp<int64_t>(end - start, 1, idn::kMaxDurationUs));
    const idn::MessageHead head = NextHead(now, uint32_t(timelineStartUs + start), Extras::ConfigAndAck);
    idn::FrameFragments fragments(setup, picture, duration, idn::kChunkOnce, head.withConfig, dark);
    Emit(fragments.WriteNext(packet, head), now);
    // Only the first fragment can carry the configuration and the acknowledge request; the rest
    // take just a sequence number.
    while (!fragments.Done())
        Emit(fragments.WriteNext(packet, NextHead(now, 0, Extras::None)), now);
    lastPoint = picture.back();
    timelineSamples += steps;
}

void IdnSender::ReadSocket()
{
    while (socket && socket->hasPendingDatagrams()) {
        QHostAddress from;
        quint16 fromPort = 0;
        const qint64 n = socket->readDatagram(reinterpret_cast<char*>(incoming.data()),
                                              qint64(incoming.size()), &from, &fromPort);
        if (n < 0)
            break;
        TakeDatagram({incoming.data(), std::size_t(n)}, from, fromPort);
    }
}

void IdnSender::TakeDatagram(std::span<const uint8_t> datagram, const QHostAddress& from, quint16 fromPort)
{
    // The tolerant comparison lets an IPv4 address match its IPv6-mapped form.
    if (!open || fromPort != port || !from.isEqual(address, QHostAddress::TolerantConversion))
        return;
    const auto ack = idn::ParseAcknowledge(datagram);
    if (!ack || !ackOutstanding || ack->sequence != ackSequence)
        return;
    ackOutstanding = false;
    // A refusal counts as being heard too, which keeps a receiver that answers no in Busy instead
    // of NotAnswering.
    lastHeardUs = Now();
    if (ack->result >= 0) {
        // A receiver that took us for a new client (it restarted, or was
        // busy) needs the routing again.
        if (ack->inputEventFlags & 0x0001 || status.state != DacStatus::State::Streaming)
            configDue = true;
        SetState(DacStatus::State::Streaming);
        return;
    }
    // Logged on entering Busy only, not for each further refusal. The cast shows a negative result
    // as one byte: -1 prints as ff.
    if (status.state != DacStatus::State::Busy)
        qCInfo(lcOutput).noquote() << "IDN:" << AddressText() << "refuses the stream, result" << Qt::hex
                                   << uint8_t(ack->result);
    SetState(DacStatus::State::Busy);
}
