// The IDN datagrams byte by byte against vectors written out by hand, the
// fragmentation of large frames, and the parsers against malformed and
// hostile replies.
#include "idnpackets.h"
#include "idnwire.h"

#include <QtTest>

#include <random>
#include <vector>

using Bytes = std::vector<uint8_t>;
// Qt Test stores each data column as a QVariant, so Bytes must be known to Qt's meta-type system
// before addColumn<Bytes> and QFETCH(Bytes, ...) can carry it. The macro specialises a Qt template
// and has to stay outside the unnamed namespace below.
Q_DECLARE_METATYPE(Bytes)

namespace {

// Turns a hand-written vector into bytes. QByteArray::fromHex skips characters that are not hex
// digits, so the spaces in some vectors only group the digits.
Bytes Hex(const char* text)
{
    const QByteArray bytes = QByteArray::fromHex(text);
    return Bytes(bytes.begin(), bytes.end());
}

// Renders bytes as spaced hex, so a failed comparison prints both datagrams readably. Different
// lengths give different texts, so comparing the texts also compares the sizes.
QByteArray Show(std::span<const uint8_t> b)
{
    return QByteArray(reinterpret_cast<const char*>(b.data()), qsizetype(b.size())).toHex(' ');
}

// Writes with `write` into a roomy buffer and returns what it wrote.
template <typename Write> Bytes Written(Write write)
{
    // Larger than the biggest datagram expected here, 1454 bytes, so a writer that runs past the
    // datagram limit shows up as a wrong size and not as a refusal.
    std::array<uint8_t, 2048> buffer{};
    const std::size_t n = write(std::span<uint8_t>(buffer));
    // Trusts the writer's return value for the length: a writer that returns 0 gives an empty
    // vector, which callers can test for.
    return Bytes(buffer.begin(), buffer.begin() + std::ptrdiff_t(n));
}

// A macro and not a function, because QCOMPARE returns from the function it stands in and reports
// that line. Inside a helper, a failure would not stop the calling test.
#define COMPARE_BYTES(actual, expected) QCOMPARE(Show(actual), Show(expected))

// Two points chosen for their edges: negative, largest and smallest coordinates, and colours whose
// halves differ. On the wire a sample takes 7 bytes, two for each coordinate with the high byte
// first, then the high byte of each colour. The first point becomes fffe 7fff ff 80 00: its last
// colour, 0x00FF, is cut to 00 and not rounded up.
const std::vector<DacPoint> kTwoPoints = {
    {-2, 0x7FFF, 0xFF00, 0x8000, 0x00FF},
    {1000, -32768, 0x0100, 0x0000, 0xFFFF},
};

// Sixteen bytes, which is the four 32-bit words announced by the leading 04 of the configuration
// headers below. The literals are split in the middle of a byte (17 digits, then 15), so they only
// make sense joined.
const char* kDictionaryHex = "42004010421040105"
                             "27e521451cc0000";

// Builds points that differ from one another, so a byte lost, doubled or moved when fragments are
// joined shows up. The third field, i * 256, changes its high byte with each point, and that is
// the byte the wire keeps.
std::vector<DacPoint> Ramp(std::size_t n)
{
    // The arithmetic is unsigned and wraps, and the cast to int16_t brings back the sign: i = 0
    // gives x = -20000, i = 999 gives 16963. Up to i = 1426 x stays in range; beyond that it would
    // wrap round to negative values.
    std::vector<DacPoint> points(n);
    for (std::size_t i = 0; i < n; ++i)
        points[i] = {int16_t(i * 37 - 20000), int16_t(20000 - i * 11), uint16_t(i * 256), uint16_t(i * 512),
                     uint16_t(65535 - i)};
    return points;
}

// Builds a well-formed scan reply of 44 bytes: a 4-byte header, 4 bytes of fixed fields, a 16-byte
// unit ID and a 20-byte name. The struct size 0x28 is 40, all that follows the header. The tests
// below change single bytes by offset, so the layout must not move.
Bytes ScanReplyBytes(uint16_t sequence, const char* name = "Laser-1")
{
    Bytes d = Hex("1100");
    d.push_back(uint8_t(sequence >> 8));
    d.push_back(uint8_t(sequence));
    // Offset 4 holds the struct size, 5 the protocol version, 6 the status and 8 the length that
    // opens the unit ID, here 7.
    const Bytes payload = Hex("28100100"
                              "07010011223344550000000000000000");
    d.insert(d.end(), payload.begin(), payload.end());
    Bytes field(20, 0);
    // A name of 20 characters would fill the field and leave no terminating zero; shorter ones are
    // padded with zeros.
    for (std::size_t i = 0; name[i] && i < 20; ++i)
        field[i] = uint8_t(name[i]);
    d.insert(d.end(), field.begin(), field.end());
    return d;
}

// Builds one entry of a service map: four single-byte fields and a 20-byte name, 24 bytes in all,
// with a longer name cut and a shorter one padded with zeros.
Bytes Entry(uint8_t id, uint8_t type, uint8_t flags, uint8_t relay, const char* name, std::size_t size = 24)
{
    Bytes e = {id, type, flags, relay};
    for (std::size_t i = 0; i < 20; ++i)
        e.push_back(i < strlen(name) ? uint8_t(name[i]) : 0);
    // Bytes beyond the known 24 are filled with 0xAA and not zero, so a parser that took them for
    // a field would return something visibly wrong.
    e.resize(size, 0xAA);
    return e;
}

// One relay and two services: a projector and something else.
Bytes ServiceMapBytes(uint16_t sequence)
{
    // After the packet header come the struct size 4, the entry size 24, one relay and two
    // services. With three entries the whole is 4 + 4 + 3 * 24 = 80 bytes. Relays have to come
    // before services, since only the two counts tell them apart.
    Bytes d = {0x13, 0x00, uint8_t(sequence >> 8), uint8_t(sequence), 4, 24, 1, 2};
    for (const Bytes& e :
         {Entry(0, 0, 0, 1, "Relay"), Entry(1, 0x80, 0x01, 0, "Laser A"), Entry(2, 0x05, 0, 0, "DMX out")})
        d.insert(d.end(), e.begin(), e.end());
    return d;
}

} // namespace

