/*
 * Checks and decodes the packets of the preview connection and finds the path of its socket. Parse
 * reads the header, asks FixedPayloadSize what the type needs at least, and copies a payload out
 * only once its size has been checked. SocketPath puts both of its candidate directories through
 * IsPrivateDirectory before it uses one. Nothing is kept between calls.
 */
#include "previewprotocol.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace PreviewProtocol {

namespace {

// Copies instead of casting the pointer, because a record in a packet may be unaligned. The caller
// must have made sure that sizeof(T) bytes are there.
template <typename T> T Read(const unsigned char* data)
{
    T value;
    std::memcpy(&value, data, sizeof(T));
    return value;
}

// Zero is a proper size for messages without payload, so an unknown type is reported through
// `known` and not by the result.
size_t FixedPayloadSize(uint16_t type, bool& known)
{
    known = true;
    switch (type) {
    case MsgHello:
        return sizeof(Hello);
    case MsgCreate:
    case MsgDestroy:
    case MsgOutputOn:
    case MsgOutputOff:
    case MsgBlackout:
        return 0;
    case MsgCallStats:
        return sizeof(CallStats);
    case MsgStatus:
        return sizeof(Status);
    case MsgFrame:
        return sizeof(FrameHeader); // plus the points
    default:
        known = false;
        return 0;
    }
}

} // namespace

const char* ErrorText(ParseError error)
{
    switch (error) {
    case ParseError::None:
        return "no error";
    case ParseError::TooShort:
        return "shorter than a message header";
    case ParseError::BadMagic:
        return "not a preview message";
    case ParseError::UnknownType:
        return "unknown message type";
    case ParseError::SizeMismatch:
        return "size does not match its type";
    case ParseError::BadPointCount:
        return "point count out of range";
    case ParseError::BadCoordinate:
        return "coordinate is not a finite number";
    }
    // Reached only by a value outside the enumeration.
    return "unknown error";
}

// Use `out` only when the result is None: early refusals leave it untouched, while a later one,
// such as a bad coordinate, leaves it partly filled.
ParseError Parse(const unsigned char* data, size_t size, Message& out)
{
    if (data == nullptr || size < sizeof(Header))
        return ParseError::TooShort;
    const auto header = Read<Header>(data);
    if (header.magic != kMagic)
        return ParseError::BadMagic;
    bool known = false;
    const size_t fixed = FixedPayloadSize(header.type, known);
    if (!known)
        return ParseError::UnknownType;
    // Cannot wrap around, as the first check made sure that a whole header is there.
    const size_t payloadSize = size - sizeof(Header);
    // Passing this makes the fixed part readable in every case below. A Hello packet, for example,
    // has 12 bytes of header and 4 of payload.
    if (header.payloadSize != payloadSize || payloadSize < fixed)
        return ParseError::SizeMismatch;
    const unsigned char* payload = data + sizeof(Header);
    out = Message{};
    out.type = static_cast<MessageType>(header.type);

    switch (header.type) {
    case MsgHello:
        if (payloadSize != fixed)
            return ParseError::SizeMismatch;
        out.hello = Read<Hello>(payload);
        break;
    case MsgCallStats:
        if (payloadSize != fixed)
            return ParseError::SizeMismatch;
        out.callStats = Read<CallStats>(payload);
        break;
    case MsgStatus:
        if (payloadSize != fixed)
            return ParseError::SizeMismatch;
        out.status = Read<Status>(payload);
        break;
    case MsgFrame: {
        out.frame = Read<FrameHeader>(payload);
        const int32_t count = out.frame.pointCount;
        // Comes before the size calculation, where a negative count would turn into a huge
        // unsigned number.
        if (count < 0 || count > kMaxFramePoints)
            return ParseError::BadPointCount;
        if (payloadSize != fixed + size_t(count) * sizeof(BeyondPoint))
            return ParseError::SizeMismatch;
        out.points = payload + fixed;
        for (int32_t i = 0; i < count; ++i) {
            const auto point = Read<BeyondPoint>(out.points + size_t(i) * sizeof(BeyondPoint));
            if (!std::isfinite(point.x) || !std::isfinite(point.y) || !std::isfinite(point.z))
                return ParseError::BadCoordinate;
        }
        break;
    }
    default:
        // The types that end up here have no payload, so a single extra byte is refused.
        if (payloadSize != fixed)
            return ParseError::SizeMismatch;
        break;
    }
    return ParseError::None;
}

Header MakeHeader(MessageType type, uint32_t payloadSize)
{
    // The reserved field is sent as zero; Parse does not look at it.
    return Header{kMagic, type, 0, payloadSize};
}

bool IsPrivateDirectory(const std::string& path)
{
    struct stat info
    {
    };
    // lstat looks at a symbolic link itself, which then fails the directory test, even if it leads
    // to a private directory.
    if (path.empty() || lstat(path.c_str(), &info) != 0)
        return false;
    // 077 covers all rights of group and others: mode 0700 passes, while 0750 leaves 050 and is
    // refused.
    return S_ISDIR(info.st_mode) && info.st_uid == geteuid() && (info.st_mode & 077) == 0;
}

std::string SocketPath(std::string& error)
{
    std::string dir;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // A relative path would depend on the current directory. An unsuitable value is no error; the
    // directory under /tmp is used instead.
    if (runtime != nullptr && runtime[0] == '/' && IsPrivateDirectory(runtime)) {
        dir = runtime;
    } else {
        dir = "/tmp/rallyxon-" + std::to_string(geteuid());
        // An existing directory is normal after an earlier run. Since anyone can create names in
        // /tmp, the check that follows decides whether it may be used.
        if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
            error = "cannot create " + dir + ": " + std::strerror(errno);
            return {};
        }
        if (!IsPrivateDirectory(dir)) {
            error = dir + " is not a directory private to this user";
            return {};
        }
    }
    std::string path = dir + "/rallyxon-preview.socket";
    // Equal length is too long as well, because sun_path needs room for the terminating null: with
    // its 108 bytes on Linux, 107 characters fit.
    if (path.size() >= sizeof(sockaddr_un::sun_path)) {
        error = "socket path too long: " + path;
        return {};
    }
    return path;
}

} // namespace PreviewProtocol
