/*
 * Finds laser projector services on the local network over UDP, by a broadcast scan or by probing
 * one address the user typed. Both take the same path: a scan request goes out, a matching answer
 * names the unit, a service map request follows, and the map's laser services become the result.
 * Read() hands datagrams to Take(), which matches them by sequence number and sender, while Tick()
 * handles repeats and deadlines. The scan and the probes share one socket, one timer and one
 * sequence counter but keep separate state, so they can overlap. Outcomes are reported through
 * signals.
 */
#include "idndiscovery.h"

#include "idnpackets.h"
#include "outputlog.h"
#include "socketfailure.h"

#include <QDebug>
#include <QHostInfo>
#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QNetworkProxy>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUdpSocket>

#include <algorithm>
#include <tuple>

namespace {

// Deadlines and repeats are checked on this tick, so a wait can end about one tick later than its
// option says.
constexpr int kTickMs = 25;
// A lost request is asked again this often while its answer is awaited.
constexpr int kProbeAskEveryMs = 250;

// A view, not a copy: the byte array must outlive the span and stay unchanged while it is in use.
std::span<const uint8_t> Bytes(const QByteArray& d)
{
    return {reinterpret_cast<const uint8_t*>(d.constData()), std::size_t(d.size())};
}

// Replies to a socket bound for IPv4 come as IPv4; a dual-stack one may
// give the same address in its mapped form.
QHostAddress Plain(const QHostAddress& address)
{
    // ok is also set for an IPv4 address in mapped IPv6 form, which then becomes a plain one; a
    // real IPv6 address is returned unchanged. Take() compares addresses with ==, which treats the
    // two forms as different.
    bool ok = false;
    const quint32 v4 = address.toIPv4Address(&ok);
    return ok ? QHostAddress(v4) : address;
}

} // namespace

IdnDiscovery::IdnDiscovery(QObject* parent) : IdnDiscovery(Options{}, parent) {}

// The sequence starts at a random 16-bit value, so a late answer to requests of an earlier
// instance is unlikely to match one of this instance's.
IdnDiscovery::IdnDiscovery(Options options, QObject* parent)
    : QObject(parent), options(std::move(options)), ticker(this),
      sequence(uint16_t(QRandomGenerator::global()->generate()))
{
    clock.start();
    ticker.setInterval(kTickMs);
    connect(&ticker, &QTimer::timeout, this, &IdnDiscovery::Tick);
}

IdnDiscovery::~IdnDiscovery() = default;

// Gives each interface's IPv4 broadcast address once, then the general broadcast address. That
// last entry is added unconditionally, so the list is never empty and a scan has somewhere to send
// even when no interface qualifies.
QList<QHostAddress> IdnDiscovery::BroadcastTargets()
{
    QList<QHostAddress> targets;
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& nic : interfaces) {
        const auto flags = nic.flags();
        if (!(flags & QNetworkInterface::IsUp) || !(flags & QNetworkInterface::IsRunning) ||
            !(flags & QNetworkInterface::CanBroadcast) || (flags & QNetworkInterface::IsLoopBack))
            continue;
        const auto entries = nic.addressEntries();
        for (const QNetworkAddressEntry& entry : entries)
            if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol && !entry.broadcast().isNull() &&
                !targets.contains(entry.broadcast()))
                targets.append(entry.broadcast());
    }
    // Reaches the interface of the default route, also where no directed
    // broadcast address is known.
    targets.append(QHostAddress(QHostAddress::Broadcast));
    return targets;
}

