// The IDN-Stream receiver's rules against hand-made datagrams: what it
// decodes, what it refuses and counts, sessions, the playing clock.

#include "idnreceivercore.h"
#include "idntestpackets.h"

#include <QtTest>

#include <random>

using namespace Idn;
using IdnTest::Line;
using IdnTest::Pt;
using IdnTest::Stream;

namespace {

// An address from a range reserved for documentation. Nothing is sent to it: datagrams are handed
// straight to the core, which gets the address and port as plain arguments.
const QHostAddress kSender(QStringLiteral("192.0.2.7"));
constexpr quint16 kSenderPort = 40000;

// One datagram of a scripted run with its arrival time in microseconds on an invented clock. The
// defaults let a table row give just the data when time and sender don't matter.
struct Step
{
    QByteArray data;
    int64_t atUs = 0;
    quint16 port = kSenderPort;
};
using Steps = QList<Step>;

// Drives the core without socket, event loop or real clock, and keeps a copy of every chunk it
// hands on. The consumer holds this object's address, so a Fixture must stay where it was built: a
// copy's core would go on filling the original's list.
struct Fixture
{
    explicit Fixture(const IdnReceiverCore::Options& options = {}) : core(options)
    {
        core.SetConsumer([this](const Chunk& chunk) { chunks.push_back(chunk); });
    }
    FeedResult Feed(const QByteArray& data, int64_t atUs, quint16 port = kSenderPort)
    {
        return core.Feed(reinterpret_cast<const uint8_t*>(data.constData()), size_t(data.size()), kSender,
                         port, atUs);
    }
    void Run(const Steps& steps)
    {
        for (const Step& step : steps)
            Feed(step.data, step.atUs, step.port);
    }
    const Stats& S() const { return core.GetStats(); }
    IdnReceiverCore core;
    std::vector<Chunk> chunks;
};

// Turns all non-zero counters into one text such as "name=1, name=2". Comparing it with the
// expected text also catches an error nobody expected, and a failing test prints the names instead
// of bare numbers.
QString ErrorsText(const Stats& stats)
{
    QStringList parts;
    for (int i = 0; i < kErrorCount; ++i)
        if (stats.errors[size_t(i)] != 0)
            parts << QStringLiteral("%1=%2")
                         .arg(QLatin1String(ErrorName(Error(i))))
                         .arg(stats.errors[size_t(i)]);
    return parts.isEmpty() ? QStringLiteral("none") : parts.join(QStringLiteral(", "));
}

// A wave datagram with its whole message after the header, for rows that tamper with it.
QByteArray SetByte(QByteArray data, int at, uint8_t value)
{
    // The data is a copy, so the caller's datagram stays intact. Offsets count from the packet
    // header: total size at 4, content ID at 6, timestamp at 8, the configuration's word count at
    // 12 and service mode at 15, dictionary tags from 16 on.
    data[at] = char(value);
    return data;
}

// Ten lit red samples of 7 bytes each, 70 bytes in all. With headers and a configuration a wave
// message of them is 8 + 20 + 4 + 70 = 102 bytes.
const std::vector<Pt> kTen = Line(10, -1000, 2000, 100, -50, 255, 0, 0);

} // namespace

// Needed to carry the steps through addColumn and QFETCH. The macro specialises a Qt template and
// so has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Steps)

class TestIdnReceiverCore : public QObject
{
    Q_OBJECT

private slots:
    void decodesWaveStream();
    void rules_data();
    void rules();
    void fragmentsReassembled();
    void brokenSequelDropsFrame();
    void oversizedFrameDropped();
    void dictionaryLayouts_data();
    void dictionaryLayouts();
    void sessions();
    void timeoutAndKeepAlive();
    void leadOnTheReceiversClock();
    void timestampWrapIsContinuous();
    void litSamplesTimed();
    void hostileInput();
};

