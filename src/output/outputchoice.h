#pragma once

#include <QString>

#include <cstdint>
#include <optional>

// Where the game's pictures go.
enum class OutputKind {
    Beyond,     // the laser-show application, through its SDK library
    Idn,        // an IDN-Stream projector service, over UDP
    EtherDream, // an Ether Dream DAC, over TCP
};

// The kind a stored LaserOutput word names; any other word (and none) is BEYOND.
OutputKind OutputKindFromText(const QString& text);
// The word stored for a kind: "BEYOND", "IDN", "ETHERDREAM".
QString OutputKindText(OutputKind kind);
// Whether frames of this kind go to a network DAC, not to the SDK library.
inline bool IsDacOutput(OutputKind kind)
{
    return kind != OutputKind::Beyond;
}
// The port a DAC of this kind listens on when the address names none.
uint16_t DefaultDacPort(OutputKind kind);

// A DAC's address as the operator types it and LaserOutputAddress stores it.
struct DacAddress
{
    QString host;
    uint16_t port = 0;

    // "host" when the port is the kind's default, "host:port" otherwise;
    // an IPv6 host with a port goes in brackets.
    QString Text(OutputKind kind) const;
    friend bool operator==(const DacAddress&, const DacAddress&) = default;
};

// "host", "host:port", "[v6]" or "[v6]:port" (a bare IPv6 address, which has
// several colons, is all host). Surrounding blanks are ignored. Nothing for
// an empty host, a host with blanks inside, or a port outside 1..65535.
std::optional<DacAddress> ParseDacAddress(const QString& text, uint16_t defaultPort);

// One network DAC as the operator chose it.
struct DacTarget
{
    OutputKind kind = OutputKind::Idn;
    DacAddress address;
    // What the status line and the zone list call it: the projector's service
    // name when it has one, else its address.
    QString name;
    // The IDN unit's service to stream to; 0 is the unit's default.
    uint8_t serviceId = 0;
};

// "IDN" or "Ether Dream", as the status line names the kind.
QString OutputKindLabel(OutputKind kind);