// Splits typed text into host and port, or returns nothing when it is malformed. "beamer" gives
// the default port and "beamer:7000" gives 7000, while "beamer:" and "beamer:0" are refused. An
// IPv6 address needs square brackets to carry a port, since its own colons would be ambiguous.
std::optional<std::pair<QString, quint16>> IdnDiscovery::ParseHostPort(const QString& text,
                                                                       quint16 defaultPort)
{
    const QString t = text.trimmed();
    QString host = t;
    QString portText;
    if (t.startsWith(QLatin1Char('['))) {
        const qsizetype close = t.indexOf(QLatin1Char(']'));
        if (close < 0)
            return std::nullopt;
        // The length leaves out both brackets: in "[::1]:7000" the closing one is at index 4, so
        // three characters from index 1 give "::1", and the rest is ":7000".
        host = t.mid(1, close - 1);
        const QString rest = t.mid(close + 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(QLatin1Char(':')))
                return std::nullopt;
            portText = rest.mid(1);
            if (portText.isEmpty())
                return std::nullopt;
        }
        // Brackets are for IPv6 literals alone; a name or an IPv4 address inside them is refused.
        if (QHostAddress(host).protocol() != QAbstractSocket::IPv6Protocol)
            return std::nullopt;
    } else if (t.count(QLatin1Char(':')) == 1) {
        host = t.section(QLatin1Char(':'), 0, 0);
        portText = t.section(QLatin1Char(':'), 1);
        if (portText.isEmpty())
            return std::nullopt;
    } else if (t.count(QLatin1Char(':')) > 1) {
        // A bare IPv6 address.
        if (QHostAddress(t).isNull())
            return std::nullopt;
    }
    // Letters or digits at both ends, with dots, hyphens and underscores allowed between them. IP
    // literals are accepted before this pattern is tried, so it need not cover colons.
    static const QRegularExpression hostName(QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9.\\-_]*[A-Za-z0-9])?$"));
    if (host.isEmpty() || (QHostAddress(host).isNull() && !hostName.match(host).hasMatch()))
        return std::nullopt;
    quint16 port = defaultPort;
    if (!portText.isEmpty()) {
        bool ok = false;
        const uint value = portText.toUInt(&ok);
        // toUInt() also accepts a leading plus sign or space, so the first character must be a
        // digit: "beamer:+80" is refused.
        if (!ok || value == 0 || value > 65535 || !portText.front().isDigit())
            return std::nullopt;
        port = quint16(value);
    }
    return std::make_pair(host, port);
}

// Creates the shared socket on first use and keeps it. After a failed bind the socket is deleted
// and the pointer cleared, so the next scan or probe tries again.
bool IdnDiscovery::EnsureSocket()
{
    if (socket)
        return true;
    socket = new QUdpSocket(this);
    // Broadcasts to the local network: no proxy, and no look-up of one.
    socket->setProxy(QNetworkProxy::NoProxy);
    // Port 0 lets the system choose a free port; units answer to whichever port the request came
    // from.
    if (!socket->bind(QHostAddress::AnyIPv4, 0)) {
        // The reason is read from the socket, so the text must be built before the socket is
        // deleted.
        const QString text = QStringLiteral("Cannot open a UDP socket for IDN discovery: %1")
                                 .arg(SocketFailureReason(*socket));
        delete socket;
        socket = nullptr;
        SetFailure(text);
        return false;
    }
    // Room for a real unit's answers among a flood of others (the system
    // may grant less).
    socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 1 << 20);
    connect(socket, &QUdpSocket::readyRead, this, &IdnDiscovery::Read);
    SetFailure(QString());
    return true;
}

// Reports changes only: a bind that keeps failing for the same reason is logged and signalled
// once. An empty text means the failure is over; it is signalled but not logged.
void IdnDiscovery::SetFailure(const QString& text)
{
    if (text == failure)
        return;
    failure = text;
    if (!failure.isEmpty())
        qCWarning(lcOutput).noquote() << failure;
    emit failureChanged(failure);
}

