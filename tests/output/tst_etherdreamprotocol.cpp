// The Ether Dream wire format against bytes written out by hand, and what
// the parsers make of input that is short, long or nonsense.
#include "etherdreamprotocol.h"

#include <QtTest>

#include <vector>

using namespace etherdream;

// Checks the Ether Dream wire format in both directions: the Append functions against hex text
// written by hand, and the parsers against the same kind of text, against what the builders
// produce, and against input of awkward lengths. Each table-driven test pairs a _data slot, which
// fills named columns, with a slot of the same name that QtTest runs once per row. Hex turns
// readable text into bytes and Bytes lends them to a parser as a span. The metatype declarations
// let the two point structs travel through QtTest's columns.
Q_DECLARE_METATYPE(DacPoint)
Q_DECLARE_METATYPE(etherdream::WirePoint)

namespace {

// Spaces are stripped so that the text can be grouped by field. QByteArray::fromHex skips
// characters that are not hex digits, so a mistyped digit shortens the result instead of raising
// an error.
QByteArray Hex(const char* text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// The span borrows the array's memory. A temporary passed here lives until the end of the full
// expression, which is long enough for a parse call written around it, but a span kept in a
// variable would dangle.
std::span<const std::uint8_t> Bytes(const QByteArray& b)
{
    return {reinterpret_cast<const std::uint8_t*>(b.constData()), std::size_t(b.size())};
}

// e-stop by command and input, playing, flags as given, 1500 points held,
// 30000 pps, 1000000 played.
const char* const kStatusHex = "00 03 02 00 0900 0300 0000 dc05 30750000 40420f00";

} // namespace

class TestEtherDreamProtocol : public QObject
{
    Q_OBJECT

private slots:
    void commandsAreLittleEndian_data()
    {
        QTest::addColumn<QByteArray>("built");
        QTest::addColumn<QByteArray>("expected");
        // Takes a plain function pointer, so it serves the commands without an argument; those
        // with a value build their bytes below.
        auto row = [](const char* name, void (*append)(QByteArray&), const char* hex) {
            QByteArray b;
            append(b);
            QTest::newRow(name) << b << Hex(hex);
        };
        row("prepare", AppendPrepare, "70");
        row("stop", AppendStop, "73");
        row("emergency stop", AppendEmergencyStop, "00");
        row("clear emergency stop", AppendClearEmergencyStop, "63");
        row("ping", AppendPing, "3f");
        row("version", AppendVersion, "76");
        // The Append functions add to the end, so this shared buffer is cleared before the next
        // command. The row already holds its own copy by then.
        QByteArray b;
        // 30000 is 0x7530, so its four bytes go out as 30 75 00 00, after a sixteen-bit field that
        // is zero here.
        AppendBegin(b, 30000);
        QTest::newRow("begin 30000") << b << Hex("62 0000 30750000");
        b.clear();
        AppendUpdate(b, 100000);
        QTest::newRow("update 100000") << b << Hex("75 0000 a0860100");
        b.clear();
        // 12000 is 0x2EE0 and follows the command byte directly, without the sixteen-bit field
        // that begin and update carry.
        AppendQueueRate(b, 12000);
        QTest::newRow("queue rate is 0x71") << b << Hex("71 e02e0000");
        b.clear();
        // Values whose two bytes differ show the byte order: g as 0x0100 becomes 00 01 and b as
        // 0x0002 becomes 02 00. The x of -2 is 0xFFFE in two's complement, sent as fe ff. The
        // field left unset, between i and u2, goes out as zero.
        WirePoint p;
        p.control = kControlRateChange;
        p.x = -2;
        p.y = 0x1234;
        p.r = 0xFFFF;
        p.g = 0x0100;
        p.b = 0x0002;
        p.i = 0xFFFF;
        p.u2 = 0x8001;
        AppendData(b, std::vector<WirePoint>{p, WirePoint{}});
        QTest::newRow("data, two points") << b
                                          << Hex("64 0200"
                                                 "0080 feff 3412 ffff 0001 0200 ffff 0000 0180"
                                                 "0000 0000 0000 0000 0000 0000 0000 0000 0000");
        b.clear();
        // No points still gives a complete three-byte header with a count of zero.
        AppendData(b, {});
        QTest::newRow("data, none") << b << Hex("64 0000");
    }
    void commandsAreLittleEndian()
    {
        QFETCH(QByteArray, built);
        QFETCH(QByteArray, expected);
        // Comparing hex text makes a failure print readable bytes.
        QCOMPARE(built.toHex(' '), expected.toHex(' '));
    }

