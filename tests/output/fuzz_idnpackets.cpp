// Feeds arbitrary datagrams to the IDN reply parsers the program uses to find
// and stream to projectors (scan replies, service maps, acknowledges), and
// arbitrary bytes to the name cleaner. Beyond the sanitizers it checks what
// the discovery and the window rely on: whatever is accepted lies inside the
// datagram, and every name is valid UTF-8 with nothing that could reorder,
// break or hide what is shown beside it.
#include "idnpackets.h"

#include <QChar>
#include <QList>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

namespace {

void Require(bool condition, const char* what)
{
    if (condition)
        return;
    std::fprintf(stderr, "fuzz_idnpackets: %s\n", what);
    std::abort();
}
#define REQUIRE(condition) Require(condition, #condition)

bool Shown(char32_t c)
{
    switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return false;
    default:
        return !(c >= 0xD800 && c <= 0xDFFF);
    }
}

// A cleaned name: valid UTF-8 (it survives a round trip unchanged), no more
// than a replacement character for every byte it came from, only characters
// that are shown, and clean already.
void CheckName(const std::string& name, std::size_t fromBytes)
{
    REQUIRE(name.size() <= 3 * fromBytes);
    const QString text = QString::fromStdString(name);
    REQUIRE(text.toStdString() == name);
    const QList<uint> points = text.toUcs4();
    for (const uint c : points)
        REQUIRE(Shown(char32_t(c)));
    REQUIRE(idn::CleanName(name) == name);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> datagram(data, size);
    CheckName(idn::CleanName(std::string_view(reinterpret_cast<const char*>(data), size)), size);

    // The sequence the caller expects is the one the datagram carries, so
    // that the fuzzer gets past that check without guessing it.
    const std::uint16_t sequence = size >= 4 ? std::uint16_t(data[2] << 8 | data[3]) : 0;
    if (const auto scan = idn::ParseScanResponse(datagram, sequence)) {
        REQUIRE(size == 44);
        REQUIRE(scan->unitId[0] > 0 && scan->unitId[0] < scan->unitId.size());
        CheckName(scan->hostName, 20);
    }
    if (const auto map = idn::ParseServiceMapResponse(datagram, sequence)) {
        REQUIRE(size >= 8);
        REQUIRE(8 + (map->relays.size() + map->services.size()) * 24 <= size);
        for (const auto* entries : {&map->relays, &map->services})
            for (const idn::ServiceEntry& entry : *entries)
                CheckName(entry.name, 20);
    }
    if (const auto ack = idn::ParseAcknowledge(datagram)) {
        REQUIRE(ack->structSize >= 4);
        REQUIRE(std::size_t(ack->structSize) + 4 <= size);
        REQUIRE(ack->sequence == sequence);
    }
    return 0;
}