// Needs the socket, so callers go through EnsureSocket() first. A failed send is not returned to
// the caller; probes and map requests are repeated by Tick() until their deadline.
void IdnDiscovery::Send(uint16_t seq, bool serviceMap, const QHostAddress& to, quint16 port)
{
    std::array<uint8_t, idn::kPacketHeaderSize> request{};
    const std::size_t n =
        serviceMap ? idn::WriteServiceMapRequest(request, seq) : idn::WriteScanRequest(request, seq);
    // An interface without a route refuses; the others still go out.
    if (socket->writeDatagram(reinterpret_cast<const char*>(request.data()), qint64(n), to, port) < 0)
        qCDebug(lcOutput).noquote() << "IDN discovery: cannot send to" << to.toString()
                                    << socket->errorString();
}

// Starts a scan and returns at once; false means one is already running or no socket could be
// opened. Configured targets replace the broadcast addresses rather than adding to them.
bool IdnDiscovery::Scan()
{
    if (Scanning())
        return false;
    if (!EnsureSocket())
        return false;
    // Also clears answers that Read() counted as dropped while no scan was running, so they are
    // not blamed on this one.
    scan = ScanState{};
    scan.phase = Phase::Scanning;
    scan.sequence = NextSequence();
    scan.phaseStartMs = Now();
    QList<Target> targets = options.targets;
    if (targets.isEmpty())
        for (const QHostAddress& broadcast : BroadcastTargets())
            targets.append({broadcast, options.port});
    for (const Target& target : targets) {
        // Answers to a broadcast come from addresses not known beforehand, so Take() can check
        // just the sequence number and the sender's port against this list.
        if (!scan.ports.contains(target.port))
            scan.ports.append(target.port);
        Send(scan.sequence, false, target.address, target.port);
    }
    ticker.start();
    return true;
}

void IdnDiscovery::Probe(const QString& hostAndPort)
{
    auto probe = std::make_shared<ProbeState>();
    probe->result.typed = hostAndPort;
    // Listed before anything can fail, because FinishProbe() ignores a probe that is not in the
    // list and its outcome would never be signalled.
    probes.push_back(probe);
    const auto parsed = ParseHostPort(hostAndPort, options.port);
    if (!parsed) {
        // Reported from the event loop, as every other outcome is.
        QMetaObject::invokeMethod(
            this, [this, probe] { FinishProbe(probe, QStringLiteral("not an address")); },
            Qt::QueuedConnection);
        return;
    }
    probe->result.port = parsed->second;
    const QHostAddress literal(parsed->first);
    if (!literal.isNull()) {
        StartProbe(probe, literal);
        return;
    }
    // Passing this as context makes Qt drop the callback if the object is destroyed during the
    // look-up. A name may resolve to several addresses; the first IPv4 one is used.
    QHostInfo::lookupHost(parsed->first, this, [this, probe](const QHostInfo& info) {
        const auto addresses = info.addresses();
        const auto v4 = std::find_if(addresses.begin(), addresses.end(), [](const QHostAddress& a) {
            return a.protocol() == QAbstractSocket::IPv4Protocol;
        });
        if (info.error() != QHostInfo::NoError || v4 == addresses.end()) {
            FinishProbe(probe, QStringLiteral("no such host"));
            return;
        }
        StartProbe(probe, *v4);
    });
}

// Takes a resolved address and sends the first request. The socket is opened only once the address
// has proved to be IPv4.
void IdnDiscovery::StartProbe(const std::shared_ptr<ProbeState>& probe, const QHostAddress& address)
{
    probe->result.address = Plain(address);
    // Units are found and streamed to over IPv4.
    const QString refused = probe->result.address.protocol() != QAbstractSocket::IPv4Protocol
                                ? QStringLiteral("not an IPv4 address")
                            : !EnsureSocket() ? QStringLiteral("no answer")
                                              : QString();
    if (!refused.isEmpty()) {
        // Probe() calls this directly for a literal address, so the refusal is queued; otherwise
        // probeFinished would fire before Probe() had returned.
        QMetaObject::invokeMethod(
            this, [this, probe, refused] { FinishProbe(probe, refused); }, Qt::QueuedConnection);
        return;
    }
    probe->phase = Phase::Scanning;
    // Each probe has its own sequence number, which keeps its answers apart from the scan's and
    // from those of another probe to the same address.
    probe->sequence = NextSequence();
    probe->phaseStartMs = probe->lastAskMs = Now();
    Send(probe->sequence, false, probe->result.address, probe->result.port);
    ticker.start();
}