// Qt Test runs each private slot as a test, and a slot named with _data fills the rows for the one
// it is named after. What the writers produce is held against literal bytes or read back with
// DecodeWire, and the parsers are fed datagrams built by the helpers above.
class TestIdnPackets : public QObject
{
    Q_OBJECT

private slots:
    void packetHeader()
    {
        COMPARE_BYTES(Written([](auto out) { return idn::WriteScanRequest(out, 0xBEEF); }), Hex("1000beef"));
        COMPARE_BYTES(Written([](auto out) { return idn::WriteServiceMapRequest(out, 2); }), Hex("12000002"));
        // The client group lives in the low four bits only.
        COMPARE_BYTES(Written([](auto out) {
                          return idn::WritePacketHeader(out, {idn::Command::Message, 0xF7, 0x0102});
                      }),
                      Hex("40070102"));
        // One byte less than the header needs. The writers report 0 when the buffer is too small,
        // and that is how a caller learns there is nothing to send.
        std::array<uint8_t, 3> small{};
        QCOMPARE(idn::WriteScanRequest(small, 1), std::size_t(0));
    }

    void waveMessage_data()
    {
        QTest::addColumn<bool>("withConfig");
        QTest::addColumn<bool>("askAck");
        QTest::addColumn<int>("channel");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<Bytes>("expected");
        const QByteArray samples = "fffe7fffff8000"
                                   "03e88000 0100ff";
        // Dark samples keep their positions and lose only the three colour bytes.
        const QByteArray darkSamples = "fffe7fff000000"
                                       "03e88000000000";
        // The length 002e is 46 and counts from itself to the end: 2 + 2 + 4 for length, content
        // ID and timestamp, 4 + 16 for configuration and dictionary, 4 for the chunk header and 14
        // for two samples. With the packet header that makes 50 bytes. In c001 the 0x4000 bit
        // announces the configuration and the low byte is the chunk type; 04010001 ends with
        // service 0 and mode 1.
        QTest::newRow("with configuration") << true << false << 0 << false
                                            << Hex(QByteArray("40001234"
                                                              "002e"
                                                              "c001"
                                                              "01020304"
                                                              "04010001") +
                                                   kDictionaryHex + "00000042" + samples);
        // Without the 20 bytes of configuration the length drops to 26, 001a, and the 0x4000 bit
        // is clear. The channel sits in the low half of the content ID's high byte, so channel 5
        // gives 8501. Asking for an acknowledge changes only the command, 40 to 41.
        QTest::newRow("without configuration, asking, channel 5") << false << true << 5 << false
                                                                  << Hex(QByteArray("41001234"
                                                                                    "001a"
                                                                                    "8501"
                                                                                    "01020304"
                                                                                    "00000042") +
                                                                         samples);
        QTest::newRow("dark") << true << false << 0 << true
                              << Hex(QByteArray("40001234"
                                                "002e"
                                                "c001"
                                                "01020304"
                                                "04010001") +
                                     kDictionaryHex + "00000042" + darkSamples);
    }
    void waveMessage()
    {
        QFETCH(bool, withConfig);
        QFETCH(bool, askAck);
        QFETCH(int, channel);
        QFETCH(bool, dark);
        QFETCH(Bytes, expected);
        const idn::ChannelSetup setup{uint8_t(channel), 0, idn::ServiceMode::Continuous};
        const idn::MessageHead head{askAck ? idn::Command::MessageAckRequest : idn::Command::Message, 0,
                                    0x1234, 0x01020304, withConfig};
        const Bytes bytes = Written([&](auto out) {
            return idn::WriteSampleMessage(out, setup, head, idn::ChunkType::WaveSamples, 0x42, 0, kTwoPoints,
                                           dark);
        });
        COMPARE_BYTES(bytes, expected);
        // The same bytes must also satisfy the tests' own decoder, which later tests rely on in
        // place of literal vectors.
        QVERIFY2(DecodeWire(bytes).Ok(), qPrintable(DecodeWire(bytes).error));
    }

