#pragma once

// The messages that the SDK stand-in (libBEYONDIOx64.so) and laser-preview
// exchange over a local sequenced-packet socket. One message is one packet:
// a Header, then its payload. All fields are little-endian, as on the host.
// Kept free of Qt: the stand-in links nothing but the C++ library.

#include "beyondsdk.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace PreviewProtocol {

inline constexpr uint32_t kMagic = 0x31565852; // "RXV1"

// The most points a frame may hold: the program's frame limit.
inline constexpr int kMaxFramePoints = 8192;

enum MessageType : uint16_t {
    // program (through the stand-in) -> preview
    MsgHello = 1,     // Hello: once after connecting
    MsgCreate = 2,    // no payload: ldbCreate
    MsgDestroy = 3,   // no payload: ldbDestroy
    MsgOutputOn = 4,  // no payload: ldbEnableLaserOutput
    MsgOutputOff = 5, // no payload: ldbDisableLaserOutput
    MsgBlackout = 6,  // no payload: ldbBlackout
    MsgFrame = 7,     // FrameHeader, then pointCount BeyondPoint records
    MsgCallStats = 8, // CallStats: about once a second
    // preview -> program
    MsgStatus = 100, // Status: on accepting a connection, then every 100 ms
};

struct Header
{
    uint32_t magic;
    uint16_t type;
    uint16_t reserved;
    uint32_t payloadSize;
};
static_assert(sizeof(Header) == 12);

struct Hello
{
    int32_t pid;
};

// The scalar arguments of ldbSendFrame, passed on as the program gave them.
struct FrameHeader
{
    int32_t mode;       // first argument (the program passes 2)
    int32_t zone;       // zone index, 0 = first zone
    int32_t option;     // third argument (0)
    int32_t scanRate;   // eighth argument (100)
    int32_t last;       // ninth argument (-1)
    uint32_t sequence;  // counts every frame the stand-in was given, sent or not
    int32_t pointCount; // 0..kMaxFramePoints
};
static_assert(sizeof(FrameHeader) == 28);

struct CallStats
{
    uint32_t calls;         // entry-point calls since the last report
    uint32_t slowestCallUs; // slowest of them, microseconds
};

struct Status
{
    int32_t build;
    int32_t zones;
};

inline constexpr size_t kMaxMessageSize =
    sizeof(Header) + sizeof(FrameHeader) + size_t(kMaxFramePoints) * sizeof(BeyondPoint);

// Why a message was refused.
enum class ParseError {
    None,
    TooShort,
    BadMagic,
    UnknownType,
    SizeMismatch,
    BadPointCount,
    BadCoordinate,
};
const char* ErrorText(ParseError error);

// A checked message. The pointers point into the buffer given to Parse.
struct Message
{
    MessageType type = MsgHello;
    Hello hello{};
    FrameHeader frame{};
    const unsigned char* points = nullptr; // frame.pointCount records, possibly unaligned
    CallStats callStats{};
    Status status{};
};

// Checks one received packet of `size` bytes completely: magic, type, the
// exact size the type demands, the point count, and finite coordinates.
ParseError Parse(const unsigned char* data, size_t size, Message& out);

// Writes a header for a payload of `payloadSize` bytes.
Header MakeHeader(MessageType type, uint32_t payloadSize);

// The socket's path: $XDG_RUNTIME_DIR when it is a directory private to this
// user, else /tmp/rallyxon-<uid> (created with mode 0700, and refused unless
// it is a directory of this user that nobody else can enter). Empty on
// failure, with the reason in `error`.
std::string SocketPath(std::string& error);

// True when `path` is a real directory (no symlink) owned by the effective
// user with no access for group or others.
bool IsPrivateDirectory(const std::string& path);

} // namespace PreviewProtocol
