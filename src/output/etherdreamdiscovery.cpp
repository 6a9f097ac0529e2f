/*
 * Listens for the UDP broadcasts of Ether Dream DACs and keeps a list of those heard recently.
 * Each datagram passes from Receive through Take into the list, and a timer started by Start
 * removes entries that fall silent. Both paths end in Changed, which spaces out the dacsChanged
 * signals that Publish emits. One mutex guards the list, the failure text and the drop counter; it
 * is released before a signal goes out, so a directly connected slot can call Dacs, Find or
 * Failure.
 */
#include "etherdreamdiscovery.h"

#include "outputlog.h"
#include "socketfailure.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QNetworkProxy>
#include <QTimer>
#include <QUdpSocket>

#include <algorithm>
#include <utility>

namespace {

// Counts from the first call, so values only make sense as differences; setting the system's wall
// clock does not disturb them.
qint64 MonotonicMs()
{
    static const QElapsedTimer origin = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return origin.elapsed();
}

} // namespace

EtherDreamDiscovery::EtherDreamDiscovery(QObject* parent, quint16 port, Clock clock)
    : QObject(parent), port(port), clock(std::move(clock)), forgetTimer(new QTimer(this)),
      publishTimer(new QTimer(this))
{
    forgetTimer->setInterval(500);
    // Silence is noticed only on a tick, so an entry can outlive its limit by about half a second.
    connect(forgetTimer, &QTimer::timeout, this, &EtherDreamDiscovery::ForgetSilent);
    publishTimer->setSingleShot(true);
    connect(publishTimer, &QTimer::timeout, this, &EtherDreamDiscovery::Publish);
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
    // Sharing the address lets other programs on this computer listen on the same port.
    if (!socket->bind(QHostAddress::AnyIPv4, port, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint)) {
        const QString text = QStringLiteral("Cannot open UDP port %1 for Ether Dream discovery: %2")
                                 .arg(port)
                                 .arg(SocketFailureReason(*socket));
        delete socket;
        // Back to null, so that a later Start tries again instead of taking the socket as open.
        socket = nullptr;
        SetFailure(text);
        return false;
    }
    connect(socket, &QUdpSocket::readyRead, this, &EtherDreamDiscovery::Receive);
    forgetTimer->start();
    SetFailure(QString());
    return true;
}

QString EtherDreamDiscovery::Failure() const
{
    std::lock_guard lock(mutex);
    return failure;
}

void EtherDreamDiscovery::SetFailure(const QString& text)
{
    {
        std::lock_guard lock(mutex);
        // A retry that fails with the same text is neither logged nor signalled again.
        if (text == failure)
            return;
        failure = text;
    }
    if (!text.isEmpty())
        qCWarning(lcOutput).noquote() << text;
    emit failureChanged(text);
}

// The list survives a stop: with the timer halted nothing ages, and Dacs keeps returning the last
// entries.
void EtherDreamDiscovery::Stop()
{
    forgetTimer->stop();
    delete socket;
    socket = nullptr;
}

quint16 EtherDreamDiscovery::Port() const
{
    // With a requested port of 0 the system picks one, which only the bound socket knows.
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
    // Read until empty: Qt tells of new datagrams only once the pending
    // ones are read. Past a batch they are only taken off the socket.
    bool changed = false;
    int n = 0;
    while (socket && socket->hasPendingDatagrams()) {
        if (n++ >= kReadBatch) {
            socket->readDatagram(nullptr, 0);
            std::lock_guard lock(mutex);
            // The first drop of a series starts the minute that ReportDropped waits out.
            if (dropped++ == 0)
                droppedSinceMs = Now();
            continue;
        }
        Take(socket->receiveDatagram(), changed);
    }
    if (changed)
        Changed();
}