    // Against the wave vector, the chunk type becomes 02, the configuration ends in service 3 and
    // mode 2, and the chunk header 01000064 holds the once flag in its top byte and 100 = 0x64 µs
    // below it. The timestamp is the largest 32-bit value and must pass through unchanged.
    void frameMessageOnce()
    {
        // Discrete mode, a service of its own, scanned once, 100 µs.
        const idn::ChannelSetup setup{0, 3, idn::ServiceMode::Discrete};
        const Bytes bytes = Written([&](auto out) {
            return idn::WriteSampleMessage(out, setup, {idn::Command::Message, 0, 7, 0xFFFFFFFF, true},
                                           idn::ChunkType::FrameSamples, 100, idn::kChunkOnce, kTwoPoints,
                                           false);
        });
        COMPARE_BYTES(bytes, Hex(QByteArray("40000007"
                                            "002e"
                                            "c002"
                                            "ffffffff"
                                            "04010302") +
                                 kDictionaryHex +
                                 "01000064"
                                 "fffe7fffff8000"
                                 "03e880000100ff"));
    }

    void tooSmallBufferWritesNothing()
    {
        std::array<uint8_t, 49> almost{}; // the message above takes 50
        QCOMPARE(idn::WriteSampleMessage(almost, {}, {idn::Command::Message, 0, 0, 0, true},
                                         idn::ChunkType::WaveSamples, 1, 0, kTwoPoints, false),
                 std::size_t(0));
        // A message without a chunk takes 12 bytes: the packet header, then length, content ID and
        // timestamp. One byte less must be refused.
        std::array<uint8_t, 11> shortVoid{};
        QCOMPARE(idn::WriteVoidMessage(shortVoid, {}, {}), std::size_t(0));
    }

    // The duration shares a 32-bit word with the chunk flags, which hold the top byte. Uncapped,
    // 0x12345678 would put 0x12 into the flags, and merely masking it would leave the unrelated
    // 0x345678; the writer has to give the largest 24-bit value and leave the flags at 0.
    void durationIsCappedAt24Bits()
    {
        const Bytes bytes = Written([&](auto out) {
            return idn::WriteSampleMessage(out, {}, {}, idn::ChunkType::WaveSamples, 0x12345678, 0,
                                           kTwoPoints, false);
        });
        const WireMessage m = DecodeWire(bytes);
        QCOMPARE(m.chunkFlags, uint8_t(0));
        QCOMPARE(m.durationUs, idn::kMaxDurationUs);
    }

    void keepAliveAndClose()
    {
        COMPARE_BYTES(
            Written([](auto out) {
                // The head asks for a configuration, but a void message has none to carry: the
                // content ID stays 8000 and the length 8.
                return idn::WriteVoidMessage(out, {}, {idn::Command::Message, 0, 0x0007, 0x00ABCDEF, true});
            }),
            Hex("40000007"
                "0008"
                "8000"
                "00abcdef"));
        // The close takes the channel's number but no service and no mode.
        const idn::ChannelSetup setup{3, 9, idn::ServiceMode::Discrete};
        COMPARE_BYTES(
            Written([&](auto out) {
                // Here the head asks for no configuration and the close writes one all the same,
                // since the configuration word 00020000 is what carries the close. Its length is
                // 12, and c300 combines the configuration bit with channel 3. Client group 2 goes
                // into the packet header's second byte.
                return idn::WriteChannelClose(out, setup, {idn::Command::Message, 2, 0x00FF, 0x10, false});
            }),
            Hex("400200ff"
                "000c"
                "c300"
                "00000010"
                "00020000"));
        COMPARE_BYTES(Written([](auto out) { return idn::WriteSessionClose(out, 2, 0x0100); }),
                      Hex("44020100"));
    }

