// Feeds arbitrary bytes to the Ether Dream parsers the program reads the
// network with: broadcasts (the discovery) and responses and statuses (the
// sender). Beyond the sanitizers it checks that what is accepted is exactly
// what the builders would have sent: every field read from its own offset,
// nothing read past the end, and a DAC id that is always six hex digits.
#include "etherdreamprotocol.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>

namespace {

void Require(bool condition, const char* what)
{
    if (condition)
        return;
    std::fprintf(stderr, "fuzz_etherdreamprotocol: %s\n", what);
    std::abort();
}
#define REQUIRE(condition) Require(condition, #condition)

bool SameBytes(const QByteArray& built, const std::uint8_t* data, std::size_t size)
{
    return std::size_t(built.size()) == size && std::memcmp(built.constData(), data, size) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace etherdream;
    const std::span<const std::uint8_t> bytes(data, size);

    const auto broadcast = ParseBroadcast(bytes);
    REQUIRE(broadcast.has_value() == (size >= kBroadcastSize));
    if (broadcast) {
        REQUIRE(SameBytes(BuildBroadcast(*broadcast), data, kBroadcastSize));
        const QString id = DacId(broadcast->mac);
        REQUIRE(id.size() == 6);
        REQUIRE(LooksLikeDacId(id));
    }

    const auto response = ParseResponse(bytes);
    REQUIRE(response.has_value() == (size >= kResponseSize));
    if (response) {
        QByteArray built;
        AppendResponse(built, *response);
        REQUIRE(SameBytes(built, data, kResponseSize));
    }

    const auto status = ParseStatus(bytes);
    REQUIRE(status.has_value() == (size >= kStatusSize));
    if (status) {
        QByteArray built;
        AppendStatus(built, *status);
        REQUIRE(SameBytes(built, data, kStatusSize));
    }
    return 0;
}
