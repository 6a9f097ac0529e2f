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

IdnSender::IdnSender(PointSource& source, const QHostAddress& address, quint16 port, const QString& name,
                     Options options, QObject* parent)
    : DacSender(parent), source(source), address(address), port(port), name(name),
      options(std::move(options)), setup(SetupFor(this->options)),
      leastLeadUs(std::clamp<int64_t>(this->options.leadUs, 2'000, kMaxLitLeadUs)),
      chunkUs(std::clamp<int64_t>(this->options.chunkUs, 200, kMaxLitLeadUs / 4)), leadUs(leastLeadUs),
      timer(this)
{
    timer.setTimerType(Qt::PreciseTimer);
    // Continuous: a chunk falls due once a chunk's time; whole milliseconds,
    // rounded down, so the lead never sinks by more than a chunk.
    timer.setInterval(this->options.mode == Options::Mode::Discrete
                          ? kFrameTickMs
                          : int(std::clamp<int64_t>(chunkUs / 1000, 1, 10)));
    intervalUs = int64_t(timer.interval()) * 1000;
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
    case DacStatus::State::LocalFailure:
        status.text = QStringLiteral("IDN: no network interface can reach %1").arg(AddressText());
        break;
    case DacStatus::State::Closed:
        status.text = QStringLiteral("IDN %1 closed").arg(Label());
        break;
    }
    status.outputLatchedOff = false;
    emit statusChanged(status);
}

void IdnSender::Report(DacStatus::State state, const QString& text, bool latchedOff)
{
    if (state == status.state && text == status.text && latchedOff == status.outputLatchedOff)
        return;
    status.state = state;
    status.text = text;
    status.outputLatchedOff = latchedOff;
    emit statusChanged(status);
}

void IdnSender::LatchOff(DacStatus::State state, const QString& text)
{
    // Every sample from here on goes out dark; the operator's next enable
    // is the only way back to light.
    enabled.store(false, std::memory_order_relaxed);
    qCWarning(lcOutput).noquote() << text;
    // Each time, even in words said before: the operator enabled output
    // again in between, and the window shows it off once more.
    status.state = state;
    status.text = text;
    status.outputLatchedOff = true;
    emit statusChanged(status);
}

void IdnSender::LocalFailure(const QString& text)
{
    if (status.state == DacStatus::State::LocalFailure)
        return;
    if (enabled.load(std::memory_order_relaxed)) {
        LatchOff(DacStatus::State::LocalFailure, text);
        return;
    }
    qCWarning(lcOutput).noquote() << text;
    Report(DacStatus::State::LocalFailure, text, false);
}

void IdnSender::Open()
{
    if (open)
        return;
    if (!options.write) {
        socket = new QUdpSocket(this);
        // A projector sits on the local network: no proxy, and no look-up of one.
        socket->setProxy(QNetworkProxy::NoProxy);
        const QHostAddress any = address.protocol() == QAbstractSocket::IPv6Protocol ? QHostAddress::AnyIPv6
                                                                                     : QHostAddress::AnyIPv4;
        socketBound = socket->bind(any, 0);
        connect(socket, &QUdpSocket::readyRead, this, &IdnSender::ReadSocket);
    } else {
        socketBound = true;
    }
    priority = options.priority ? *options.priority : CurrentThreadPriority();
    const int64_t now = Now();
    open = true;
    refused = false;
    heardOnce = false;
    lastBindTryUs = now;
    lastServiceUs = -1;
    lateness.fill(0);
    latenessSecond.fill(-1);
    loggedLeadUs = -1;
    lastLeadLogUs = now - kLeadLogEveryUs;
    dryRuns = 0;
    dryWorstUs = 0;
    lastDryLogUs = now - kLeadLogEveryUs;
    picture = {};
    pictureAt = 0;
    lastFrameLit = false;
    timelineStarted = false;
    configDue = true;
    ackOutstanding = false;
    lastAckRequestUs = now - kAckEveryUs;
    lastHeardUs = now;
    lastSendUs = now;
    writeFailed = false;
    status.text.clear();
    SetState(DacStatus::State::Starting);
    if (!socketBound)
        LocalFailure(QStringLiteral("IDN: cannot open a UDP socket: %1").arg(socket->errorString()));
    timer.start();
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
    if (timelineStarted && !refused) {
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
    lastSendUs = now;
    const std::span<const uint8_t> datagram(packet.data(), size);
    if (options.write) {
        options.write(datagram);
        return;
    }
    if (!socketBound)
        return;
    const qint64 written =
        socket->writeDatagram(reinterpret_cast<const char*>(datagram.data()), qint64(size), address, port);
    if (written >= 0) {
        // The way out is back: the receiver's answers tell the rest.
        if (writeFailed && status.state == DacStatus::State::LocalFailure) {
            lastHeardUs = now;
            SetState(heardOnce ? DacStatus::State::NotAnswering : DacStatus::State::Starting);
        }
        writeFailed = false;
        return;
    }
    // A UDP datagram that cannot leave fails here for a reason of this
    // computer (no route, no interface up); one status says so while it lasts.
    writeFailed = true;
    if (socket->error() == QAbstractSocket::NetworkError)
        LocalFailure(QStringLiteral("IDN: no network interface can reach %1").arg(AddressText()));
    else
        LocalFailure(QStringLiteral("IDN: cannot send to %1: %2").arg(AddressText(), socket->errorString()));
}

void IdnSender::RestartTimeline(int64_t start)
{
    timelineStarted = true;
    timelineStartUs = start;
    timelineSamples = 0;
    // At least 200 µs a chunk, as receivers demand, and at most one datagram.
    const int64_t wanted = (int64_t(rate) * chunkUs + 500'000) / 1'000'000;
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
    MeasureWakeUp(now);
    if (!socketBound && now - lastBindTryUs >= kAckEveryUs) {
        lastBindTryUs = now;
        socketBound =
            socket->bind(address.protocol() == QAbstractSocket::IPv6Protocol ? QHostAddress::AnyIPv6
                                                                             : QHostAddress::AnyIPv4,
                         0);
        if (socketBound)
            SetState(DacStatus::State::Starting);
    }
    if (now - lastHeardUs > kSilenceUs && status.state != DacStatus::State::NotAnswering &&
        status.state != DacStatus::State::LocalFailure && !status.outputLatchedOff) {
        qCWarning(lcOutput).noquote() << "IDN:" << AddressText() << "does not acknowledge";
        // Lit and no longer heard: whatever became of the link, the light
        // does not come back by itself when it returns.
        if (enabled.load(std::memory_order_relaxed))
            LatchOff(DacStatus::State::NotAnswering,
                     heardOnce ? QStringLiteral("IDN %1 lost while streaming: output off").arg(Label())
                               : QStringLiteral("IDN %1 not answering: output off").arg(Label()));
        else
            SetState(DacStatus::State::NotAnswering);
    }
    if (refused && enabled.load(std::memory_order_relaxed))
        LatchOff(DacStatus::State::Fault,
                 QStringLiteral("IDN %1 refused the session: output off").arg(Label()));
    // A receiver held by another client ignores our samples; the keep-alive
    // asks now and then whether it is free.
    if (!refused) {
        const int pointRate = source.PointRate();
        if (pointRate > 0) {
            if (!timelineStarted || pointRate != rate) {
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
    if (now - lastSendUs >= kKeepAliveUs)
        Emit(idn::WriteVoidMessage(packet, setup, NextHead(now, uint32_t(now), Extras::AckOnly)), now);
}

void IdnSender::StreamWave(int64_t now)
{
    // Fallen behind real time (a stall of this thread): what was due is gone
    // dark on the receiver already, so the stream starts again from now.
    if (Cursor() < now) {
        ++dryRuns;
        dryWorstUs = std::max(dryWorstUs, now - Cursor());
        RestartTimeline(now);
    }
    if (dryRuns > 0 && now - lastDryLogUs >= kLeadLogEveryUs) {
        qCWarning(lcOutput).noquote()
            << QStringLiteral("IDN: the stream ran dry %1 times, up to %2 ms, since the "
                              "last line: the thread woke too late")
                   .arg(dryRuns)
                   .arg(double(dryWorstUs) / 1000.0, 0, 'f', 1);
        dryRuns = 0;
        dryWorstUs = 0;
        lastDryLogUs = now;
    }
    ChooseLead(now);
    const bool dark = !enabled.load(std::memory_order_relaxed);
    int64_t horizon = now + leadUs;
    while (timelineStartUs + idn::SamplesToUs(timelineSamples + int64_t(chunkSamples), rate) <= horizon) {
        // Kept off the processor in the middle of these chunks: the rest
        // would arrive after their time, and a receiver that plays a late
        // chunk on arrival plays all after it that much later, lit longer
        // than the lead after output goes off. A fresh start from now instead.
        // (A millisecond late is within what receivers absorb.)
        const int64_t at = Now();
        if (Cursor() + 1'000 < at) {
            ++dryRuns;
            dryWorstUs = std::max(dryWorstUs, at - Cursor());
            RestartTimeline(at);
            horizon = at + leadUs;
        }
        SendWaveChunk(now, chunkSamples, dark);
    }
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
    const bool dark = !enabled.load(std::memory_order_relaxed);
    if (dark && lastFrameLit)
        CutLitFrame(now);
    // Behind (this thread woke late): start again from now rather than send
    // frames faster than they play, which a receiver that finishes each
    // frame would queue, lit, beyond the bounds.
    if (Cursor() + kFrameTickMs * 1000 < now)
        RestartTimeline(now);
    if (Cursor() > now)
        return;
    if (pictureAt + 1 >= picture.size()) {
        picture = source.NextPicture();
        pictureAt = 0;
    }
    // Frames of at most kMaxFrameUs: the next starts on the sample where this
    // one ends, which it only uses to place the beam.
    const auto steps = std::size_t(std::max<int64_t>(1, kMaxFrameUs * rate / 1'000'000));
    std::span<const DacPoint> frame = picture.subspan(pictureAt);
    if (frame.size() > steps + 1)
        frame = frame.first(steps + 1);
    pictureAt = picture.size() < 2 ? picture.size() : pictureAt + frame.size() - 1;
    SendFrame(now, frame, dark);
}

void IdnSender::CutLitFrame(int64_t now)
{
    // A receiver that takes a new frame at once goes dark now; one that
    // finishes the frame in play does so within kMaxFrameUs. The cut is
    // dark where the beam is and lasts what remains of the lit one, so the
    // frames after it keep their times.
    lastFrameLit = false;
    const int64_t remaining = Cursor() - now;
    if (remaining <= 0)
        return;
    const DacPoint darkPoint{lastPoint.x, lastPoint.y, 0, 0, 0};
    const std::array<DacPoint, 2> cut = {darkPoint, darkPoint};
    const auto duration = uint32_t(std::clamp<int64_t>(remaining, 1, idn::kMaxDurationUs));
    const idn::MessageHead head = NextHead(now, uint32_t(now), Extras::ConfigAndAck);
    idn::FrameFragments fragments(setup, cut, duration, idn::kChunkOnce, head.withConfig, true);
    Emit(fragments.WriteNext(packet, head), now);
}

void IdnSender::SendFrame(int64_t now, std::span<const DacPoint> picture, bool dark)
{
    // A frame's first sample only places the beam, so it takes two at least.
    std::array<DacPoint, 2> pair;
    if (picture.size() < 2) {
        pair.fill(picture.empty() ? DacPoint{lastPoint.x, lastPoint.y, 0, 0, 0} : picture.front());
        dark = dark || picture.empty();
        picture = pair;
    }
    const int64_t steps = int64_t(picture.size()) - 1;
    const int64_t start = idn::SamplesToUs(timelineSamples, rate);
    const int64_t end = idn::SamplesToUs(timelineSamples + steps, rate);
    const uint32_t duration = uint32_t(std::clamp<int64_t>(end - start, 1, idn::kMaxDurationUs));
    const idn::MessageHead head = NextHead(now, uint32_t(timelineStartUs + start), Extras::ConfigAndAck);
    idn::FrameFragments fragments(setup, picture, duration, idn::kChunkOnce, head.withConfig, dark);
    Emit(fragments.WriteNext(packet, head), now);
    while (!fragments.Done())
        Emit(fragments.WriteNext(packet, NextHead(now, 0, Extras::None)), now);
    lastPoint = picture.back();
    lastFrameLit = !dark;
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
    if (!open || fromPort != port || !from.isEqual(address, QHostAddress::TolerantConversion))
        return;
    const auto ack = idn::ParseAcknowledge(datagram);
    if (!ack || !ackOutstanding || ack->sequence != ackSequence)
        return;
    ackOutstanding = false;
    lastHeardUs = Now();
    heardOnce = true;
    // A message it could not take (invalid payload: a receiver says so of a
    // chunk after a gap) or a session it had lost: the session itself
    // stands, so the stream goes on, routed afresh.
    if (ack->result == int8_t(idn::AckResult::InvalidPayload) ||
        ack->result == int8_t(idn::AckResult::NotConnected)) {
        configDue = true;
        if (!refused && status.state != DacStatus::State::Streaming &&
            status.state != DacStatus::State::LocalFailure && !status.outputLatchedOff)
            SetState(DacStatus::State::Streaming);
        return;
    }
    if (ack->result >= 0) {
        // A receiver that took us for a new client (it restarted, or was
        // busy) needs the routing again.
        if (ack->inputEventFlags & 0x0001 || status.state != DacStatus::State::Streaming)
            configDue = true;
        // Samples stopped while it refused us: they start again from now.
        if (refused)
            timelineStarted = false;
        refused = false;
        if (status.state != DacStatus::State::LocalFailure)
            SetState(DacStatus::State::Streaming);
        return;
    }
    if (!refused)
        qCInfo(lcOutput).noquote() << "IDN:" << AddressText() << "refuses the stream, result" << Qt::hex
                                   << uint8_t(ack->result);
    refused = true;
    // Occupied, excluded or in error: nothing it plays is ours any more.
    if (enabled.load(std::memory_order_relaxed))
        LatchOff(DacStatus::State::Fault,
                 QStringLiteral("IDN %1 refused the session: output off").arg(Label()));
    else if (!status.outputLatchedOff)
        SetState(DacStatus::State::Busy);
}

void IdnSender::MeasureWakeUp(int64_t now)
{
    // How much later than its interval the timer fired, kept per second.
    if (lastServiceUs >= 0) {
        const int64_t late = std::max<int64_t>(0, now - lastServiceUs - intervalUs);
        const int64_t second = now / kLatenessWindowUs;
        const auto slot = std::size_t(second % kLatenessWindows);
        if (latenessSecond[slot] != second) {
            latenessSecond[slot] = second;
            lateness[slot] = 0;
        }
        lateness[slot] = std::max(lateness[slot], late);
    }
    lastServiceUs = now;
}

int64_t IdnSender::LatenessUs() const
{
    const int64_t second = lastServiceUs / kLatenessWindowUs;
    int64_t worst = 0;
    for (std::size_t i = 0; i < lateness.size(); ++i)
        if (latenessSecond[i] >= 0 && second - latenessSecond[i] < kLatenessWindows)
            worst = std::max(worst, lateness[i]);
    return worst;
}

void IdnSender::ChooseLead(int64_t now)
{
    // The stream must reach past the next wake-up: a chunk, the interval,
    // how late the thread may wake, and the network's and receiver's
    // jitter. Until lateness shows, the priority says what to expect: a
    // real-time thread wakes on time on the busiest machine, an ordinary
    // one waits its turn behind busy processes.
    constexpr int64_t kJitterUs = 2'000;
    const int64_t expected = priority == ThreadPriority::RealTime ? 500
                             : priority == ThreadPriority::Raised ? 2'000
                                                                  : 4'000;
    const int64_t late = LatenessUs();
    const int64_t wanted = chunkUs + intervalUs + std::max(expected, late) + kJitterUs;
    leadUs = std::clamp(wanted, leastLeadUs, kMaxLitLeadUs);
    if (leadUs == loggedLeadUs || now - lastLeadLogUs < kLeadLogEveryUs)
        return;
    loggedLeadUs = leadUs;
    lastLeadLogUs = now;
    const char* grant = priority == ThreadPriority::RealTime ? "real-time priority"
                        : priority == ThreadPriority::Raised ? "raised priority"
                                                             : "normal priority";
    qCInfo(lcOutput).noquote() << QStringLiteral("IDN lead %1 ms: %2, timer up to %3 ms late%4")
                                      .arg(double(leadUs) / 1000.0, 0, 'f', 1)
                                      .arg(QLatin1String(grant))
                                      .arg(double(late) / 1000.0, 0, 'f', 1)
                                      .arg(wanted > kMaxLitLeadUs
                                               ? QStringLiteral(" (more would delay the switch-off)")
                                               : QString());
}