    // Sends 1000 points through FrameFragments, decodes each datagram and joins the data again.
    // After 1418 + 3 * 1442 = 5744 bytes, 1256 are left, and with the 12 header bytes of a sequel
    // the last datagram is 1268.
    void fragmentsOfALargeFrame()
    {
        const std::vector<DacPoint> frame = Ramp(1000);
        const idn::ChannelSetup setup{0, 0, idn::ServiceMode::Discrete};
        idn::FrameFragments fragments(setup, frame, 33300, idn::kChunkOnce, true, false);
        std::vector<WireMessage> sent;
        std::vector<std::size_t> sizes;
        uint16_t sequence = 0xFFFE; // wraps on the way
        while (!fragments.Done()) {
            const Bytes bytes = Written([&](auto out) {
                // The same head is passed each time except for the sequence, which the caller
                // counts. FrameFragments itself moves the timestamp on and leaves the
                // configuration out of the sequels, although the head still asks for it.
                return fragments.WriteNext(out, {idn::Command::Message, 0, sequence++, 5000, true});
            });
            // Also ends the loop if a write fails: with nothing written, Done() might never become
            // true.
            QVERIFY(!bytes.empty());
            sizes.push_back(bytes.size());
            sent.push_back(DecodeWire(bytes));
            QVERIFY2(sent.back().Ok(), qPrintable(sent.back().error));
        }
        // 7000 sample bytes: 1418 beside the first fragment's headers, then 1442 a sequel.
        QCOMPARE(fragments.DatagramCount(), std::size_t(5));
        QCOMPARE(sizes, (std::vector<std::size_t>{1454, 1454, 1454, 1454, 1268}));

        const WireMessage& first = sent.front();
        QCOMPARE(first.chunkType, uint8_t(0x03));
        QVERIFY(first.hasConfig);
        QCOMPARE(first.serviceMode, uint8_t(0x02));
        QCOMPARE(first.chunkFlags, idn::kChunkOnce);
        QCOMPARE(first.durationUs, 33300u);
        QCOMPARE(first.timestamp, 5000u);
        // The data has to be joined before decoding because the cuts fall inside samples: 1418 is
        // 202 * 7 + 4, so the first fragment ends between a point's position and its colours. A
        // sequel's 1442 bytes are exactly 206 samples, so each later cut falls at the same place.
        Bytes joined = first.data;
        for (std::size_t i = 1; i < sent.size(); ++i) {
            const WireMessage& sequel = sent[i];
            QCOMPARE(sequel.chunkType, uint8_t(0xC0));
            QVERIFY(!sequel.hasConfig && !sequel.hasChunkHeader);
            // In a sequel, bit 14 of the content ID does not announce a configuration but marks
            // the last fragment, so it must be set on that one alone.
            QCOMPARE(sequel.bit14, i + 1 == sent.size());
            // Each sequel is stamped 1 µs after the fragment before it, which gives the pieces of
            // one frame distinct, ordered timestamps.
            QCOMPARE(sequel.timestamp, uint32_t(5000 + i));
            // The sequence runs fffe, ffff, 0000, 0001, 0002; the cast makes the expected value
            // wrap in the same way.
            QCOMPARE(sequel.sequence, uint16_t(0xFFFE + i));
            joined.insert(joined.end(), sequel.data.begin(), sequel.data.end());
        }
        WireMessage whole;
        whole.data = joined;
        const std::vector<WireSample> samples = whole.Samples();
        QCOMPARE(joined.size(), std::size_t(7000));
        for (std::size_t i = 0; i < frame.size(); ++i) {
            QCOMPARE(samples[i].x, frame[i].x);
            QCOMPARE(samples[i].y, frame[i].y);
            QCOMPARE(samples[i].r, uint8_t(frame[i].r >> 8));
            QCOMPARE(samples[i].b, uint8_t(frame[i].b >> 8));
        }
        // Once all fragments are out, a further call writes nothing and does not begin the frame
        // again.
        Bytes more(2048);
        QCOMPARE(fragments.WriteNext(more, {}), std::size_t(0));
    }

    // Where one datagram stops being enough.
    void fragmentLimit_data()
    {
        QTest::addColumn<int>("samples");
        QTest::addColumn<bool>("withConfig");
        QTest::addColumn<int>("datagrams");
        QTest::addColumn<int>("firstSize");
        // Headers take 36 bytes with a configuration and 16 without, and a datagram holds 1454. So
        // 202 samples give 36 + 1414 = 1450 and fit, while 203 would need 1457. Without a
        // configuration 205 give 16 + 1435 = 1451 and 206 would need 1458. A split frame fills its
        // first datagram to the limit.
        QTest::newRow("202 with configuration") << 202 << true << 1 << 1450;
        QTest::newRow("203 with configuration") << 203 << true << 2 << 1454;
        QTest::newRow("205 without") << 205 << false << 1 << 1451;
        QTest::newRow("206 without") << 206 << false << 2 << 1454;
        QTest::newRow("2 without") << 2 << false << 1 << 30;
    }
    void fragmentLimit()
    {
        QFETCH(int, samples);
        QFETCH(bool, withConfig);
        QFETCH(int, datagrams);
        QFETCH(int, firstSize);
        const std::vector<DacPoint> frame = Ramp(std::size_t(samples));
        idn::FrameFragments fragments({}, frame, 1000, 0, withConfig, false);
        QCOMPARE(int(fragments.DatagramCount()), datagrams);
        const Bytes first = Written([&](auto out) { return fragments.WriteNext(out, {}); });
        QCOMPARE(int(first.size()), firstSize);
        // A frame that fits whole has a chunk type of its own, 02; 03 tells the receiver that
        // sequels follow.
        QCOMPARE(DecodeWire(first).chunkType, uint8_t(datagrams == 1 ? 0x02 : 0x03));
        std::size_t bytes = DecodeWire(first).data.size();
        while (!fragments.Done()) {
            const Bytes sequel = Written([&](auto out) { return fragments.WriteNext(out, {}); });
            QVERIFY(sequel.size() <= idn::kMaxDatagram);
            bytes += DecodeWire(sequel).data.size();
        }
        // Counting the data bytes over all datagrams shows that none is dropped or sent twice at a
        // cut.
        QCOMPARE(bytes, frame.size() * idn::kSampleSize);
    }