    void dataCountsInSixteenBits()
    {
        // Five points more than the count field can express. The header must say 65535 and exactly
        // that many points must follow, 3 + 65535 * 18 = 1179633 bytes in all; a count that
        // wrapped would read 4 and leave the receiver out of step with the stream.
        std::vector<WirePoint> many(kMaxPointsPerData + 5);
        QByteArray b;
        AppendData(b, many);
        QCOMPARE(b.size(), qsizetype(kDataHeaderSize + kMaxPointsPerData * kPointSize));
        QCOMPARE(b.left(3), Hex("64 ffff"));
    }

    void parsesStatusResponseAndBroadcast()
    {
        const auto status = ParseStatus(Bytes(Hex(kStatusHex)));
        QVERIFY(status);
        QCOMPARE(status->lightEngineState, std::uint8_t(LightEngine::EmergencyStop));
        QVERIFY(status->Playing());
        QCOMPARE(status->lightEngineFlags, std::uint16_t(kFlagEstopCommand | kFlagOverTemperature));
        QCOMPARE(status->playbackFlags, std::uint16_t(kFlagShutterOpen | kFlagUnderflow));
        QCOMPARE(status->bufferFullness, std::uint16_t(1500));
        QCOMPARE(status->pointRate, std::uint32_t(30000));
        QCOMPARE(status->pointCount, std::uint32_t(1000000));

        // A response is two bytes, the reply and the command it answers, followed by the same
        // 20-byte status that was parsed alone above.
        const auto response = ParseResponse(Bytes(Hex("61 64") + Hex(kStatusHex)));
        QVERIFY(response);
        QCOMPARE(response->reply, std::uint8_t(kAck));
        QCOMPARE(response->command, std::uint8_t(kData));
        QCOMPARE(response->status, *status);

        // Sixteen bytes of identity and limits come before the status, 36 in total. The capacity
        // 0707 reads as 1799 in either byte order, so the revisions and the point rate are what
        // prove the order here.
        const auto broadcast =
            ParseBroadcast(Bytes(Hex("001122 3344aa 0200 0100 0707 a0860100") + Hex(kStatusHex)));
        QVERIFY(broadcast);
        // The id is made of the last three bytes of the MAC in upper-case hex; the first three do
        // not appear in it.
        QCOMPARE(DacId(broadcast->mac), QStringLiteral("3344AA"));
        QCOMPARE(broadcast->hardwareRevision, std::uint16_t(2));
        QCOMPARE(broadcast->softwareRevision, std::uint16_t(1));
        QCOMPARE(broadcast->bufferCapacity, std::uint16_t(1799));
        QCOMPARE(broadcast->maxPointRate, std::uint32_t(100000));
        QCOMPARE(broadcast->status, *status);
    }

    void whatIsBuiltParsesBack()
    {
        // Values with the top bit set would expose a sign extension or a field cut short on the
        // way out or back.
        Broadcast b;
        b.mac = {1, 2, 3, 0xDE, 0xAD, 0x0F};
        b.bufferCapacity = 0xFFFF;
        b.maxPointRate = 0xFFFFFFFF;
        b.status.pointCount = 0x80000001;
        b.status.bufferFullness = 1799;
        const QByteArray built = BuildBroadcast(b);
        QCOMPARE(built.size(), qsizetype(kBroadcastSize));
        // If parsing fails, value_or supplies a default to compare, so the test reports a mismatch
        // instead of reading an empty optional.
        QCOMPARE(ParseBroadcast(Bytes(built)).value_or(Broadcast{}), b);
        QCOMPARE(DacId(b.mac), QStringLiteral("DEAD0F"));

        Response r{kNakInvalid, kData, b.status};
        QByteArray wire;
        AppendResponse(wire, r);
        QCOMPARE(wire.size(), qsizetype(kResponseSize));
        QCOMPARE(ParseResponse(Bytes(wire)).value_or(Response{}), r);

        // Both coordinates sit at the ends of the signed range, and the fields after them all
        // differ, so two swapped fields cannot go unnoticed.
        WirePoint p{kControlRateChange, -32768, 32767, 1, 2, 3, 4, 5, 6};
        QByteArray point;
        AppendPoint(point, p);
        QCOMPARE(ParsePoint(Bytes(point)).value_or(WirePoint{}), p);
    }

