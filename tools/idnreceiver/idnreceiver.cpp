/*
 * Puts a simulated IDN unit on a UDP socket: it takes datagrams, has the core decode them and
 * answers the way options.answers says. ReadPending drains the socket, feeds each datagram to the
 * core with its arrival time and gives the FeedResult to Reply, which picks the answer. Decoded
 * chunks come back through the consumer set in the constructor, during the Feed call and so before
 * the reply goes out. A timer drives the core between datagrams, and CheckSession turns changes in
 * its stats into signals. Start must succeed before anything is received.
 */
#include "idnreceiver.h"

#include <QNetworkDatagram>
#include <QNetworkProxy>
#include <QVariant>

#include <algorithm>
#include <chrono>
#include <cstddef>

using namespace Idn;

namespace {

// The four bytes that open each well-formed reply, with the sequence number high byte first:
// 0x1234 becomes 0x12, 0x34. Only the low four flag bits, the client group, are kept.
QByteArray Header(uint8_t command, uint8_t flags, uint16_t sequence)
{
    QByteArray header(4, '\0');
    header[0] = char(command);
    header[1] = char(flags & 0x0F);
    header[2] = char(sequence >> 8);
    header[3] = char(sequence & 0xFF);
    return header;
}

// A name field: zero-padded, cut to its width, not terminated.
QByteArray Padded(const QByteArray& text, int width)
{
    // left() returns shorter text whole, so the count of zeros below is never negative: "abc" in a
    // width of 5 gets two.
    QByteArray field = text.left(width);
    field.append(width - field.size(), '\0');
    return field;
}

} // namespace

IdnReceiver::IdnReceiver(QObject* parent) : IdnReceiver(Options{}, parent) {}

IdnReceiver::IdnReceiver(const Options& opts, QObject* parent)
    : QObject(parent), options(opts), core(opts.core)
{
    // The core calls this synchronously from Feed, so samples are stored and the signal is emitted
    // before ReadPending goes on to reply.
    core.SetConsumer([this](const Chunk& chunk) {
        if (options.keepSamples > 0) {
            // The test comes before the subtraction because the sizes are unsigned. With a limit
            // of 100, 90 samples kept and 30 arriving, 20 of the oldest are dropped; min keeps the
            // erase within what is held.
            if (kept.size() + chunk.samples.size() > options.keepSamples) {
                const size_t drop =
                    std::min(kept.size(), kept.size() + chunk.samples.size() - options.keepSamples);
                kept.erase(kept.begin(), kept.begin() + std::ptrdiff_t(drop));
            }
            kept.insert(kept.end(), chunk.samples.begin(), chunk.samples.end());
        }
        emit chunkReceived(chunk);
    });
    connect(&socket, &QUdpSocket::readyRead, this, &IdnReceiver::ReadPending);
    // Sessions time out without any datagram arriving.
    tick.setInterval(50);
    // CheckSession follows the tick so that a session which has just timed out is signalled at
    // once, without waiting for the next datagram.
    connect(&tick, &QTimer::timeout, this, [this] {
        core.Tick(NowUs());
        CheckSession();
    });
}

IdnReceiver::~IdnReceiver() = default;

// A steady clock, because the core subtracts these times from each other: a change of the wall
// clock would end sessions or make chunks late.
int64_t IdnReceiver::NowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Stops first, so it can be called again on a running receiver, for instance after a failure. The
// error pointer may be null.
bool IdnReceiver::Start(QString* error)
{
    Stop();
    // A laser link is local: never a proxy, and no look-up of one.
    socket.setProxy(QNetworkProxy::NoProxy);
    if (!socket.bind(options.host, options.port)) {
        if (error != nullptr)
            *error = QStringLiteral("cannot receive IDN on %1:%2: %3")
                         .arg(options.host.toString())
                         .arg(options.port)
                         .arg(socket.errorString());
        return false;
    }
    // A burst of a whole frame's datagrams must not overflow the default buffer.
    socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, QVariant(4 << 20));
    tick.start();
    return true;
}

// Stops input and ticking only. Stats and kept samples stay readable afterwards.
void IdnReceiver::Stop()
{
    tick.stop();
    socket.close();
}