    void darkFragmentsCarryNoColour()
    {
        // 600 samples split across fragments inside samples: colour is bytes 4-6 of every 7.
        const std::vector<DacPoint> frame = Ramp(600);
        idn::FrameFragments fragments({}, frame, 1000, 0, false, true);
        // Runs on across the fragments and is not reset for each one. Without a configuration the
        // first fragment carries 1438 bytes, 205 samples and 3 bytes, so the next begins inside a
        // position; only the offset in the whole frame tells which bytes are colour.
        std::size_t offset = 0;
        while (!fragments.Done()) {
            const WireMessage m = DecodeWire(Written([&](auto out) { return fragments.WriteNext(out, {}); }));
            for (uint8_t byte : m.data) {
                if (offset % idn::kSampleSize >= 4)
                    QCOMPARE(byte, uint8_t(0));
                ++offset;
            }
        }
        QCOMPARE(offset, frame.size() * idn::kSampleSize);
        // A piece starting inside a sample is that sample's tail.
        Bytes whole(14), piece(9);
        // The third argument is a byte offset into the encoded frame, and the size of the output
        // decides how much is written: 14 - 5 = 9 bytes from offset 5, which begins at the first
        // point's second colour byte.
        idn::EncodeSampleBytes(whole, kTwoPoints, 0, false);
        idn::EncodeSampleBytes(piece, kTwoPoints, 5, false);
        COMPARE_BYTES(piece, Bytes(whole.begin() + 5, whole.end()));
    }

    void scanResponse_data()
    {
        QTest::addColumn<Bytes>("datagram");
        QTest::addColumn<bool>("accepted");
        const Bytes good = ScanReplyBytes(0x0102);
        // Returns a copy of the good reply with one byte replaced, so each row is wrong in a
        // single place and a refusal can be put down to that byte.
        auto changed = [&](std::size_t at, uint8_t value) {
            Bytes d = good;
            d[at] = value;
            return d;
        };
        QTest::newRow("good") << good << true;
        QTest::newRow("empty") << Bytes{} << false;
        QTest::newRow("header only") << Hex("11000102") << false;
        QTest::newRow("one byte short") << Bytes(good.begin(), good.end() - 1) << false;
        Bytes longer = good;
        longer.push_back(0);
        // The reply must be exactly 44 bytes: one byte more is refused just as one less is.
        QTest::newRow("one byte long") << longer << false;
        QTest::newRow("scan request, not response") << changed(0, 0x10) << false;
        QTest::newRow("service map response") << changed(0, 0x13) << false;
        QTest::newRow("other sequence") << changed(3, 0x03) << false;
        QTest::newRow("struct size 39") << changed(4, 39) << false;
        QTest::newRow("unit ID length 0") << changed(8, 0) << false;
        // The length byte is itself part of the 16-byte field and leaves 15 for the ID, so 15 is
        // the largest length accepted and 16 the first refused.
        QTest::newRow("unit ID longer than its field") << changed(8, 16) << false;
        QTest::newRow("unit ID of 15") << changed(8, 15) << true;
    }
    void scanResponse()
    {
        QFETCH(Bytes, datagram);
        QFETCH(bool, accepted);
        const auto reply = idn::ParseScanResponse(datagram, 0x0102);
        QCOMPARE(reply.has_value(), accepted);
        // Only the unchanged reply has its fields compared; the row with length 15 is accepted too
        // but differs in unitId[0], which holds the length byte.
        if (reply && datagram == ScanReplyBytes(0x0102)) {
            QCOMPARE(reply->hostName, std::string("Laser-1"));
            QCOMPARE(reply->status, uint8_t(0x01));
            QCOMPARE(reply->protocolVersion, uint8_t(0x10));
            QCOMPARE(reply->unitId[0], uint8_t(7));
            QCOMPARE(reply->unitId[7], uint8_t(0x55));
        }
    }