void TestIdnReceiverCore::decodesWaveStream()
{
    Fixture f;
    Stream s;
    // 30 samples a millisecond: 30,000 samples a second.
    const std::vector<Pt> first = Line(30, -30000, -30000, 1000, 2000, 255, 128, 1);
    // These samples are black, so they count as samples but not as lit ones; the 60 lit samples
    // further down are those of the first and the third chunk.
    const std::vector<Pt> second = Line(30, 100, 200, 3, 4, 0, 0, 0);
    const uint32_t t0 = s.timestamp;
    f.Feed(s.Wave(first, 1000), 0);
    // Sent without a configuration, so it can be decoded only with the dictionary kept from the
    // first chunk. At 500 us it arrives before the first chunk has played out at 1,000 and is not
    // late.
    f.Feed(s.Wave(second, 1000, false), 500);
    QCOMPARE(ErrorsText(f.S()), QStringLiteral("none"));
    QCOMPARE(f.chunks.size(), size_t(2));
    const Chunk& c = f.chunks[0];
    QCOMPARE(c.mode, ModeContinuous);
    QCOMPARE(c.timestampUs, int64_t(t0));
    QCOMPARE(c.durationUs, 1000u);
    QCOMPARE(c.address, kSender);
    QCOMPARE(c.port, kSenderPort);
    QCOMPARE(c.samples.size(), size_t(30));
    for (size_t i = 0; i < 30; ++i) {
        QCOMPARE(c.samples[i].x, first[i].x);
        QCOMPARE(c.samples[i].y, first[i].y);
        QCOMPARE(c.samples[i].r, uint8_t(255));
        QCOMPARE(c.samples[i].g, uint8_t(128));
        QCOMPARE(c.samples[i].b, uint8_t(1));
        // The samples share the chunk's duration evenly, rounded down: sample 1 lies 33 us after
        // the start, sample 29 lies 966 us after it.
        QCOMPARE(c.samples[i].timestampUs, int64_t(t0) + int64_t(i) * 1000 / 30);
    }
    QCOMPARE(f.chunks[1].timestampUs, int64_t(t0) + 1000);
    // An open channel takes a configuration without routing, which changes its dictionary.
    s.dictionary = {0x4200, 0x4210, 0x527E, 0x5214, 0x51CC};
    f.Feed(s.Header(0x40) + s.Message(0x01, true, s.timestamp,
                                      s.Config(0x01, 0x00) + Stream::ChunkHeader(0, 1000) +
                                          QByteArray::fromHex("4080ff0000").repeated(30)),
           1000);
    QCOMPARE(ErrorsText(f.S()), QStringLiteral("none"));
    QCOMPARE(f.chunks.size(), size_t(3));
    // With one byte per position, 0x40 becomes the high byte and gives 0x4000. Had the old
    // dictionary stayed in force, 0x4080 would have been read.
    QCOMPARE(f.chunks[2].samples[0].x, int16_t(0x4000));
    QCOMPARE(f.S().samples, 90u);
    QCOMPARE(f.S().litSamples, 60u);
    // Two different rates: this one divides samples by the stream's own duration, 30 per
    // millisecond. The next goes by arrival on the receiver's clock, where 90 samples have come in
    // so far and count as 90 a second even though they took only 1 ms.
    QCOMPARE(f.S().StreamRate(), 30000.0);
    QCOMPARE(f.S().samplesPerSecond, 90.0);
    QCOMPARE(f.S().state, SessionState::Open);
}