// The pointer is taken by value because a caller may pass a reference to the list's own element,
// which the erase below destroys. An empty error means the unit answered.
void IdnDiscovery::FinishProbe(std::shared_ptr<ProbeState> probe, const QString& error)
{
    const auto it = std::find(probes.begin(), probes.end(), probe);
    // Already finished: a probe's outcome is signalled once, even if a queued call or Tick()'s
    // copied list comes back to it.
    if (it == probes.end())
        return;
    // Removed before the signal, so a slot may start another probe without disturbing this one.
    probes.erase(it);
    probe->result.error = error;
    probe->result.answers = error.isEmpty();
    emit probeFinished(probe->result);
}

void IdnDiscovery::Read()
{
    // Read until empty: Qt tells of new datagrams only once the pending
    // ones are read. Past a batch they are only taken off the socket, so
    // that a flood costs this thread little.
    int n = 0;
    while (socket && socket->hasPendingDatagrams()) {
        if (n++ >= kReadBatch) {
            // Reading with no buffer discards the datagram, which is enough to let readyRead fire
            // for later ones.
            socket->readDatagram(nullptr, 0);
            ++scan.droppedAnswers;
            continue;
        }
        // Anything past 2048 bytes of a datagram is cut off.
        const QNetworkDatagram datagram = socket->receiveDatagram(2048);
        if (!datagram.isValid())
            break;
        Take(datagram.data(), Plain(datagram.senderAddress()), quint16(datagram.senderPort()));
    }
}

// Fills the unit's services from a map answer. Returns false, leaving the unit unmapped so that it
// is asked again, when the datagram does not parse as a map for the unit's sequence number.
bool IdnDiscovery::TakeMap(Unit& unit, const QByteArray& datagram)
{
    const auto map = idn::ParseServiceMapResponse(Bytes(datagram), unit.mapSequence);
    if (!map)
        return false;
    // Set even if no entry below is kept: a unit without laser services has still answered and
    // must not hold up the scan.
    unit.mapped = true;
    unit.services.clear();
    for (const idn::ServiceEntry& entry : map->services) {
        if (entry.serviceType != idn::kServiceLaserProjector || entry.serviceId == 0)
            continue;
        IdnService service;
        service.unitId = unit.unitId;
        service.serviceId = entry.serviceId;
        service.unitStatus = unit.status;
        service.defaultService = entry.flags & 0x01;
        service.unitName = unit.name;
        service.serviceName = QString::fromUtf8(entry.name);
        service.address = unit.address;
        service.port = unit.port;
        // A unit that lists one service twice lists it once.
        if (std::any_of(unit.services.begin(), unit.services.end(),
                        [&](const IdnService& s) { return s.serviceId == service.serviceId; }))
            continue;
        // Checked after the duplicate test, so a repeated entry is not counted as a dropped
        // service.
        if (unit.services.size() >= kMaxServicesPerUnit) {
            ++unit.droppedServices;
            continue;
        }
        unit.services.append(service);
    }
    return true;
}