    void namesOfTwentyBytes_data()
    {
        QTest::addColumn<Bytes>("field");
        QTest::addColumn<QString>("name");
        QTest::newRow("padded") << Bytes{'A', 'b', 0, 0} << "Ab";
        // No zero anywhere in the field: the reader must stop at the end of the field and not look
        // for a terminator beyond it.
        QTest::newRow("full, unterminated") << Bytes(20, 'x') << QString(20, 'x');
        QTest::newRow("stops at the first zero") << Bytes{'a', 0, 'b'} << "a";
        QTest::newRow("control characters dropped") << Bytes{'a', '\n', 0x1B, 'b', 0x7F} << "ab";
        QTest::newRow("empty") << Bytes(20, 0) << "";
    }
    void namesOfTwentyBytes()
    {
        QFETCH(Bytes, field);
        QFETCH(QString, name);
        QCOMPARE(QString::fromStdString(idn::ReadName(field)), name);
    }

    // What a peer on the network can put into a name to make it read as
    // another's, break the line it is shown on or hide itself.
    void namesAreCleaned_data()
    {
        QTest::addColumn<QByteArray>("utf8");
        QTest::addColumn<QString>("shown");
        // Builds the text from code points, so characters that are invisible or reorder the line
        // stand in the source as plain numbers.
        const auto u = [](std::initializer_list<char32_t> points) {
            return QString::fromUcs4(std::data(points), qsizetype(points.size())).toUtf8();
        };
        QTest::newRow("right-to-left override")
            << u({'2', ' ', 'I', 'D', 'N', 0x202E, '1', '0', '.', '7', '7'}) << "2 IDN10.77";
        QTest::newRow("direction marks") << u({'a', 0x200E, 'b', 0x200F, 'c'}) << "abc";
        QTest::newRow("isolates") << u({0x2066, 'a', 0x2067, 'b', 0x2068, 'c', 0x2069}) << "abc";
        QTest::newRow("next line") << u({'a', 0x85, 'b'}) << "ab";
        // The explicit size is needed because the zero would otherwise end the literal after its
        // first character.
        QTest::newRow("zero inside the text") << QByteArray("a\0b", 3) << "ab";
        QTest::newRow("escape") << QByteArray("a\x1b"
                                              "[31mb")
                                << "a[31mb";
        QTest::newRow("line separator") << u({'a', 0x2028, 'b'}) << "ab";
        QTest::newRow("paragraph separator") << u({'a', 0x2029, 'b'}) << "ab";
        QTest::newRow("byte order mark") << u({0xFEFF, 'a', 'b'}) << "ab";
        QTest::newRow("tab") << QByteArray("a\tb") << "ab";
        QTest::newRow("delete") << QByteArray("a\x7f b") << "a b";
        QTest::newRow("plain") << QByteArray("Laser 1 (stage-left)") << "Laser 1 (stage-left)";
        const QByteArray scripts =
            u({0x6FC0, 0x5149, ' ', 0x0644, 0x064A, 0x0632, 0x0631, ' ', 0x041B, 0x0443});
        QTest::newRow("letters of other scripts") << scripts << QString::fromUtf8(scripts);
        QTest::newRow("emoji") << u({'A', 0x1F6A8, 'B'}) << QString::fromUtf8(u({'A', 0x1F6A8, 'B'}));
        // Broken UTF-8 reads as replacement characters, never as something else.
        QTest::newRow("lone continuation byte") << QByteArray("a\x80"
                                                              "b")
                                                << QString::fromUtf8("a\uFFFD"
                                                                     "b");
        // The literals are split because a hex escape takes in all the hex digits that follow, and
        // b is one. Each broken byte gives one replacement character: c0 af, an overlong form of
        // the slash, gives two and never a slash.
        QTest::newRow("overlong slash") << QByteArray("a\xc0\xaf"
                                                      "b")
                                        << QString::fromUtf8("a\uFFFD\uFFFD"
                                                             "b");
        QTest::newRow("encoded surrogate") << QByteArray("a\xed\xa0\x80"
                                                         "b")
                                           << QString::fromUtf8("a\uFFFD\uFFFD\uFFFD"
                                                                "b");
        QTest::newRow("cut at the end") << QByteArray("ab\xe2\x80") << QString::fromUtf8("ab\uFFFD\uFFFD");
        // Decoded loosely, e0 82 85 would be 0x85, the next-line control that is dropped above. It
        // has to be treated as broken bytes, so three replacement characters appear and nothing
        // vanishes.
        QTest::newRow("overlong next line") << QByteArray("a\xe0\x82\x85"
                                                          "b")
                                            << QString::fromUtf8("a\uFFFD\uFFFD\uFFFD"
                                                                 "b");
    }
    void namesAreCleaned()
    {
        QFETCH(QByteArray, utf8);
        QFETCH(QString, shown);
        QCOMPARE(QString::fromStdString(idn::CleanName({utf8.constData(), std::size_t(utf8.size())})), shown);
        // Read from the wire the same way, up to a zero.
        Bytes field(utf8.begin(), utf8.end());
        // CleanName drops a zero and goes on, but ReadName ends at it: a, zero, b gives "ab" from
        // the first and "a" from the second. Such rows are therefore left out of this comparison.
        if (!utf8.contains('\0'))
            QCOMPARE(QString::fromStdString(idn::ReadName(field)), shown);
    }

