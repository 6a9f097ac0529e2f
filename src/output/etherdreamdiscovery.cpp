/*
 * Turns Ether Dream UDP broadcasts into a list of DACs keyed by id. A datagram that parses adds or
 * refreshes an entry and stamps it with the time, and a timer that runs while the socket is open
 * removes entries gone quiet. Both paths change the list under the mutex and release it before
 * announcing the result, because the announcement copies the list under the same mutex.
 */
#include "etherdreamdiscovery.h"

#include "outputlog.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QNetworkProxy>
#include <QTimer>
#include <QUdpSocket>

#include <algorithm>

namespace {

qint64 MonotonicMs()
{
    // Started once, by the first call, and shared by all instances; the values mean something only
    // as differences.
    static const QElapsedTimer origin = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return origin.elapsed();
}

} // namespace

EtherDreamDiscovery::EtherDreamDiscovery(QObject* parent, quint16 port, Clock clock)
    : QObject(parent), port(port), clock(std::move(clock)), forgetTimer(new QTimer(this))
{
    forgetTimer->setInterval(500);
    connect(forgetTimer, &QTimer::timeout, this, &EtherDreamDiscovery::ForgetSilent);
}

EtherDreamDiscovery::~EtherDreamDiscovery() = default;

qint64 EtherDreamDiscovery::Now() const
{
    return clock ? clock() : MonotonicMs();
}

bool EtherDreamDiscovery::Start()
{
    if (socket)
        return true;
    socket = new QUdpSocket(this);
    socket->setProxy(QNetworkProxy::NoProxy);
    if (!socket->bind(QHostAddress::AnyIPv4, port, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint)) {
        qCDebug(lcOutput).noquote() << "Ether Dream discovery cannot listen on UDP port" << port << ":"
                                    << socket->errorString();
        // Back to null, so a later Start() tries to bind again instead of returning true at the
        // check above.
        delete socket;
        socket = nullptr;
        return false;
    }
    connect(socket, &QUdpSocket::readyRead, this, &EtherDreamDiscovery::Receive);
    forgetTimer->start();
    return true;
}

void EtherDreamDiscovery::Stop()
{
    // The DACs heard so far stay listed: with the timer stopped, nothing ages them until Start()
    // runs again.
    forgetTimer->stop();
    delete socket;
    socket = nullptr;
}

quint16 EtherDreamDiscovery::Port() const
{
    return socket ? socket->localPort() : port;
}

QList<EtherDreamDac> EtherDreamDiscovery::Dacs() const
{
    std::lock_guard lock(mutex);
    QList<EtherDreamDac> dacs;
    dacs.reserve(heard.size());
    for (const auto& h : heard)
        dacs.append(h.dac);
    return dacs;
}

std::optional<EtherDreamDac> EtherDreamDiscovery::Find(const QString& id) const
{
    std::lock_guard lock(mutex);
    for (const auto& h : heard) {
        if (h.dac.id.compare(id, Qt::CaseInsensitive) == 0)
            return h.dac;
    }
    return std::nullopt;
}

void EtherDreamDiscovery::SetForgetAfter(int milliseconds)
{
    forgetAfterMs = milliseconds;
}

void EtherDreamDiscovery::Receive()
{
    bool changed = false;
    // One readyRead can stand for several datagrams, so read until none is left; listeners get at
    // most one signal for the batch.
    while (socket && socket->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = socket->receiveDatagram();
        const QByteArray data = datagram.data();
        const auto broadcast = etherdream::ParseBroadcast(
            std::span(reinterpret_cast<const std::uint8_t*>(data.constData()), std::size_t(data.size())));
        if (!broadcast || datagram.senderAddress().isNull())
            continue;
        EtherDreamDac dac;
        dac.id = etherdream::DacId(broadcast->mac);
        dac.address = datagram.senderAddress();
        dac.bufferCapacity = broadcast->bufferCapacity;
        dac.maxPointRate = broadcast->maxPointRate;
        dac.hardwareRevision = broadcast->hardwareRevision;
        dac.softwareRevision = broadcast->softwareRevision;
        dac.status = broadcast->status;

        std::lock_guard lock(mutex);
        auto it =
            std::find_if(heard.begin(), heard.end(), [&](const Heard& h) { return h.dac.id == dac.id; });
        if (it == heard.end()) {
            qCDebug(lcOutput).noquote() << "Ether Dream" << dac.id << "found at" << dac.address.toString();
            heard.append({dac, Now()});
            changed = true;
        } else {
            // Status and revisions are stored below but not compared here, so a broadcast that
            // differs only in those raises no signal.
            if (!it->dac.SameListing(dac)) {
                if (it->dac.address != dac.address)
                    qCDebug(lcOutput).noquote()
                        << "Ether Dream" << dac.id << "moved to" << dac.address.toString();
                changed = true;
            }
            it->dac = dac;
            it->lastHeardMs = Now();
        }
    }
    if (changed)
        Publish();
}

void EtherDreamDiscovery::ForgetSilent()
{
    const qint64 now = Now();
    bool changed = false;
    {
        // The block ends the lock before Publish(), whose Dacs() call takes the same non-recursive
        // mutex and would deadlock.
        std::lock_guard lock(mutex);
        for (auto it = heard.begin(); it != heard.end();) {
            // With the default 5000 ms and a check every 500 ms, a DAC goes roughly 5.0 to 5.5 s
            // after its last broadcast.
            if (now - it->lastHeardMs >= forgetAfterMs) {
                qCDebug(lcOutput).noquote() << "Ether Dream" << it->dac.id << "silent, forgotten";
                it = heard.erase(it);
                changed = true;
            } else {
                ++it;
            }
        }
    }
    if (changed)
        Publish();
}

void EtherDreamDiscovery::Publish()
{
    emit dacsChanged(Dacs());
}
