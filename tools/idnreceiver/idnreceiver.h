#pragma once

#include "idnreceivercore.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QTimer>
#include <QUdpSocket>

#include <cstdint>
#include <random>
#include <vector>

// An IDN unit with one laser projector service on a UDP socket: answers
// scan, service map, ping and acknowledge requests and hands every realtime
// packet to an IdnReceiverCore. Lives in the thread that made it; its stats and
// samples are read there. A test of a sender starts one on 127.0.0.1 with
// port 0, points the sender at Host():Port(), lets the event loop run, and
// then reads GetStats() and TakeSamples(); lit times in the stats are on
// NowUs()'s clock.
class IdnReceiver : public QObject
{
    Q_OBJECT

public:
    // How the unit answers requests, for testing senders against bad units.
    enum class Answers {
        Normal,
        Occupied, // scan status 0x10, acknowledges 0xEC; a stream is refused
        Silent,   // answers nothing (but still takes the stream)
        Garbage,  // answers every request with malformed replies
    };

    struct Options
    {
        QHostAddress host = QHostAddress::LocalHost;
        quint16 port = Idn::kPort; // 0: any free port, see Port()
        QByteArray unitName = "IDN receiver";
        QByteArray serviceName = "Laser projector";
        // Unit ID after its length byte: category, then the ID (here a
        // locally administered MAC address).
        QByteArray unitId = QByteArray::fromHex("01020000494e01");
        Answers answers = Answers::Normal;
        // Decoded samples kept for SamplesKept(); beyond it the oldest go.
        size_t keepSamples = 2'000'000;
        IdnReceiverCore::Options core;
    };

    explicit IdnReceiver(QObject* parent = nullptr);
    explicit IdnReceiver(const Options& options, QObject* parent = nullptr);
    ~IdnReceiver() override;

    bool Start(QString* error);
    void Stop();
    bool Listening() const { return socket.state() == QUdpSocket::BoundState; }
    QHostAddress Host() const { return socket.localAddress(); }
    quint16 Port() const { return socket.localPort(); }

    void SetAnswers(Answers answers) { options.answers = answers; }
    Answers GetAnswers() const { return options.answers; }

    const Idn::Stats& GetStats() const { return core.GetStats(); }
    void ResetStats();
    // Samples decoded since the start or the last TakeSamples, in arrival order.
    const std::vector<Idn::Sample>& SamplesKept() const { return kept; }
    std::vector<Idn::Sample> TakeSamples();
    // Realtime packets refused because the unit answers "occupied".
    uint64_t RefusedWhileOccupied() const { return refused; }
    // Requests answered, by kind.
    uint64_t ScansAnswered() const { return scans; }
    uint64_t ServiceMapsAnswered() const { return serviceMaps; }
    uint64_t PingsAnswered() const { return pings; }
    uint64_t AcksSent() const { return acks; }

    // The same clock the core is fed with: steady microseconds.
    static int64_t NowUs();

    // Reply builders, public for tests that check them byte by byte.
    QByteArray ScanResponse(uint8_t flags, uint16_t sequence) const;
    QByteArray ServiceMapResponse(uint8_t flags, uint16_t sequence) const;

signals:
    // Every decoded chunk, as it arrives.
    void chunkReceived(const Idn::Chunk& chunk);
    // A session opened or ended.
    void sessionChanged(Idn::SessionState state);

private:
    void ReadPending();
    void Reply(const QByteArray& request, const Idn::FeedResult& result, const QHostAddress& to,
               quint16 port);
    void SendGarbage(const QByteArray& request, const QHostAddress& to, quint16 port);
    void Send(const QByteArray& datagram, const QHostAddress& to, quint16 port);
    void CheckSession();

    Options options;
    IdnReceiverCore core;
    QUdpSocket socket;
    QTimer tick;
    std::vector<Idn::Sample> kept;
    std::minstd_rand garbage{7255};
    uint64_t refused = 0;
    uint64_t scans = 0;
    uint64_t serviceMaps = 0;
    uint64_t pings = 0;
    uint64_t acks = 0;
    Idn::SessionState lastState = Idn::SessionState::None;
    int lastActive = 0;
};