    void serviceMap_data()
    {
        QTest::addColumn<Bytes>("datagram");
        QTest::addColumn<int>("services"); // -1: refused
        const Bytes good = ServiceMapBytes(9);
        QTest::newRow("good") << good << 2;
        QTest::newRow("header only") << Hex("13000009") << -1;
        // Three of the map header's four bytes: the service count is missing.
        QTest::newRow("map header cut short") << Hex("13000009041801") << -1;
        QTest::newRow("last entry cut short") << Bytes(good.begin(), good.end() - 1) << -1;
        QTest::newRow("wrong command") << [&] {
            Bytes d = good;
            d[0] = 0x11;
            return d;
        }() << -1;
        QTest::newRow("wrong sequence") << [&] {
            Bytes d = good;
            d[3] = 8;
            return d;
        }() << -1;
        // With the relay that would be 256 entries of 24 bytes in a datagram of 80, so the counts
        // must be checked against the real size before entries are read.
        QTest::newRow("255 services claimed") << [&] {
            Bytes d = good;
            d[7] = 255;
            return d;
        }() << -1;
        // An entry must hold at least the 24 known bytes; 23 would cut the name field short.
        QTest::newRow("entry size 23") << [&] {
            Bytes d = good;
            d[5] = 23;
            return d;
        }() << -1;
        QTest::newRow("struct size 3") << [&] {
            Bytes d = good;
            d[4] = 3;
            return d;
        }() << -1;
        // Zero relays and zero services is a valid answer and gives an empty map, which is not the
        // same as a refusal.
        QTest::newRow("no entries") << Hex("1300000904180000") << 0;
        // A later version's larger header and entries: known fields in place.
        Bytes wider = {0x13, 0x00, 0x00, 0x09, 8, 28, 0, 1, 0xEE, 0xEE, 0xEE, 0xEE};
        const Bytes e = Entry(4, 0x80, 0, 0, "Wide", 28);
        wider.insert(wider.end(), e.begin(), e.end());
        QTest::newRow("wider header and entries") << wider << 1;
    }
    void serviceMap()
    {
        QFETCH(Bytes, datagram);
        QFETCH(int, services);
        const auto map = idn::ParseServiceMapResponse(datagram, 9);
        QCOMPARE(map.has_value(), services >= 0);
        if (!map)
            return;
        QCOMPARE(int(map->services.size()), services);
        if (datagram == ServiceMapBytes(9)) {
            QCOMPARE(map->relays.size(), std::size_t(1));
            QCOMPARE(map->relays[0].relayNumber, uint8_t(1));
            QCOMPARE(map->services[0].serviceId, uint8_t(1));
            QCOMPARE(map->services[0].serviceType, idn::kServiceLaserProjector);
            QCOMPARE(map->services[0].name, std::string("Laser A"));
            QCOMPARE(map->services[1].serviceType, uint8_t(0x05));
        } else if (services == 1) {
            QCOMPARE(map->services[0].serviceId, uint8_t(4));
            QCOMPARE(map->services[0].name, std::string("Wide"));
        }
    }