// Sets `changed` but never clears it, so one call to Changed covers a whole batch.
void EtherDreamDiscovery::Take(const QNetworkDatagram& datagram, bool& changed)
{
    const QByteArray data = datagram.data();
    const auto broadcast = etherdream::ParseBroadcast(
        std::span(reinterpret_cast<const std::uint8_t*>(data.constData()), std::size_t(data.size())));
    if (!broadcast || datagram.senderAddress().isNull())
        return;
    EtherDreamDac dac;
    dac.id = etherdream::DacId(broadcast->mac);
    dac.address = datagram.senderAddress();
    dac.bufferCapacity = broadcast->bufferCapacity;
    dac.maxPointRate = broadcast->maxPointRate;
    dac.hardwareRevision = broadcast->hardwareRevision;
    dac.softwareRevision = broadcast->softwareRevision;
    dac.status = broadcast->status;

    const qint64 now = Now();
    std::lock_guard lock(mutex);
    auto it = std::find_if(heard.begin(), heard.end(), [&](const Heard& h) { return h.dac.id == dac.id; });
    if (it == heard.end()) {
        // A full list turns away newcomers only; DACs already in it are still refreshed below.
        if (heard.size() >= kMaxDacs) {
            if (dropped++ == 0)
                droppedSinceMs = now;
            return;
        }
        qCDebug(lcOutput).noquote() << "Ether Dream" << dac.id << "found at" << dac.address.toString();
        heard.append({dac, now});
        changed = true;
    } else {
        if (!it->dac.SameListing(dac)) {
            if (it->dac.address != dac.address)
                qCDebug(lcOutput).noquote()
                    << "Ether Dream" << dac.id << "moved to" << dac.address.toString();
            changed = true;
        }
        // Stored even when the listing is the same, so Dacs and Find return the latest status
        // without a signal.
        it->dac = dac;
        it->lastHeardMs = now;
    }
}

void EtherDreamDiscovery::ReportDropped(qint64 now)
{
    int count = 0;
    {
        std::lock_guard lock(mutex);
        if (dropped == 0 || now - droppedSinceMs < 60000)
            return;
        // Resetting the count lets the next drop open a new minute.
        count = std::exchange(dropped, 0);
    }
    qCWarning(lcOutput).noquote()
        << QStringLiteral(
               "Ether Dream discovery: %1 broadcasts dropped in the last minute beyond the %2 DACs kept")
               .arg(count)
               .arg(kMaxDacs);
}

void EtherDreamDiscovery::ForgetSilent()
{
    const qint64 now = Now();
    bool changed = false;
    {
        std::lock_guard lock(mutex);
        for (auto it = heard.begin(); it != heard.end();) {
            // With a limit of 3000, a DAC last heard at 10000 goes at the first tick from 13000
            // on.
            if (now - it->lastHeardMs >= forgetAfterMs) {
                qCDebug(lcOutput).noquote() << "Ether Dream" << it->dac.id << "silent, forgotten";
                it = heard.erase(it);
                changed = true;
            } else {
                ++it;
            }
        }
    }
    ReportDropped(now);
    if (changed)
        Changed();
}

void EtherDreamDiscovery::Changed()
{
    // The waiting publication reads the list when it fires, so it will include this change too.
    if (publishTimer->isActive())
        return;
    // The first publication goes out at once. Later ones keep the interval: were it 1000, a change
    // at 5300 after a publication at 5000 would wait 700. The upper bound holds even if the clock
    // steps back.
    const qint64 wait =
        published ? std::clamp<qint64>(lastPublishMs + kPublishEveryMs - Now(), 0, kPublishEveryMs) : 0;
    if (wait == 0)
        Publish();
    else
        publishTimer->start(int(wait));
}

void EtherDreamDiscovery::Publish()
{
    QList<EtherDreamDac> dacs = Dacs();
    // Found and forgotten again between two publications: nothing to tell.
    if (published && dacs.size() == lastPublished.size() &&
        std::equal(dacs.begin(), dacs.end(), lastPublished.begin(),
                   [](const EtherDreamDac& a, const EtherDreamDac& b) { return a.SameListing(b); }))
        return;
    published = true;
    // Reached only when a list is really sent, so a skipped publication does not delay the next
    // change.
    lastPublishMs = Now();
    lastPublished = dacs;
    emit dacsChanged(dacs);
}
