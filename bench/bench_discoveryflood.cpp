// Measures the two discoveries under a flood on loopback, as a hostile peer
// on the network could make one: Ether Dream broadcasts of ever new ids, and
// IDN peers answering every scan as many units with many services each. The
// discoveries live in this program's main thread, as they do in the window's;
// the figures are how late that thread runs an event posted to it from
// another thread, its memory, and what the discoveries kept and told.
//
//   bench_discoveryflood [seconds] [ether-dream ids a second] [IDN peers] [units] [services]
//
// Only 127.0.0.0/8 and ephemeral ports are used; run it in a network
// namespace of its own all the same (unshare -n, then ip link set lo up).
#include "etherdreamdiscovery.h"
#include "etherdreamprotocol.h"
#include "idndiscovery.h"
#include "logfile.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkDatagram>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUdpSocket>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

namespace {

QByteArray Field(const QByteArray& text, int size)
{
    QByteArray f = text.left(size);
    f.append(QByteArray(size - f.size(), '\0'));
    return f;
}

// kB of this process: resident now, and the peak.
std::pair<long, long> Memory()
{
    QFile status(QStringLiteral("/proc/self/status"));
    long rss = 0, peak = 0;
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:"))
                rss = line.mid(6).trimmed().split(' ').first().toLong();
            else if (line.startsWith("VmHWM:"))
                peak = line.mid(6).trimmed().split(' ').first().toLong();
        }
    return {rss, peak};
}

// IDN peers, each on an address of its own, answering in their own thread.
class IdnFlood : public QObject
{
public:
    IdnFlood(int peers, int units, int services) : units(units), services(services)
    {
        for (int p = 0; p < peers; ++p) {
            auto* socket = new QUdpSocket(this);
            if (!socket->bind(QHostAddress(QStringLiteral("127.0.0.%1").arg(2 + p)), 0))
                std::fprintf(stderr, "cannot bind 127.0.0.%d\n", 2 + p);
            connect(socket, &QUdpSocket::readyRead, this, [this, socket, p] { Answer(*socket, p); });
            targets.append({socket->localAddress(), socket->localPort()});
        }
    }
    QList<IdnDiscovery::Target> targets;

private:
    void Answer(QUdpSocket& socket, int peer)
    {
        while (socket.hasPendingDatagrams()) {
            const QNetworkDatagram d = socket.receiveDatagram();
            const QByteArray request = d.data();
            if (request.size() != 4)
                continue;
            const QByteArray seq = request.mid(2, 2);
            if (uchar(request[0]) == 0x10) {
                for (int u = 0; u < units; ++u) {
                    const QByteArray id = QByteArray::fromHex("0100") + char(peer) + char(u >> 8) + char(u);
                    socket.writeDatagram(QByteArray("\x11\x00", 2) + seq + QByteArray("\x28\x10\x01\x00", 4) +
                                             Field(char(id.size()) + id, 16) + Field("Flood", 20),
                                         d.senderAddress(), quint16(d.senderPort()));
                }
            } else if (uchar(request[0]) == 0x12) {
                QByteArray reply = QByteArray("\x13\x00", 2) + seq;
                reply += char(4);
                reply += char(24);
                reply += char(0);
                reply += char(services);
                for (int k = 1; k <= services; ++k)
                    reply += QByteArray(1, char(k)) + char(0x80) + char(0) + char(0) +
                             Field("Laser \xe2\x80\xae" + QByteArray::number(k), 20);
                socket.writeDatagram(reply, d.senderAddress(), quint16(d.senderPort()));
            }
        }
    }

    int units;
    int services;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const auto arg = [&](int i, int fallback) { return args.size() > i ? args[i].toInt() : fallback; };
    const int seconds = arg(1, 20);
    const int idsPerSecond = arg(2, 2000);
    const int peers = arg(3, 50);
    const int units = arg(4, 100);
    const int services = arg(5, 80);

    QTemporaryDir dir;
    const QString logPath = dir.filePath(QStringLiteral("flood.log"));
    LogFile::Install(logPath);
    const auto before = Memory();