// Clears the core's counters and the refusals; the kept samples and the counts of answered
// requests stay.
void IdnReceiver::ResetStats()
{
    core.ResetStats();
    refused = 0;
}

// The swap hands the buffer over without copying and leaves kept empty.
std::vector<Sample> IdnReceiver::TakeSamples()
{
    std::vector<Sample> taken;
    taken.swap(kept);
    return taken;
}

void IdnReceiver::CheckSession()
{
    const Stats& stats = core.GetStats();
    // The number of sessions is compared too, because a second session opening beside the first
    // leaves the state at Open.
    if (stats.state != lastState || stats.activeSessions != lastActive) {
        // Remembered before the signal goes out, so a slot that leads back here does not get the
        // same change twice.
        lastState = stats.state;
        lastActive = stats.activeSessions;
        emit sessionChanged(stats.state);
    }
}

void IdnReceiver::ReadPending()
{
    // Reads until the socket is empty, because readyRead is not repeated for datagrams left
    // waiting.
    while (socket.hasPendingDatagrams()) {
        const QNetworkDatagram datagram = socket.receiveDatagram();
        if (!datagram.isValid())
            break;
        const QByteArray data = datagram.data();
        const QHostAddress from = datagram.senderAddress();
        const auto port = quint16(datagram.senderPort());
        FeedResult result;
        // The size test comes first, so an empty datagram is never indexed.
        const bool realtime =
            data.size() >= 1 && uint8_t(data[0]) >= CmdRealtime && uint8_t(data[0]) <= CmdAbort;
        if (options.answers == Answers::Occupied && realtime) {
            // A unit held by another client takes nothing from this one.
            ++refused;
            // The core never sees this packet, so the two fields Reply needs to send the refusing
            // acknowledge are filled in here.
            result.realtime = true;
            result.wantsAck = uint8_t(data[0]) == CmdRealtimeAck || uint8_t(data[0]) == CmdCloseAck;
        } else {
            result = core.Feed(reinterpret_cast<const uint8_t*>(data.constData()), size_t(data.size()), from,
                               port, NowUs());
        }
        Reply(data, result, from, port);
    }
    CheckSession();
}

QByteArray IdnReceiver::ScanResponse(uint8_t flags, uint16_t sequence) const
{
    QByteArray reply = Header(CmdScanResponse, flags, sequence);
    uint8_t status = 0x01; // realtime streaming offered
    if (options.answers == Answers::Occupied)
        status |= 0x10;
    // The struct size covers itself and all that follows: five single bytes, 15 of ID and 20 of
    // name are 40. A change of the fields must change it too.
    reply.append(char(40));
    reply.append(char(0x10)); // protocol 1.0
    reply.append(char(status));
    reply.append('\0');
    const QByteArray id = options.unitId.left(15);
    reply.append(char(id.size()));
    reply.append(Padded(id, 15));
    reply.append(Padded(options.unitName, 20));
    return reply;
}

// One entry of 24 bytes, four single bytes and a 20-byte name, follows a four-byte struct header.
// With the packet header the reply has 32 bytes.
QByteArray IdnReceiver::ServiceMapResponse(uint8_t flags, uint16_t sequence) const
{
    QByteArray reply = Header(CmdServiceMapResponse, flags, sequence);
    reply.append(char(4));    // struct size
    reply.append(char(24));   // entry size
    reply.append('\0');       // relays
    reply.append(char(1));    // services
    reply.append(char(1));    // service ID
    reply.append(char(0x80)); // laser projector
    reply.append(char(0x01)); // the default service of its type
    reply.append('\0');       // relay 0: the unit itself
    reply.append(Padded(options.serviceName, 20));
    return reply;
}