// Sorts one datagram to the scan or the probe that asked for it. What matches no open request is
// ignored, including late answers to a phase that has ended.
void IdnDiscovery::Take(const QByteArray& datagram, const QHostAddress& from, quint16 fromPort)
{
    const auto header = idn::ReadPacketHeader(Bytes(datagram));
    if (!header)
        return;

    if (header->command == idn::Command::ScanResponse) {
        // Once the scan is full, an address not among those kept is not even read.
        const bool full = scan.units.size() >= std::size_t(kMaxUnits);
        if (scan.phase == Phase::Scanning && header->sequence == scan.sequence &&
            scan.ports.contains(fromPort) && full &&
            std::none_of(scan.units.begin(), scan.units.end(),
                         [&](const Unit& u) { return u.address == from; })) {
            ++scan.droppedAnswers;
        } else if (scan.phase == Phase::Scanning && header->sequence == scan.sequence &&
                   scan.ports.contains(fromPort)) {
            if (const auto reply = idn::ParseScanResponse(Bytes(datagram), scan.sequence)) {
                // The first byte of unitId is the length and the id follows it: with 7 there,
                // bytes 1 to 7 are taken.
                const QByteArray id(reinterpret_cast<const char*>(reply->unitId.data()) + 1,
                                    reply->unitId[0]);
                // Heard on several interfaces, or twice: the first answer stands.
                if (std::any_of(scan.units.begin(), scan.units.end(),
                                [&](const Unit& u) { return u.unitId == id; })) {
                } else if (full) {
                    ++scan.droppedAnswers;
                } else
                    scan.units.push_back({id,
                                          QString::fromUtf8(reply->hostName),
                                          reply->status,
                                          from,
                                          fromPort,
                                          0,
                                          false,
                                          {},
                                          0});
            }
        }
        for (const auto& probe : probes) {
            // A probe knows whom it asked, so the sender's address must match too, unlike in the
            // scan.
            if (probe->phase != Phase::Scanning || header->sequence != probe->sequence ||
                fromPort != probe->result.port || from != probe->result.address)
                continue;
            if (const auto reply = idn::ParseScanResponse(Bytes(datagram), probe->sequence)) {
                probe->unit = {
                    QByteArray(reinterpret_cast<const char*>(reply->unitId.data()) + 1, reply->unitId[0]),
                    QString::fromUtf8(reply->hostName),
                    reply->status,
                    from,
                    fromPort,
                    NextSequence(),
                    false,
                    {},
                    0};
                probe->result.unitName = probe->unit.name;
                // Leaving the scanning phase makes a second answer, such as one to a repeated
                // request, fail the phase check above.
                probe->phase = Phase::Mapping;
                probe->phaseStartMs = probe->lastAskMs = Now();
                Send(probe->unit.mapSequence, true, from, fromPort);
            }
            break;
        }
        return;
    }

    if (header->command == idn::Command::ServiceMapResponse) {
        if (scan.phase == Phase::Mapping) {
            for (Unit& unit : scan.units)
                if (!unit.mapped && header->sequence == unit.mapSequence && from == unit.address &&
                    fromPort == unit.port)
                    TakeMap(unit, datagram);
            // Ends the scan as soon as the last map is in, without waiting for the deadline.
            if (std::all_of(scan.units.begin(), scan.units.end(), [](const Unit& u) { return u.mapped; }))
                FinishScan();
        }
        for (const auto& probe : probes) {
            if (probe->phase == Phase::Mapping && header->sequence == probe->unit.mapSequence &&
                from == probe->unit.address && fromPort == probe->unit.port &&
                TakeMap(probe->unit, datagram)) {
                probe->result.services = probe->unit.services;
                FinishProbe(probe, QString());
                // FinishProbe() has just erased an element of the list being walked, so the loop
                // must not go on.
                break;
            }
        }
    }
}

void IdnDiscovery::AskMaps(qint64 now)
{
    scan.lastAskMs = now;
    for (Unit& unit : scan.units)
        if (!unit.mapped)
            Send(unit.mapSequence, true, unit.address, unit.port);
}