    // Ether Dream: ids never heard before, idsPerSecond of them a second.
    EtherDreamDiscovery etherDreams(nullptr, 0);
    if (!etherDreams.Start())
        return 1;
    int dacSignals = 0;
    QObject::connect(&etherDreams, &EtherDreamDiscovery::dacsChanged, [&] { ++dacSignals; });
    std::atomic<bool> running{true};
    std::atomic<long> broadcastsSent{0};
    const quint16 edPort = etherDreams.Port();
    std::thread broadcaster([&] {
        QUdpSocket socket;
        socket.bind(QHostAddress(QStringLiteral("127.0.0.200")), 0);
        etherdream::Broadcast b;
        b.bufferCapacity = 1799;
        b.maxPointRate = 100000;
        const auto start = std::chrono::steady_clock::now();
        for (long n = 0; running; ++n) {
            b.mac = {0, 0x11, uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
            socket.writeDatagram(etherdream::BuildBroadcast(b), QHostAddress(QHostAddress::LocalHost),
                                 edPort);
            ++broadcastsSent;
            std::this_thread::sleep_until(start +
                                          std::chrono::microseconds((n + 1) * 1000000 / idsPerSecond));
        }
    });

    // IDN: the peers in a thread of their own, the discovery scanning again
    // as soon as a scan is over.
    QThread peerThread;
    auto* flood = new IdnFlood(peers, units, services);
    const QList<IdnDiscovery::Target> targets = flood->targets;
    flood->moveToThread(&peerThread);
    QObject::connect(&peerThread, &QThread::finished, flood, &QObject::deleteLater);
    peerThread.start();
    IdnDiscovery::Options options;
    options.targets = targets;
    IdnDiscovery idn(options);
    int scans = 0, scanSignals = 0;
    QObject::connect(&idn, &IdnDiscovery::scanFinished, [&] { ++scanSignals; });
    QTimer rescan;
    rescan.setInterval(50);
    QObject::connect(&rescan, &QTimer::timeout, [&] {
        if (!idn.Scanning() && idn.Scan())
            ++scans;
    });
    rescan.start();

    // How late the main thread runs what another thread posts to it.
    std::vector<qint64> latenciesUs;
    std::mutex latencyMutex;
    std::thread poster([&] {
        while (running) {
            const auto posted = std::chrono::steady_clock::now();
            QMetaObject::invokeMethod(&app, [&, posted] {
                const auto late = std::chrono::duration_cast<std::chrono::microseconds>(
                                      std::chrono::steady_clock::now() - posted)
                                      .count();
                std::lock_guard lock(latencyMutex);
                latenciesUs.push_back(late);
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });

    long peakRss = 0;
    QTimer memory;
    memory.setInterval(200);
    QObject::connect(&memory, &QTimer::timeout, [&] { peakRss = std::max(peakRss, Memory().first); });
    memory.start();
    QTimer::singleShot(seconds * 1000, &app, &QCoreApplication::quit);
    app.exec();

    running = false;
    poster.join();
    broadcaster.join();
    peerThread.quit();
    peerThread.wait();
    const auto after = Memory();
    const QList<IdnService> kept = idn.Services();
    LogFile::Uninstall();

    std::vector<qint64> late;
    {
        std::lock_guard lock(latencyMutex);
        late = latenciesUs;
    }
    std::sort(late.begin(), late.end());
    const auto at = [&](double q) {
        return late.empty() ? 0 : late[std::size_t(q * double(late.size() - 1))];
    };
    std::printf("flood: %d s, %d Ether Dream ids/s (%ld sent), IDN %d peers x %d units x %d services\n",
                seconds, idsPerSecond, broadcastsSent.load(), peers, units, services);
    std::printf("posted event to main thread: %zu samples, median %.1f ms, p99 %.1f ms, max %.1f ms\n",
                late.size(), double(at(0.5)) / 1000, double(at(0.99)) / 1000, double(at(1.0)) / 1000);
    std::printf("memory: RSS %ld kB before, %ld kB after, %ld kB peak while flooded\n", before.first,
                after.first, peakRss);
    std::printf("IDN: %d scans, %d scanFinished, %lld services kept\n", scans, scanSignals,
                static_cast<long long>(kept.size()));
    std::printf("Ether Dream: %lld DACs kept, %d dacsChanged\n",
                static_cast<long long>(etherDreams.Dacs().size()), dacSignals);
    std::printf("log: %lld bytes\n", static_cast<long long>(QFile(logPath).size()));
    return 0;
}