// Each row is a list of datagrams that must raise one kind of error, how often it is counted, and
// how many chunks are still handed on. Rows with accepted chunks show which faults are only
// counted and which cost the data. Several rows may share a Stream, because each row is fed to a
// new core, which takes any first sequence number.
void TestIdnReceiverCore::rules_data()
{
    QTest::addColumn<Steps>("steps");
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("chunks"); // accepted

    const auto wave = [](Stream& s) { return s.Wave(kTen, 1000); };
    const auto add = [](const char* name, const Steps& steps, Error error, int count, int chunks) {
        QTest::newRow(name) << steps << int(error) << count << chunks;
    };

    {
        add("datagram under 4 bytes", {{QByteArray("\x40\x00\x01", 3)}}, Error::TooShort, 1, 0);
    }
    {
        Stream s;
        // 210 samples: 4 + 8 + 20 + 4 + 1470 bytes.
        add("datagram over 1454 bytes, still decoded", {{s.Wave(Line(210, 0, 0, 1, 1, 9, 9, 9), 7000)}},
            Error::Oversize, 1, 1);
    }
    {
        Stream s;
        add("unknown command", {{s.Header(0x30) + QByteArray(8, '\0')}}, Error::UnknownCommand, 1, 0);
        add("a reply sent to the receiver", {{s.Header(0x47) + QByteArray("\x04\0\0\0", 4)}},
            Error::UnknownCommand, 1, 0);
    }
    {
        Stream s;
        // Only counted: the chunk is handed on all the same.
        add("reserved flag bits", {{SetByte(wave(s), 1, 0x20)}}, Error::ReservedFlags, 1, 1);
    }
    {
        Stream s;
        // Five bytes cannot hold the 8-byte message header.
        add("realtime packet without a message", {{s.Header(0x40) + QByteArray(5, '\0')}},
            Error::TruncatedMessage, 1, 0);
    }
    {
        Stream s;
        QByteArray longer = wave(s);
        // Byte 5 is the low byte of the total size, 102 here, so the rows claim 103 and 95. The
        // second is short by exactly one 7-byte sample: the samples would still divide evenly, and
        // only the length check can notice it.
        longer[5] = char(longer[5] + 1);
        add("total size says more than the datagram", {{longer}}, Error::LengthMismatch, 1, 0);
        QByteArray shorter = wave(s);
        shorter[5] = char(shorter[5] - 7);
        add("total size says less than the datagram", {{shorter}}, Error::LengthMismatch, 1, 0);
    }
    {
        Stream s;
        add("content ID without the channel bit", {{SetByte(wave(s), 6, 0x41)}}, Error::NotChannelMessage, 1,
            0);
    }
    {
        // The tags start at byte 16 with two bytes each: X and its low byte, then Y at 20 and 21.
        // Changing byte 21 from 0x10 to 0x20 makes tag 0x4210 into 0x4220. A word count of 200
        // would mean 800 bytes of configuration in a message of 102.
        Stream s;
        // Word count 200: far past the datagram's end.
        add("dictionary past the end", {{SetByte(wave(s), 12, 200)}}, Error::BadConfiguration, 1, 0);
        add("unknown service mode", {{SetByte(wave(s), 15, 0x07)}}, Error::BadConfiguration, 1, 0);
        // Y's tag turned into Z: no Y left.
        add("dictionary without Y", {{SetByte(wave(s), 21, 0x20)}}, Error::BadDictionary, 1, 0);
    }
    {
        Stream s;
        add("data before any configuration", {{s.Wave(kTen, 1000, false)}}, Error::NotRouted, 1, 0);
    }
    {
        Stream s;
        // The same configuration is accepted on a channel that is already open; here there is none
        // yet, so it cannot open one.
        add("configuration without routing",
            {{s.Header(0x40) +
              s.Message(0x01, true, s.timestamp,
                        s.Config(0x01, 0x00) + Stream::ChunkHeader(0, 1000) + IdnTest::CommonSamples(kTen))}},
            Error::NotRouted, 1, 0);
    }
    {
        Stream s;
        // A datagram gets its sequence number and timestamp when it is built, so the order of
        // building has to match the order of feeding. Inside the braces, the last wave is built
        // after these two.
        const QByteArray first = wave(s);
        const QByteArray close = s.CloseChannel();
        add("data after the channel's close", {{first, 0}, {close, 100}, {s.Wave(kTen, 1000, false), 200}},
            Error::NotRouted, 1, 1);
    }
    {
        Stream s;
        const QByteArray frame = s.Frame(kTen, 900);
        add("wave samples on a discrete channel", {{frame, 0}, {s.Wave(kTen, 1000, false), 100}},
            Error::ModeMismatch, 1, 1);
    }
    {
        Stream s;
        add("unknown chunk type", {{s.Header(0x40) + s.Message(0x10, false, 0, QByteArray(8, '\0'))}},
            Error::UnknownChunkType, 1, 0);
    }
    {
        Stream s;
        // After the configuration just two bytes are left, fewer than the four of a chunk header.
        add("sample chunk without its header",
            {{s.Header(0x40) + s.Message(0x01, true, s.timestamp, s.Config(0x01) + QByteArray(2, '\0'))}},
            Error::MissingChunkHeader, 1, 0);
    }
    {
        Stream s;
        add("configuration match differs",
            {{s.Header(0x40) +
              s.Message(0x01, true, s.timestamp,
                        s.Config(0x01) + Stream::ChunkHeader(0x10, 1000) + IdnTest::CommonSamples(kTen))}},
            Error::ConfigMatch, 1, 0);
    }
    {
        Stream s;
        // 72 bytes are ten samples of 7 and a rest of 2. The whole chunk is refused, not just the
        // rest.
        add("a partial sample", {{s.Wave(IdnTest::CommonSamples(kTen) + "xy", 1000)}}, Error::PartialSample,
            1, 0);
        add("wave chunk without samples", {{s.Wave(QByteArray(), 1000)}}, Error::TooFewSamples, 1, 0);
        // A frame needs two samples, since its first one only sets the position and takes no time;
        // for a wave chunk, none at all is too few.
        add("frame of one sample", {{s.Frame(Line(1, 0, 0, 0, 0, 1, 1, 1), 100)}}, Error::TooFewSamples, 1,
            0);
        add("wave chunk under 200 us", {{s.Wave(kTen, 199)}}, Error::TooShortDuration, 1, 0);
        add("frame of no duration", {{s.Frame(kTen, 0)}}, Error::TooShortDuration, 1, 0);
    }
    {
        Stream s;
        const QByteArray first = wave(s);
        // If the first chunk covers 0 to 1,000 us, this one covers 500 to 1,500 and is dropped.
        // The third starts at 1,500, where the dropped one ended, and no gap is counted although
        // nothing played from 1,000 on.
        s.timestamp -= 500; // overlaps the first chunk's second half
        const QByteArray early = wave(s);
        // The one after the early chunk follows on from it and is taken.
        add("wave chunk starting early is dropped", {{first, 0}, {early, 100}, {wave(s), 200}},
            Error::TimestampEarly, 1, 2);
    }
    {
        Stream s;
        const QByteArray first = wave(s);
        // The second chunk starts at 1,300 us where 1,000 was due. Unlike an overlap, a hole does
        // not cost the chunk.
        s.timestamp += 300;
        add("wave chunk leaving a hole", {{first, 0}, {wave(s), 100}}, Error::TimestampGap, 1, 2);
    }
    {
        Stream s;
        const QByteArray first = wave(s);
        // Due 1 ms after the first one arrived; it arrives 10 ms after.
        add("wave chunk after it was due", {{first, 0}, {wave(s), 10'000}}, Error::Late, 1, 2);
    }
    {
        Stream s;
        const QByteArray first = wave(s);
        // Three numbers are missing but the count goes up by one: it counts gaps, not lost
        // packets.
        s.sequence += 3;
        add("sequence numbers missing", {{first, 0}, {wave(s), 100}}, Error::SequenceGap, 1, 2);
    }
    {
        Stream s;
        const QByteArray first = wave(s);
        // Only the number is turned back, not the timestamp, so the second chunk would fit the
        // stream and is dropped for its number alone.
        --s.sequence;
        add("sequence number repeated", {{first, 0}, {wave(s), 100}}, Error::SequenceDuplicate, 1, 1);
    }
    {
        Stream s;
        const QByteArray first = wave(s);
        const QByteArray second = wave(s);
        // The repeated first datagram also has an old timestamp, but no early chunk is counted:
        // the sequence number decides before the content is looked at.
        add("sequence number older", {{first, 0}, {second, 100}, {first, 200}}, Error::SequenceReorder, 1, 2);
    }
    {
        Stream s;
        // Each chunk lasts 10 ms and arrives 10 ms after the one before, just as that one runs
        // out, so none is late and the missing configuration remains the only error. All 33
        // chunks, 1 + 30 + 2, are still taken.
        Steps steps{{s.Wave(kTen, 10'000), 0}};
        // Chunks without a configuration for 300 ms: one lapse, however many chunks.
        for (int i = 1; i <= 30; ++i)
            steps.append({s.Wave(kTen, 10'000, false), i * 10'000});
        steps.append({s.Wave(kTen, 10'000), 310'000});
        steps.append({s.Wave(kTen, 10'000, false), 320'000});
        add("configuration not repeated in time", steps, Error::ConfigLapse, 1, 33);
    }
    {
        Stream s;
        const QByteArray frame = s.Frame(kTen, 900);
        // The frame before was complete, so no frame is open that chunk type 0xC0 could continue.
        add("sequel without a first fragment",
            {{frame, 0}, {s.Header(0x40) + s.Message(0xC0, true, 7, "abcdefg"), 100}}, Error::OrphanSequel, 1,
            1);
    }
    {
        Stream s;
        std::vector<QByteArray> parts = s.Fragments(Line(400, 0, 0, 10, 10, 0, 255, 0), 13'000);
        // Building n fragments moved the sequence on by n. Taking back n - 1 lets the next frame
        // follow the first fragment directly; otherwise a sequence gap would be counted as well.
        s.sequence = uint16_t(s.sequence - (parts.size() - 1)); // only the first fragment is sent
        add("frame started before the last one ended", {{parts[0], 0}, {s.Frame(kTen, 900), 100}},
            Error::IncompleteFrame, 1, 1);
    }
}

void TestIdnReceiverCore::rules()
{
    QFETCH(Steps, steps);
    QFETCH(int, error);
    QFETCH(int, count);
    QFETCH(int, chunks);
    Fixture f;
    f.Run(steps);
    // A fresh Stats with just this one counter set is the expected result, so the row fails on any
    // additional error.
    Stats expected;
    expected.errors[size_t(error)] = uint64_t(count);
    // Exactly this error, and nothing else.
    QCOMPARE(ErrorsText(f.S()), ErrorsText(expected));
    QCOMPARE(int(f.chunks.size()), chunks);
    // Refused datagrams count as received too.
    QCOMPARE(f.S().datagrams, uint64_t(steps.size()));
}

void TestIdnReceiverCore::fragmentsReassembled()
{
    Fixture f;
    Stream s;
    const std::vector<Pt> big = Line(600, -3000, 3000, 10, -10, 0, 200, 40);
    const std::vector<QByteArray> parts = s.Fragments(big, 20'000);
    // 600 samples of 7 bytes do not fit into two datagrams of at most 1,454 bytes.
    QCOMPARE(parts.size(), size_t(3)); // 4,200 sample bytes
    for (const QByteArray& part : parts)
        QVERIFY(part.size() <= 1454);
    for (size_t i = 0; i < parts.size(); ++i)
        f.Feed(parts[i], int64_t(i) * 10);
    QCOMPARE(ErrorsText(f.S()), QStringLiteral("none"));
    QCOMPARE(f.chunks.size(), size_t(1));
    const Chunk& frame = f.chunks[0];
    QCOMPARE(frame.mode, ModeDiscrete);
    QCOMPARE(frame.durationUs, 20'000u);
    QCOMPARE(frame.samples.size(), big.size());
    for (size_t i = 0; i < big.size(); ++i) {
        QCOMPARE(frame.samples[i].x, big[i].x);
        QCOMPARE(frame.samples[i].y, big[i].y);
        QCOMPARE(frame.samples[i].g, uint8_t(200));
    }
    // The first sample only positions: the duration spans the rest.
    QCOMPARE(frame.samples[1].timestampUs, frame.timestampUs);
    // The 20,000 us are divided into 599 steps, and the last sample starts after 598 of them, at
    // 19,966.
    QCOMPARE(frame.samples.back().timestampUs, frame.timestampUs + int64_t(598) * 20'000 / 599);
    QCOMPARE(f.S().frames, 1u);
    // 599 timed samples in 20 ms.
    QCOMPARE(f.S().FrameRate(), 29'950.0);

    // Once-frames say so.
    f.Feed(s.Frame(kTen, 900, true), 100);
    QCOMPARE(f.chunks.size(), size_t(2));
    QVERIFY(f.chunks[1].once);
    QVERIFY(!f.chunks[0].once);
}

void TestIdnReceiverCore::brokenSequelDropsFrame()
{
    Fixture f;
    Stream s;
    const std::vector<Pt> big = Line(800, 0, 0, 5, 5, 90, 0, 0);
    std::vector<QByteArray> parts = s.Fragments(big, 30'000);
    // Part 0 opens the frame, part 1 continues it and part 2 is the broken one. At least one more
    // is needed to see what becomes of the parts after it: each of those counts as an orphan, all
    // but the first three.
    QVERIFY(parts.size() >= 4);
    // The second sequel's timestamp skips one.
    QByteArray& broken = parts[2];
    // Bytes 8 to 11 hold the message's timestamp, which counts on from sequel to sequel; this
    // raises its lowest byte.
    broken[11] = char(broken[11] + 1);
    for (const QByteArray& part : parts)
        f.Feed(part, 0);
    QCOMPARE(f.chunks.size(), size_t(0));
    QCOMPARE(f.S().Errors(Error::FragmentSequence), 1u);
    // What follows the broken one belongs to no frame.
    QCOMPARE(f.S().Errors(Error::OrphanSequel), uint64_t(parts.size() - 3));

    // The next whole frame is taken.
    for (const QByteArray& part : s.Fragments(big, 30'000))
        f.Feed(part, 100);
    QCOMPARE(f.chunks.size(), size_t(1));
    QCOMPARE(f.chunks[0].samples.size(), big.size());
}

void TestIdnReceiverCore::oversizedFrameDropped()
{
    IdnReceiverCore::Options options;
    // The frame carries 4,200 sample bytes, so the limit is passed while it is being put together.
    // The error is counted once for the frame, not for each part.
    options.maxFrameBytes = 3000;
    Fixture f(options);
    Stream s;
    for (const QByteArray& part : s.Fragments(Line(600, 0, 0, 1, 1, 1, 1, 1), 20'000))
        f.Feed(part, 0);
    QCOMPARE(f.chunks.size(), size_t(0));
    QCOMPARE(f.S().Errors(Error::FrameTooLarge), 1u);
}

// Each row gives a dictionary, the bytes of one sample laid out by it and the values they must
// decode to. A tag normally stands for one byte, and 0x4010 adds a low byte to the tag before it.
void TestIdnReceiverCore::dictionaryLayouts_data()
{
    QTest::addColumn<QList<quint16>>("dictionary");
    QTest::addColumn<QByteArray>("sample");
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("y");
    QTest::addColumn<int>("r");
    QTest::addColumn<int>("g");
    QTest::addColumn<int>("b");

    // One byte fills the high half of the position: 0x80 becomes 0x8000, which is -32768, and 0x7F
    // becomes 0x7F00.
    QTest::newRow("8-bit positions") << QList<quint16>{0x4200, 0x4210, 0x527E, 0x5214, 0x51CC}
                                     << QByteArray::fromHex("80 7f 10 20 30") << -32768 << 0x7F00 << 0x10
                                     << 0x20 << 0x30;
    QTest::newRow("colours first, then 16-bit positions")
        << QList<quint16>{0x51CC, 0x5214, 0x527E, 0x4200, 0x4010, 0x4210, 0x4010}
        << QByteArray::fromHex("01 02 03 12 34 fe dc") << 0x1234 << int(int16_t(0xFEDC)) << 3 << 2 << 1;
    // The low byte is cut off, not rounded: 0x00FF gives 0, not 1.
    QTest::newRow("16-bit colours keep their high byte")
        << QList<quint16>{0x4200, 0x4010, 0x4210, 0x4010, 0x527E, 0x4010, 0x5214, 0x4010, 0x51CC, 0x4010}
        << QByteArray::fromHex("0001 0002 ff80 8000 00ff") << 1 << 2 << 0xFF << 0x80 << 0;
    // The last byte, 0x80, is the intensity, and each colour is multiplied by it and divided by
    // 255. Full red 0xFF gives exactly 0x80, and 0x80 gives 16384 / 255 = 64, which is 0x40.
    QTest::newRow("intensity scales the colours")
        << QList<quint16>{0x4200, 0x4010, 0x4210, 0x4010, 0x527E, 0x5214, 0x51CC, 0x5C10}
        << QByteArray::fromHex("0000 0000 ff 80 40 80") << 0 << 0 << 0x80 << 0x40 << 0x20;
    // Bytes 55, 66 and 77 belong to tags the receiver has no use for. They still have to be
    // stepped over, or all later values would shift.
    QTest::newRow("Z, a void byte and another scanner's X skipped")
        << QList<quint16>{0x4200, 0x4010, 0x4220, 0x4210, 0x4010, 0x4000, 0x4201, 0x527E, 0x5214, 0x51CC}
        << QByteArray::fromHex("0100 55 0200 66 77 0a 0b 0c") << 0x100 << 0x200 << 10 << 11 << 12;
    // 0x0001 passes over the tag after it; breaks and unknown categories carry no byte.
    QTest::newRow("tags without data")
        << QList<quint16>{0x0001, 0x4220, 0x4200, 0x1000, 0x4210, 0x6123, 0x527E, 0x5214, 0x51CC}
        << QByteArray::fromHex("11 22 0a 0b 0c") << 0x1100 << 0x2200 << 10 << 11 << 12;
    // Where several tags feed one colour the largest value wins, neither the sum nor the last: red
    // is C0 over 10, and green is 70 from tag 0x5241 although 20 follows it. Blue has no tag and
    // stays 0.
    QTest::newRow("two reds and a yellow")
        << QList<quint16>{0x4200, 0x4210, 0x5280, 0x527E, 0x5241, 0x5214}
        << QByteArray::fromHex("00 00 10 c0 70 20") << 0 << 0 << 0xC0 << 0x70 << 0;
}

void TestIdnReceiverCore::dictionaryLayouts()
{
    QFETCH(QList<quint16>, dictionary);
    QFETCH(QByteArray, sample);
    QFETCH(int, x);
    QFETCH(int, y);
    QFETCH(int, r);
    QFETCH(int, g);
    QFETCH(int, b);
    Fixture f;
    Stream s;
    s.dictionary.assign(dictionary.begin(), dictionary.end());
    // The sample is sent twice and the second one is checked below. If a tag were given the wrong
    // number of bytes, the second sample would be read from the wrong place.
    f.Feed(s.Wave(sample + sample, 500), 0);
    QCOMPARE(ErrorsText(f.S()), QStringLiteral("none"));
    QCOMPARE(f.chunks.size(), size_t(1));
    QCOMPARE(f.chunks[0].samples.size(), size_t(2));
    const Sample& got = f.chunks[0].samples[1];
    QCOMPARE(int(got.x), x);
    QCOMPARE(int(got.y), y);
    QCOMPARE(int(got.r), r);
    QCOMPARE(int(got.g), g);
    QCOMPARE(int(got.b), b);
}

void TestIdnReceiverCore::sessions()
{
    Fixture f;
    Stream a;
    Stream b; // another socket of the same host
    Stream c; // another client group on a's socket
    c.group = 3;
    b.sequence = 9000;
    c.sequence = 40;
    // The three streams alternate. A core that told them apart only by host, or only by socket,
    // would see the sequence numbers jump between them and count errors.
    f.Feed(a.Wave(kTen, 1000), 0);
    f.Feed(b.Wave(kTen, 1000), 10, kSenderPort + 1);
    f.Feed(c.Wave(kTen, 1000), 20);
    f.Feed(a.Wave(kTen, 1000, false), 30);
    f.Feed(b.Wave(kTen, 1000, false), 40, kSenderPort + 1);
    f.Feed(c.Wave(kTen, 1000, false), 50);
    // Each has its own sequence numbers and its own stream.
    QCOMPARE(ErrorsText(f.S()), QStringLiteral("none"));
    QCOMPARE(f.S().activeSessions, 3);
    QCOMPARE(f.chunks.size(), size_t(6));
    QCOMPARE(f.chunks[2].group, 3);
    QCOMPARE(f.chunks[1].port, quint16(kSenderPort + 1));

    // A graceful close: the channel's close, then the session's.
    f.Feed(a.CloseChannel(), 60);
    // Closing the channel leaves its session open; only the session's own close ends it.
    QCOMPARE(f.S().activeSessions, 3);
    f.Feed(a.CloseSession(), 70);
    QCOMPARE(f.S().activeSessions, 2);
    // The state is that of the session that changed last, so it reads Closed while two others are
    // still open.
    QCOMPARE(f.S().state, SessionState::Closed);
    QCOMPARE(f.S().sessionsClosed, 1u);
    // An abort ends one too.
    f.Feed(b.Header(0x46), 80, kSenderPort + 1);
    QCOMPARE(f.S().state, SessionState::Aborted);
    QCOMPARE(f.S().activeSessions, 1);

    // The closed socket starts anew: any sequence number, a routing configuration first.
    a.sequence = 7;
    // Number 7 counts as no sequence error, as the closed session took its numbers with it. The
    // channel is gone too, so samples without a configuration are refused.
    f.Feed(a.Wave(kTen, 1000, false), 90);
    QCOMPARE(f.S().Errors(Error::NotRouted), 1u);
    f.Feed(a.Wave(kTen, 1000), 100);
    // a, b and c, and then a once more; its refused datagram and the one taken after it share that
    // one new session.
    QCOMPARE(f.S().sessionsOpened, 4u);
    QCOMPARE(f.S().state, SessionState::Open);
    QCOMPARE(f.S().SequenceErrors(), 0u);

    // A close packet may carry a last message, which is still taken.
    f.Feed(c.Header(0x44) + c.Message(0x01, false, c.timestamp,
                                      Stream::ChunkHeader(0, 1000) + IdnTest::CommonSamples(kTen)),
           110);
    // Six before the closes, one from the reopened a and one inside c's close packet. The closed
    // count below is a and c; the abort is not part of it.
    QCOMPARE(f.chunks.size(), size_t(8));
    QCOMPARE(f.S().sessionsClosed, 2u);
}

void TestIdnReceiverCore::timeoutAndKeepAlive()
{
    Fixture f;
    Stream s;
    f.Feed(s.Wave(kTen, 1000), 0);
    // Void messages every 500 ms keep it for 3 s.
    for (int i = 1; i <= 6; ++i) {
        f.Feed(s.Void(), i * 500'000);
        // The ticks fall 400 ms after each void message, well inside the one-second limit.
        f.core.Tick(i * 500'000 + 400'000);
    }
    QCOMPARE(f.S().state, SessionState::Open);
    QCOMPARE(f.S().voids, 6u);
    // Counted from the last void message at 3 s: 999 ms of silence keep the session, 1,001 ms end
    // it.
    f.core.Tick(3'000'000 + 999'000);
    QCOMPARE(f.S().state, SessionState::Open);
    f.core.Tick(3'000'000 + 1'001'000);
    QCOMPARE(f.S().state, SessionState::TimedOut);
    QCOMPARE(f.S().activeSessions, 0);
    QCOMPARE(f.S().sessionsTimedOut, 1u);
    // The stream's configuration went with the session.
    f.Feed(s.Wave(kTen, 1000, false), 5'000'000);
    QCOMPARE(f.S().Errors(Error::NotRouted), 1u);
    // The datagram was refused for its missing configuration, yet it opened a new session.
    QCOMPARE(f.S().state, SessionState::Open);
    // A datagram times the others out too, without a Tick.
    Stream other;
    // That session has been silent for two seconds when another port sends, which is enough to end
    // it.
    f.Feed(other.Wave(kTen, 1000), 7'000'000, kSenderPort + 5);
    QCOMPARE(f.S().sessionsTimedOut, 2u);
}

void TestIdnReceiverCore::leadOnTheReceiversClock()
{
    Fixture f;
    Stream s;
    // Ten chunks of 1 ms at once: the receiver holds 10 ms.
    for (int i = 0; i < 10; ++i)
        f.Feed(s.Wave(kTen, 1000, i == 0), 1'000'000);
    QCOMPARE(f.S().leadUs, 10'000);
    // The lead was smallest right after the first chunk, when just that one was held.
    QCOMPARE(f.S().minLeadUs, 1000);
    // Then one chunk a millisecond, jittering by up to a millisecond: the
    // lead stays near 10 ms and nothing is late.
    int64_t at = 1'000'000;
    for (int i = 0; i < 100; ++i) {
        at += 1000;
        // The stream runs out 10 ms after each chunk's regular arrival time, so delays of 0, 500
        // and 1,000 us leave leads of 10,000, 9,500 and 9,000. Arrival times never run backwards:
        // the third chunk comes at 4,000 us after the start, the fourth at 4,000 too.
        f.Feed(s.Wave(kTen, 1000, i % 50 == 0), at + (i % 3) * 500);
        QVERIFY2(f.S().leadUs >= 9'000 && f.S().leadUs <= 10'000, qPrintable(QString::number(f.S().leadUs)));
    }
    QCOMPARE(f.S().maxLeadUs, 10'000);
    QCOMPARE(f.S().Errors(Error::Late), 0u);
    // A stall of 30 ms: the receiver ran dry; the late chunk plays on
    // arrival, and the lead starts again from one chunk.
    at += 30'000;
    // The last chunk came exactly at the old time, so the pause is 30,000 us. What was held lasted
    // 10,000 of them, which leaves 20,000 with nothing to play.
    f.Feed(s.Wave(kTen, 1000, false), at);
    QCOMPARE(f.S().Errors(Error::Late), 1u);
    QCOMPARE(f.S().leadUs, 1000);
    QCOMPARE(f.chunks.back().playUs, at);
    QCOMPARE(f.S().largestPauseUs, 30'000);
    // A stream that played out and starts again later from a fresh
    // timestamp leaves a gap in the stream, and plays on arrival.
    s.timestamp += 400'000;
    at += 500'000;
    f.Feed(s.Wave(kTen, 1000), at);
    QCOMPARE(f.S().Errors(Error::TimestampGap), 1u);
    // The count stays at one: a chunk behind a hole in the stream starts a new run and is not
    // counted as late as well. The pause of 500 ms is short enough to keep the session.
    QCOMPARE(f.S().Errors(Error::Late), 1u);
    QCOMPARE(f.S().leadUs, 1000);
    // So does one that jumps far ahead without a pause.
    s.timestamp += 5'000'000;
    f.Feed(s.Wave(kTen, 1000, false), at + 100);
    QCOMPARE(f.S().Errors(Error::TimestampGap), 2u);
    // The jump in the timestamp is not waited for: otherwise the lead would be some five seconds.
    QCOMPARE(f.S().leadUs, 1000);
}

void TestIdnReceiverCore::timestampWrapIsContinuous()
{
    Fixture f;
    Stream s;
    // Chunks 0 to 2 start below the 32-bit limit. Chunk 3 starts 3,000 us after the first, and its
    // timestamp wraps round to 499.
    s.timestamp = 0xFFFFFFFFu - 2500;
    for (int i = 0; i < 6; ++i)
        f.Feed(s.Wave(kTen, 1000, i == 0), i * 1000);
    QCOMPARE(ErrorsText(f.S()), QStringLiteral("none"));
    QCOMPARE(f.chunks.size(), size_t(6));
    // The receiver continues in 64 bits, so this value lies past the limit instead of starting
    // again near zero.
    QCOMPARE(f.chunks[5].timestampUs, int64_t(0xFFFFFFFFu) - 2500 + 5000);
    QCOMPARE(f.S().leadUs, 1000);
}

void TestIdnReceiverCore::litSamplesTimed()
{
    Fixture f;
    Stream s;
    const std::vector<Pt> dark = Line(10, 0, 0, 10, 10, 0, 0, 0);
    f.Feed(s.Wave(dark, 1000), 100);
    f.Feed(s.Wave(dark, 1000, false), 1100);
    QVERIFY(!f.S().anyLit);
    // A single colour at 1 is enough to make a sample lit.
    f.Feed(s.Wave(Line(10, 0, 0, 1, 1, 0, 0, 1), 1000, false), 2100);
    f.Feed(s.Wave(kTen, 1000, false), 3100);
    f.Feed(s.Wave(dark, 1000, false), 4100);
    QVERIFY(f.S().anyLit);
    // Both times are on the receiver's clock and belong to the start of a chunk. The last lit
    // chunk starts at 3,100; the dark one after it changes nothing.
    QCOMPARE(f.S().firstLitUs, 2100);
    QCOMPARE(f.S().lastLitUs, 3100);
    QCOMPARE(f.S().litSamples, 20u);
}

void TestIdnReceiverCore::hostileInput()
{
    Fixture f;
    std::mt19937 random(20261219);
    Stream s;
    // One datagram of each kind serves as a pattern, the last being a later fragment without its
    // first.
    const std::vector<QByteArray> valid = {s.Wave(kTen, 1000), s.Frame(kTen, 900), s.Void(), s.CloseChannel(),
                                           s.Fragments(Line(500, 0, 0, 1, 1, 1, 1, 1), 9000)[1]};
    int64_t at = 0;
    uint64_t fed = 0;
    for (int i = 0; i < 20000; ++i) {
        QByteArray data;
        if (i % 2 == 0) {
            // A valid datagram with a few bytes changed, or cut, or grown.
            data = valid[size_t(random() % valid.size())];
            // Runs one to four times, so at least one byte is overwritten. It comes before the
            // cut, while the data is sure not to be empty.
            for (int k = int(random() % 4); k >= 0; --k)
                data[int(random() % uint32_t(data.size()))] = char(random());
            if (random() % 4 == 0)
                data.truncate(int(random() % uint32_t(data.size() + 1)));
            if (random() % 8 == 0)
                data.append(QByteArray(int(random() % 2000), char(random())));
        } else {
            data.resize(int(random() % 1600));
            for (char& byte : data)
                byte = char(random());
            // Pure noise would mostly end at the command byte. A first byte of 0x40 to 0x46 gets
            // more of it into the parsing of messages; a datagram of length 0 has no such byte.
            if (!data.isEmpty())
                data[0] = char(0x40 + random() % 7);
        }
        at += random() % 3000;
        f.Feed(data, at, quint16(kSenderPort + random() % 4));
        ++fed;
        if (i % 100 == 0)
            f.core.Tick(at);
    }
    // Every datagram is counted, including the empty ones and those refused.
    QCOMPARE(f.S().datagrams, fed);
    QVERIFY(f.S().TotalErrors() > 1000);
    // Every sample the receiver passed on came from a whole, checked chunk.
    for (const Chunk& chunk : f.chunks)
        QVERIFY(!chunk.samples.empty());
}

QTEST_GUILESS_MAIN(TestIdnReceiverCore)
#include "tst_idnreceivercore.moc"