void IdnDiscovery::Tick()
{
    const qint64 now = Now();
    // Up to three requests fit in the wait: with serviceMapMs at 600 they go out at 0, about 200
    // and about 400 ms, and the wait ends at 600. The minimum of 1 keeps the interval above zero
    // for tiny settings.
    const qint64 mapAskEvery = std::max(options.serviceMapMs / 3, 1);
    // How many units will answer a broadcast is unknown, so the scan waits its full time before
    // asking for maps.
    if (scan.phase == Phase::Scanning && now - scan.phaseStartMs >= options.scanMs) {
        if (scan.units.empty()) {
            FinishScan();
        } else {
            scan.phase = Phase::Mapping;
            scan.phaseStartMs = now;
            // A number for each unit lets Take() tell their map answers apart.
            for (Unit& unit : scan.units)
                unit.mapSequence = NextSequence();
            AskMaps(now);
        }
    } else if (scan.phase == Phase::Mapping) {
        // Finishes with the maps received so far; a unit that stays silent does not block the
        // others.
        if (now - scan.phaseStartMs >= options.serviceMapMs)
            FinishScan();
        else if (now - scan.lastAskMs >= mapAskEvery)
            AskMaps(now);
    }

    // Copied: finishing one removes it from the list.
    const auto pending = probes;
    for (const auto& probe : pending) {
        const qint64 age = now - probe->phaseStartMs;
        if (probe->phase == Phase::Scanning) {
            if (age >= options.probeMs)
                FinishProbe(probe, QStringLiteral("no answer"));
            else if (now - probe->lastAskMs >= kProbeAskEveryMs) {
                probe->lastAskMs = now;
                Send(probe->sequence, false, probe->result.address, probe->result.port);
            }
        } else if (probe->phase == Phase::Mapping) {
            // It answered the scan: it answers, whatever becomes of its map.
            if (age >= options.serviceMapMs)
                FinishProbe(probe, QString());
            else if (now - probe->lastAskMs >= mapAskEvery) {
                probe->lastAskMs = now;
                Send(probe->unit.mapSequence, true, probe->unit.address, probe->unit.port);
            }
        }
    }
    // Nothing timed is left, so the timer rests; Scan() and StartProbe() start it again.
    if (scan.phase == Phase::Idle && std::none_of(probes.begin(), probes.end(), [](const auto& p) {
            return p->phase == Phase::Scanning || p->phase == Phase::Mapping;
        }))
        ticker.stop();
}

// Gathers the services of the units heard, puts them in a fixed order and signals them if they
// differ from the last list.
void IdnDiscovery::FinishScan()
{
    QList<IdnService> found;
    int droppedServices = 0;
    for (const Unit& unit : scan.units) {
        droppedServices += unit.droppedServices;
        // A unit whose map never came has an empty list here and adds nothing.
        found.append(unit.services);
    }
    // Answers arrive in varying order; sorting by name, address, unit id and service id makes
    // equal results compare equal below. It also decides which services go when the list is cut:
    // those last in this order.
    std::sort(found.begin(), found.end(), [](const IdnService& a, const IdnService& b) {
        return std::tuple(a.unitName.toLower(), a.address.toIPv4Address(), a.unitId, a.serviceId) <
               std::tuple(b.unitName.toLower(), b.address.toIPv4Address(), b.unitId, b.serviceId);
    });
    if (found.size() > kMaxServices) {
        droppedServices += int(found.size()) - kMaxServices;
        found.resize(kMaxServices);
    }
    // Counted, not listed: one line a scan however large the flood.
    if (scan.droppedAnswers > 0)
        qCWarning(lcOutput).noquote()
            << QStringLiteral("IDN discovery: %1 answers dropped in the last scan beyond the %2 units kept")
                   .arg(scan.droppedAnswers)
                   .arg(kMaxUnits);
    if (droppedServices > 0)
        qCWarning(lcOutput).noquote()
            << QStringLiteral("IDN discovery: %1 more services than the %2 kept dropped in the last scan")
                   .arg(droppedServices)
                   .arg(kMaxServices);
    // Reset before the signal, so a slot may call Scan() at once and not find a scan still
    // running.
    scan = ScanState{};
    // The same units answering again change nothing the window shows.
    if (found == services)
        return;
    services = found;
    emit scanFinished(services);
}