void IdnReceiver::Reply(const QByteArray& request, const FeedResult& result, const QHostAddress& to,
                        quint16 port)
{
    // Below four bytes there is no sequence number to echo. The check also covers SendGarbage,
    // which indexes the same bytes.
    if (request.size() < 4 || options.answers == Answers::Silent)
        return;
    const uint8_t command = uint8_t(request[0]);
    // Stream packets are answered only if they asked for it; plain realtime data gets no reply.
    const bool answerable = command == CmdScanRequest || command == CmdServiceMapRequest ||
                            command == CmdPingRequest || (result.realtime && result.wantsAck);
    if (!answerable)
        return;
    // Handled before the switch, so malformed replies do not enter the counters of answered
    // requests.
    if (options.answers == Answers::Garbage) {
        SendGarbage(request, to, port);
        return;
    }
    const uint8_t flags = uint8_t(request[1]);
    // The casts to uint8_t matter where char is signed: a byte of 0x80 would otherwise extend its
    // sign over the high byte.
    const uint16_t sequence = uint16_t((uint8_t(request[2]) << 8) | uint8_t(request[3]));
    switch (command) {
    case CmdScanRequest:
        ++scans;
        Send(ScanResponse(flags, sequence), to, port);
        return;
    case CmdServiceMapRequest:
        ++serviceMaps;
        Send(ServiceMapResponse(flags, sequence), to, port);
        return;
    case CmdPingRequest:
        ++pings;
        // Whatever followed the ping's header is sent back unchanged; a bare ping gets a bare
        // header.
        Send(Header(CmdPingResponse, flags, sequence) + request.mid(4), to, port);
        return;
    default:
        break;
    }
    QByteArray ack = Header(CmdAcknowledge, flags, sequence);
    int8_t code = 0x00;
    // Being occupied outranks a malformed message, and 0x00 remains for success.
    if (options.answers == Answers::Occupied)
        code = int8_t(0xEC);
    else if (result.invalid)
        code = int8_t(0xEE);
    // Independent bits that may be set together: a new session whose channel is closed gives
    // 0x2001, sent as 0x20, 0x01.
    uint16_t events = 0;
    if (result.newSession)
        events |= 0x0001;
    if (result.sequenceError)
        events |= 0x0010;
    if (result.late)
        events |= 0x0400;
    if (result.closedChannel)
        events |= 0x2000;
    ack.append(char(4));
    ack.append(char(code));
    ack.append(char(events >> 8));
    ack.append(char(events & 0xFF));
    ++acks;
    Send(ack, to, port);
}

// One of six malformed answers, drawn from a generator with a fixed seed, so the same series of
// requests to a new receiver meets the same series of answers.
void IdnReceiver::SendGarbage(const QByteArray& request, const QHostAddress& to, quint16 port)
{
    const uint8_t command = uint8_t(request[0]);
    const uint16_t sequence = uint16_t((uint8_t(request[2]) << 8) | uint8_t(request[3]));
    const uint8_t reply = command == CmdScanRequest         ? CmdScanResponse
                          : command == CmdServiceMapRequest ? CmdServiceMapResponse
                          : command == CmdPingRequest       ? CmdPingResponse
                                                            : CmdAcknowledge;
    QByteArray answer;
    switch (garbage() % 6) {
    case 0: // cut short
        // One to three bytes, always less than a header.
        answer = Header(reply, request[1], sequence).left(int(1 + garbage() % 3));
        break;
    case 1: // the right size, another command
        // Flipping one bit guarantees a command other than the expected one.
        answer = Header(uint8_t(reply ^ 0x20), request[1], sequence) + QByteArray(40, '\x5A');
        break;
    case 2: // the right command, another sequence
        // Adds 1 to 100, so the number differs from the request's even when it wraps past 65535.
        answer = Header(reply, request[1], uint16_t(sequence + 1 + garbage() % 100)) + QByteArray(40, '\0');
        break;
    case 3: // the right header, struct sizes that lie
        answer = Header(reply, request[1], sequence);
        answer.append(char(0xFF));
        answer.append(char(0xFF));
        answer.append(char(0xFF));
        answer.append(char(0xFF));
        break;
    case 4: // far too long
        answer = Header(reply, request[1], sequence) + QByteArray(1400, '\xA5');
        break;
    default: // noise
        answer.resize(int(1 + garbage() % 64));
        for (char& byte : answer)
            byte = char(garbage() & 0xFF);
        break;
    }
    Send(answer, to, port);
}

void IdnReceiver::Send(const QByteArray& datagram, const QHostAddress& to, quint16 port)
{
    // Sent from the listening socket, so the reply comes from the very port the sender addressed.
    socket.writeDatagram(datagram, to, port);
}
