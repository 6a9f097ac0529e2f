/*
 * Converts output kinds and DAC addresses to and from text. An unknown kind word falls back to
 * BEYOND, while a malformed address yields nothing. ParseDacAddress fills in the caller's default
 * port and Text omits the port when it is the kind's default, so an address survives the round
 * trip only if the parser is given that same kind's DefaultDacPort.
 */
#include "outputchoice.h"

#include <QHostAddress>

namespace {
constexpr uint16_t kIdnPort = 7255;
constexpr uint16_t kEtherDreamPort = 7765;

std::optional<uint16_t> ParsePort(const QString& text)
{
    bool ok = false;
    const uint number = text.toUInt(&ok);
    // toUInt takes a leading '+' and blanks; a port is digits only.
    if (!ok || number < 1 || number > 65535 || text.isEmpty() || !text.front().isDigit())
        return std::nullopt;
    return uint16_t(number);
}

bool ValidHost(const QString& host)
{
    if (host.isEmpty())
        return false;
    for (const QChar c : host)
        if (c.isSpace() || c == QLatin1Char('/') || c == QLatin1Char('[') || c == QLatin1Char(']'))
            return false;
    return true;
}
} // namespace

OutputKind OutputKindFromText(const QString& text)
{
    // The match is exact and case-sensitive, so "idn" ends up as BEYOND.
    if (text == QLatin1String("IDN"))
        return OutputKind::Idn;
    if (text == QLatin1String("ETHERDREAM"))
        return OutputKind::EtherDream;
    return OutputKind::Beyond;
}

QString OutputKindText(OutputKind kind)
{
    switch (kind) {
    case OutputKind::Idn:
        return QStringLiteral("IDN");
    case OutputKind::EtherDream:
        return QStringLiteral("ETHERDREAM");
    case OutputKind::Beyond:
        break;
    }
    return QStringLiteral("BEYOND");
}

QString OutputKindLabel(OutputKind kind)
{
    switch (kind) {
    case OutputKind::Idn:
        return QStringLiteral("IDN");
    case OutputKind::EtherDream:
        return QStringLiteral("Ether Dream");
    case OutputKind::Beyond:
        break;
    }
    return QStringLiteral("BEYOND");
}

uint16_t DefaultDacPort(OutputKind kind)
{
    return kind == OutputKind::EtherDream ? kEtherDreamPort : kIdnPort;
}

QString DacAddress::Text(OutputKind kind) const
{
    if (port == DefaultDacPort(kind))
        return host;
    // Without brackets, "::1" on port 7000 would come out as "::1:7000", which parses back as one
    // bare IPv6 host.
    const bool v6 = host.contains(QLatin1Char(':'));
    return (v6 ? QStringLiteral("[%1]:%2") : QStringLiteral("%1:%2")).arg(host).arg(port);
}

std::optional<DacAddress> ParseDacAddress(const QString& text, uint16_t defaultPort)
{
    const QString trimmed = text.trimmed();
    DacAddress address{trimmed, defaultPort};
    bool mustBeV6 = false;
    if (trimmed.startsWith(QLatin1Char('['))) {
        mustBeV6 = true;
        const qsizetype close = trimmed.indexOf(QLatin1Char(']'));
        if (close < 0)
            return std::nullopt;
        // For "[::1]:7000" close is 4, so the host is the 3 characters "::1" and rest is ":7000".
        address.host = trimmed.mid(1, close - 1);
        const QString rest = trimmed.mid(close + 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(QLatin1Char(':')))
                return std::nullopt;
            const std::optional<uint16_t> port = ParsePort(rest.mid(1));
            if (!port)
                return std::nullopt;
            address.port = *port;
        }
    } else if (trimmed.count(QLatin1Char(':')) == 1) {
        // Exactly one colon means host and port. In "host:" the empty port fails in ParsePort; in
        // ":7000" the empty host fails in ValidHost below.
        const qsizetype colon = trimmed.indexOf(QLatin1Char(':'));
        address.host = trimmed.left(colon);
        const std::optional<uint16_t> port = ParsePort(trimmed.mid(colon + 1));
        if (!port)
            return std::nullopt;
        address.port = *port;
    } else if (trimmed.count(QLatin1Char(':')) > 1) {
        // Text such as "fe80::1" stays whole as the host and keeps the default port.
        mustBeV6 = true;
    }
    if (!ValidHost(address.host))
        return std::nullopt;
    // Colons in a host are an IPv6 address's, and nothing else's.
    if (mustBeV6 && QHostAddress(address.host).protocol() != QAbstractSocket::IPv6Protocol)
        return std::nullopt;
    return address;
}
