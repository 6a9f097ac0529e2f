#pragma once

// The Ether Dream wire format: the DAC's UDP broadcast, its TCP commands and
// responses. Pure functions over bytes, every field little-endian. Parsers
// take whatever arrived and answer nothing rather than read past it.

#include "dacpoint.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace etherdream {

inline constexpr quint16 kBroadcastPort = 7654;
inline constexpr quint16 kStreamPort = 7765;

inline constexpr std::size_t kStatusSize = 20;
inline constexpr std::size_t kResponseSize = 22;
inline constexpr std::size_t kBroadcastSize = 36;
inline constexpr std::size_t kPointSize = 18;
inline constexpr std::size_t kDataHeaderSize = 3;
inline constexpr std::size_t kVersionSize = 32;
// The buffer of the first model; a DAC whose broadcast was not heard is
// assumed to hold no more.
inline constexpr int kSmallestCapacity = 1799;
// A data command counts its points in 16 bits.
inline constexpr int kMaxPointsPerData = 0xFFFF;

enum Command : std::uint8_t {
    kPrepare = 'p',
    kBegin = 'b',
    kUpdate = 'u',
    kQueueRate = 0x71, // 'q'
    kData = 'd',
    kStop = 's',
    kEmergencyStop = 0x00, // 0xFF as well
    kEmergencyStopAlt = 0xFF,
    kClearEmergencyStop = 'c',
    kPing = '?',
    kVersion = 'v',
};

enum Reply : std::uint8_t {
    kAck = 'a',
    kNakFull = 'F',
    kNakInvalid = 'I',
    kNakStopCondition = '!',
};

enum class LightEngine : std::uint8_t { Ready = 0, WarmUp = 1, CoolDown = 2, EmergencyStop = 3 };
enum class Playback : std::uint8_t { Idle = 0, Prepared = 1, Playing = 2 };

// Light engine flags.
inline constexpr std::uint16_t kFlagEstopCommand = 1u << 0;
inline constexpr std::uint16_t kFlagEstopInput = 1u << 1;
// The two conditions that a 'c' cannot clear while they last: the stop input
// still held, the projector still too hot. The bits beside them say only that
// a stop happened for that cause.
inline constexpr std::uint16_t kFlagEstopInputActive = 1u << 2;
inline constexpr std::uint16_t kFlagOverTemperature = 1u << 3;
inline constexpr std::uint16_t kFlagOverTemperatureActive = 1u << 4;
inline constexpr std::uint16_t kFlagLinkLost = 1u << 5;
// Playback flags.
inline constexpr std::uint16_t kFlagShutterOpen = 1u << 0;
inline constexpr std::uint16_t kFlagUnderflow = 1u << 1;
inline constexpr std::uint16_t kFlagStoppedByEstop = 1u << 2;

// Point control: take the next queued rate when this point plays.
inline constexpr std::uint16_t kControlRateChange = 0x8000;

struct Status
{
    std::uint8_t protocol = 0;
    std::uint8_t lightEngineState = 0; // LightEngine, but any byte a DAC sends
    std::uint8_t playbackState = 0;    // Playback, likewise
    std::uint8_t source = 0;
    std::uint16_t lightEngineFlags = 0;
    std::uint16_t playbackFlags = 0;
    std::uint16_t sourceFlags = 0;
    std::uint16_t bufferFullness = 0;
    std::uint32_t pointRate = 0;
    std::uint32_t pointCount = 0;

    bool Playing() const { return playbackState == std::uint8_t(Playback::Playing); }
    bool Idle() const { return playbackState == std::uint8_t(Playback::Idle); }
    friend bool operator==(const Status&, const Status&) = default;
};

struct Broadcast
{
    std::array<std::uint8_t, 6> mac{};
    std::uint16_t hardwareRevision = 0;
    std::uint16_t softwareRevision = 0;
    std::uint16_t bufferCapacity = 0;
    std::uint32_t maxPointRate = 0;
    Status status;

    friend bool operator==(const Broadcast&, const Broadcast&) = default;
};

struct Response
{
    std::uint8_t reply = 0;   // Reply, or whatever byte came
    std::uint8_t command = 0; // the command answered
    Status status;

    friend bool operator==(const Response&, const Response&) = default;
};

// One point as the DAC takes it.
struct WirePoint
{
    std::uint16_t control = 0;
    std::int16_t x = 0;
    std::int16_t y = 0;
    std::uint16_t r = 0;
    std::uint16_t g = 0;
    std::uint16_t b = 0;
    std::uint16_t i = 0;
    std::uint16_t u1 = 0;
    std::uint16_t u2 = 0;

    bool Lit() const { return (r | g | b) != 0; }
    friend bool operator==(const WirePoint&, const WirePoint&) = default;
};

// The id users see on the DAC's label: its MAC's last three bytes in upper-case hex.
QString DacId(const std::array<std::uint8_t, 6>& mac);
// Whether text is written as such an id (six hex digits, any case).
bool LooksLikeDacId(const QString& text);

// A broadcast of at least 36 bytes (later models may append; that is ignored).
std::optional<Broadcast> ParseBroadcast(std::span<const std::uint8_t> bytes);
// Exactly one status or response; shorter input gives nothing.
std::optional<Status> ParseStatus(std::span<const std::uint8_t> bytes);
std::optional<Response> ParseResponse(std::span<const std::uint8_t> bytes);
std::optional<WirePoint> ParsePoint(std::span<const std::uint8_t> bytes);

// The colour goes over at full 16 bits; the intensity channel carries the
// brightest of the three, so a projector that modulates by intensity alone
// is dark exactly where the point is dark and never brighter than its colour.
WirePoint ToWirePoint(const DacPoint& point, bool takeQueuedRate = false);

// Builders append one command to out.
void AppendPrepare(QByteArray& out);
void AppendBegin(QByteArray& out, std::uint32_t pointRate);
void AppendUpdate(QByteArray& out, std::uint32_t pointRate);
void AppendQueueRate(QByteArray& out, std::uint32_t pointRate);
void AppendStop(QByteArray& out);
void AppendEmergencyStop(QByteArray& out);
void AppendClearEmergencyStop(QByteArray& out);
void AppendPing(QByteArray& out);
void AppendVersion(QByteArray& out);
// A data command with every point of points (at most kMaxPointsPerData).
void AppendData(QByteArray& out, std::span<const WirePoint> points);
// The header of a data command whose points are appended one by one after it.
void AppendDataHeader(QByteArray& out, std::uint16_t count);
void AppendPoint(QByteArray& out, const WirePoint& point);

// What a DAC sends, for emulators and tests.
void AppendStatus(QByteArray& out, const Status& status);
void AppendResponse(QByteArray& out, const Response& response);
QByteArray BuildBroadcast(const Broadcast& broadcast);

} // namespace etherdream