    // The lengths sit one byte below each limit: 18 for a point, 20 for a status, 22 for a
    // response and 36 for a broadcast. Nineteen bytes, for example, hold a point but not a status.
    void hostileInput_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("status");
        QTest::addColumn<bool>("response");
        QTest::addColumn<bool>("broadcast");
        QTest::addColumn<bool>("point");
        QTest::newRow("empty") << QByteArray() << false << false << false << false;
        QTest::newRow("one byte") << Hex("61") << false << false << false << false;
        QTest::newRow("a point short of a byte")
            << QByteArray(17, '\xFF') << false << false << false << false;
        QTest::newRow("a status short of a byte")
            << QByteArray(19, '\xFF') << false << false << false << true;
        QTest::newRow("a response short of a byte") << QByteArray(21, '\0') << true << false << false << true;
        QTest::newRow("a broadcast short of a byte") << QByteArray(35, 'a') << true << true << false << true;
        // The parsers judge length, not content: a reply or state byte of 0xFF is still handed to
        // the caller, who has to cope with unknown values.
        QTest::newRow("all ones") << QByteArray(36, '\xFF') << true << true << true << true;
        QTest::newRow("a longer broadcast") << QByteArray(1500, '\x7F') << true << true << true << true;
    }
    void hostileInput()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, status);
        QFETCH(bool, response);
        QFETCH(bool, broadcast);
        QFETCH(bool, point);
        // Each parser reads its first bytes only; copies on the heap let the
        // sanitizers see a read past the end.
        const std::vector<std::uint8_t> heap(bytes.begin(), bytes.end());
        // For the empty row the span has size zero and its pointer may be null, so a parser has to
        // test the size before it reads.
        const std::span<const std::uint8_t> in(heap);
        QCOMPARE(ParseStatus(in).has_value(), status);
        QCOMPARE(ParseResponse(in).has_value(), response);
        QCOMPARE(ParseBroadcast(in).has_value(), broadcast);
        QCOMPARE(ParsePoint(in).has_value(), point);
    }

    void allOnesReadAsTheirFullValues()
    {
        const auto b = ParseBroadcast(Bytes(QByteArray(36, '\xFF')));
        QVERIFY(b);
        QCOMPARE(b->bufferCapacity, std::uint16_t(0xFFFF));
        QCOMPARE(b->maxPointRate, std::uint32_t(0xFFFFFFFF));
        QCOMPARE(b->status.playbackState, std::uint8_t(0xFF));
        // Playing and Idle are not opposites. An unknown state is neither, so code must not infer
        // one from the absence of the other.
        QVERIFY(!b->status.Playing() && !b->status.Idle());
        QCOMPARE(DacId(b->mac), QStringLiteral("FFFFFF"));
    }

    void pointConversion_data()
    {
        QTest::addColumn<DacPoint>("in");
        QTest::addColumn<bool>("mark");
        QTest::addColumn<WirePoint>("expected");
        QTest::newRow("dark") << DacPoint{-32768, 32767, 0, 0, 0} << false
                              << WirePoint{0, -32768, 32767, 0, 0, 0, 0, 0, 0};
        // The intensity is the largest of the three colours: 0x1000, 0xF000 and 0x0800 give
        // 0xF000.
        QTest::newRow("intensity is the brightest colour")
            << DacPoint{1, -1, 0x1000, 0xF000, 0x0800} << false
            << WirePoint{0, 1, -1, 0x1000, 0xF000, 0x0800, 0xF000, 0, 0};
        QTest::newRow("full white") << DacPoint{0, 0, 0xFFFF, 0xFFFF, 0xFFFF} << false
                                    << WirePoint{0, 0, 0, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0, 0};
        // The mark changes the control word alone; position and colours pass through as they are.
        QTest::newRow("rate change mark")
            << DacPoint{5, 6, 0, 0, 1} << true << WirePoint{kControlRateChange, 5, 6, 0, 0, 1, 1, 0, 0};
    }
    void pointConversion()
    {
        QFETCH(DacPoint, in);
        QFETCH(bool, mark);
        QFETCH(WirePoint, expected);
        QCOMPARE(ToWirePoint(in, mark), expected);
    }

    // An id is exactly six hex digits in either case. Six decimal digits qualify too, so such a
    // text is taken as an id and not as a host name.
    void dacIds_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("id");
        QTest::newRow("upper") << "3344AA" << true;
        QTest::newRow("lower") << "3344aa" << true;
        QTest::newRow("digits") << "000000" << true;
        QTest::newRow("five") << "3344A" << false;
        QTest::newRow("seven") << "3344AAB" << false;
        QTest::newRow("not hex") << "3344AG" << false;
        QTest::newRow("address") << "10.0.0.7" << false;
        QTest::newRow("empty") << "" << false;
    }
    void dacIds()
    {
        QFETCH(QString, text);
        QFETCH(bool, id);
        QCOMPARE(LooksLikeDacId(text), id);
    }
};

// Runs under QCoreApplication, so no display is needed. The moc include below is required because
// the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestEtherDreamProtocol)
#include "tst_etherdreamprotocol.moc"