    void acknowledge_data()
    {
        QTest::addColumn<Bytes>("datagram");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("inputFlags");
        QTest::addColumn<int>("pipelineFlags");
        QTest::addColumn<uint>("latency");
        QTest::newRow("4 bytes, new connection") << Hex("47000102"
                                                        "04000001")
                                                 << true << 0 << 1 << 0 << 0u;
        // The result is a signed byte, so ec is -20. This form stops before the end of the full
        // 12-byte structure, and the latency is then reported as 0.
        QTest::newRow("10 bytes, occupied") << Hex("47000102"
                                                   "0aec0000"
                                                   "00080000 0000")
                                            << true << -20 << 0 << 8 << 0u;
        // The full structure: size, result, input flags 0400, pipeline flags 0001, two bytes not
        // compared here, then the latency 0bb8 = 3000 µs.
        QTest::newRow("12 bytes, late") << Hex("47000102"
                                               "0c000400"
                                               "00011f64"
                                               "00000bb8")
                                        << true << 0 << 0x400 << 1 << 3000u;
        // A larger structure than the known one is accepted and its extra bytes ignored, as long
        // as the datagram really holds the 16 bytes it states.
        QTest::newRow("longer than known") << Hex("47000102"
                                                  "10ef0000"
                                                  "000000000000000000000000")
                                           << true << -17 << 0 << 0 << 0u;
        QTest::newRow("struct size 3") << Hex("47000102"
                                              "03000000")
                                       << false << 0 << 0 << 0 << 0u;
        // States 12 bytes where only 6 follow the header.
        QTest::newRow("struct size beyond datagram") << Hex("47000102"
                                                            "0c000000"
                                                            "0000")
                                                     << false << 0 << 0 << 0 << 0u;
        QTest::newRow("header only") << Hex("47000102") << false << 0 << 0 << 0 << 0u;
        QTest::newRow("abort, not acknowledge") << Hex("46000102"
                                                       "04000000")
                                                << false << 0 << 0 << 0 << 0u;
    }
    void acknowledge()
    {
        QFETCH(Bytes, datagram);
        QFETCH(bool, accepted);
        const auto ack = idn::ParseAcknowledge(datagram);
        QCOMPARE(ack.has_value(), accepted);
        if (!ack)
            return;
        QTEST(int(ack->result), "result");
        QTEST(int(ack->inputEventFlags), "inputFlags");
        QTEST(int(ack->pipelineEventFlags), "pipelineFlags");
        QTEST(uint(ack->latencyUs), "latency");
        // Unlike the other two parsers, this one is given no expected sequence; it returns the one
        // it found, and matching it to a request is left to the caller.
        QCOMPARE(ack->sequence, uint16_t(0x0102));
    }

    // Random bytes, and every good reply with each byte changed: the parsers
    // read nothing outside what they were given (the sanitizer builds see to
    // that) and refuse what does not add up.
    void hostileBytes()
    {
        // A fixed seed, and the standard defines this generator's output, so a failing input comes
        // back on the next run.
        std::mt19937 random(7255);
        std::vector<Bytes> seeds = {ScanReplyBytes(5), ServiceMapBytes(5),
                                    Hex("470000050c000000000000000000000000")};
        for (int round = 0; round < 20000; ++round) {
            Bytes d(random() % 80);
            for (uint8_t& b : d)
                b = uint8_t(random());
            const uint8_t commands[] = {0x11, 0x13, 0x47};
            // Random first bytes would seldom be a reply's command. Half the rounds get a real
            // one, and each datagram long enough gets the sequence 5 that the parsers are asked
            // for below, so that more inputs reach the checks behind the header.
            if (round % 2 && !d.empty())
                d[0] = commands[random() % 3];
            if (d.size() >= 4)
                d[2] = 0, d[3] = 5;
            seeds.push_back(std::move(d));
        }
        // Only the first three entries, the good replies, are varied. The loops go by index
        // because the push_back calls below may move the vector's storage and would invalidate
        // references and iterators.
        for (std::size_t s = 0; s < 3; ++s)
            for (std::size_t at = 0; at < seeds[s].size(); ++at)
                for (uint8_t value : {uint8_t(0), uint8_t(0xFF), uint8_t(seeds[s][at] + 1)}) {
                    // A copy, for the same reason. Besides the changed datagram, the piece before
                    // the changed byte is added, so each good reply is also tried cut at every
                    // length from 0 to one byte short.
                    Bytes d = seeds[s];
                    d[at] = value;
                    seeds.push_back(d);
                    seeds.push_back(Bytes(d.begin(), d.begin() + std::ptrdiff_t(at)));
                }
        int scans = 0;
        for (const Bytes& d : seeds) {
            if (const auto scan = idn::ParseScanResponse(d, 5)) {
                ++scans;
                QCOMPARE(d.size(), std::size_t(44));
                // At most every byte of the field a replacement character.
                QVERIFY(scan->hostName.size() <= 60);
                const QString name = QString::fromStdString(scan->hostName);
                // The round trip through QString would alter invalid UTF-8, so equality shows that
                // the name is well formed.
                QCOMPARE(name.toUtf8().toStdString(), scan->hostName);
                for (const uint c : name.toUcs4())
                    QVERIFY(c >= 0x20 && c != 0x7F && QChar::category(char32_t(c)) != QChar::Other_Format);
            }
            // Each accepted entry must have its 24 bytes inside the datagram, behind the 8 bytes
            // of the two headers.
            if (const auto map = idn::ParseServiceMapResponse(d, 5))
                QVERIFY((map->relays.size() + map->services.size()) * 24 + 8 <= d.size());
            if (const auto ack = idn::ParseAcknowledge(d))
                QVERIFY(ack->structSize >= 4 && ack->structSize + 4u <= d.size());
        }
        // The checks above run only on replies that were accepted. Without this, a parser that
        // refused everything would pass.
        QVERIFY(scans > 0);
    }
};

// Runs the tests under a QCoreApplication, so no display is needed. The .moc file has to be
// included after it because a class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestIdnPackets)
#include "tst_idnpackets.moc"
