// The IDN sender on a clock the test moves: what it streams and when, what it
// does with the receiver's acknowledges, and how it ends.
#include "idnreceivercore.h"
#include "idnsenderrig.h"

#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <thread>

#ifdef Q_OS_LINUX
#include <sched.h>
#endif

namespace {

// The end of the stream sent so far, on the sender's clock, for wave chunks.
int64_t StreamEnd(const std::vector<Sent>& sent, int64_t epochUs)
{
    // The search runs from the newest datagram back, so keep-alives and other kinds sent after the
    // last wave chunk are skipped. Timestamps hold only the low 32 bits of the clock. The unsigned
    // subtraction gives the distance from the epoch even across a wrap, but the chunk must not
    // begin before epochUs, or the distance comes out near 2^32.
    for (auto it = sent.rbegin(); it != sent.rend(); ++it)
        if (it->message.chunkType == 0x01)
            return epochUs + int64_t(it->message.timestamp - uint32_t(epochUs)) + it->message.durationUs;
    // With no wave chunk the stream ends where it began, so a lead computed from it is zero.
    return epochUs;
}

// An empty list, or one whose messages hold no samples, counts as dark. A caller that wants proof
// of darkness must also check that something was sent.
bool AnyLit(const std::vector<const Sent*>& chunks)
{
    for (const Sent* s : chunks)
        for (const WireSample& sample : s->message.Samples())
            if (sample.Lit())
                return true;
    return false;
}

// A whole frame as it went out: its fragments put together.
struct Frame
{
    int64_t atUs = 0;
    uint32_t timestamp = 0;
    uint32_t durationUs = 0;
    bool once = false;
    std::vector<WireSample> samples;
    bool Lit() const
    {
        return std::any_of(samples.begin(), samples.end(), [](const WireSample& s) { return s.Lit(); });
    }
};

std::vector<Frame> FramesSent(const std::vector<Sent>& sent)
{
    std::vector<Frame> frames;
    WireMessage whole;
    for (const Sent& s : sent) {
        const WireMessage& m = s.message;
        if (m.chunkType == 0x02 || m.chunkType == 0x03) {
            frames.push_back({s.atUs, m.timestamp, m.durationUs, (m.chunkFlags & 0x01) != 0, {}});
            whole.data = m.data;
        } else if (m.chunkType == 0xC0 && !frames.empty()) {
            whole.data.insert(whole.data.end(), m.data.begin(), m.data.end());
        } else {
            continue;
        }
        if (m.chunkType == 0x02 || (m.chunkType == 0xC0 && m.bit14))
            frames.back().samples = whole.Samples();
    }
    return frames;
}

// The lines the sender logs, caught for the tests that read them.
QStringList* caughtLog = nullptr;
void CatchLog(QtMsgType, const QMessageLogContext&, const QString& message)
{
    if (caughtLog)
        caughtLog->append(message);
}

} // namespace

class TestIdnSender : public QObject
{
    Q_OBJECT

private slots:
    void firstMessageRoutesTheChannel_data()
    {
        QTest::addColumn<bool>("discrete");
        QTest::addColumn<int>("serviceId");
        QTest::newRow("continuous, default service") << false << 0;
        QTest::newRow("discrete, service 3") << true << 3;
    }
    void firstMessageRoutesTheChannel()
    {
        QFETCH(bool, discrete);
        QFETCH(int, serviceId);
        IdnSenderOptions options;
        options.mode = discrete ? IdnSenderOptions::Mode::Discrete : IdnSenderOptions::Mode::Continuous;
        options.serviceId = uint8_t(serviceId);
        SenderRig rig(options);
        // The spy must be connected before Open(), because the change to Starting happens inside
        // that call and is counted below.
        QSignalSpy status(&rig.sender, &DacSender::statusChanged);
        rig.sender.Open();
        QVERIFY(!rig.sent.empty());
        const WireMessage& first = rig.sent.front().message;
        QVERIFY2(first.Ok(), qPrintable(first.error));
        QCOMPARE(first.command, uint8_t(0x41)); // asks at once whether the receiver takes us
        QVERIFY(first.hasConfig);
        QCOMPARE(first.configFlags, uint8_t(0x01));
        QCOMPARE(first.serviceId, uint8_t(serviceId));
        QCOMPARE(first.serviceMode, uint8_t(discrete ? 0x02 : 0x01));
        // Eight 16-bit dictionary entries take 16 bytes, which is four 32-bit words, so this count
        // and the list below change together.
        QCOMPARE(first.configWords, uint8_t(4));
        QCOMPARE(first.dictionary,
                 (std::vector<uint16_t>{0x4200, 0x4010, 0x4210, 0x4010, 0x527E, 0x5214, 0x51CC, 0x0000}));
        QCOMPARE(first.chunkType, uint8_t(discrete ? 0x02 : 0x01));
        QCOMPARE(first.timestamp, uint32_t(rig.clock));
        QCOMPARE(status.count(), 1);
        QCOMPARE(rig.sender.Status().state, DacStatus::State::Starting);
    }

    // Ten simulated seconds of continuous streaming, each datagram checked.
    void continuousStream_data()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("chunkUs");
        QTest::addColumn<int>("stepUs");
        QTest::newRow("30000 pps, 4 ms chunks") << 30000 << 4000 << 1000;
        QTest::newRow("30000 pps, uneven chunks") << 30000 << 3333 << 1000;
        QTest::newRow("12000 pps") << 12000 << 4000 << 1000;
        QTest::newRow("12000 pps, uneven chunks, coarse ticks") << 12000 << 3333 << 7000;
        QTest::newRow("44100 pps") << 44100 << 4000 << 2000;
    }
    void continuousStream()
    {
        QFETCH(int, rate);
        QFETCH(int, chunkUs);
        QFETCH(int, stepUs);
        IdnSenderOptions options;
        options.chunkUs = chunkUs;
        SenderRig rig(options);
        rig.source.rate = rate;
        rig.answer = 0;
        const int64_t epoch = rig.clock;
        rig.sender.Open();
        int64_t samplesInWindow = 0;
        int64_t samples = 0;
        int64_t lastConfigAt = epoch;
        uint32_t lastConfigStamp = uint32_t(epoch);
        std::size_t checked = 0;
        uint16_t sequence = rig.sent.front().message.sequence;
        uint32_t nextStamp = uint32_t(epoch);
        for (int64_t t = 0; t < 11'000'000; t += 100'000) {
            rig.RunFor(100'000, stepUs);
            for (; checked < rig.sent.size(); ++checked) {
                const Sent& s = rig.sent[checked];
                const WireMessage& m = s.message;
                QVERIFY2(m.Ok(), qPrintable(m.error));
                QVERIFY(s.bytes.size() <= 1454);
                QCOMPARE(m.sequence, sequence);
                ++sequence;
                QCOMPARE(m.chunkType, uint8_t(0x01)); // a stream never needs a keep-alive
                // Each chunk begins where the one before ended, at the exact sample time.
                QCOMPARE(m.timestamp, nextStamp);
                const int64_t n = int64_t(m.Samples().size());
                QVERIFY(n >= 1);
                QCOMPARE(int64_t(m.durationUs),
                         (samples + n) * 1'000'000 / rate - samples * 1'000'000 / rate);
                QVERIFY(m.durationUs >= 200);
                QVERIFY2(m.durationUs <= uint32_t(chunkUs) + 50, qPrintable(QString::number(m.durationUs)));
                samples += n;
                nextStamp = uint32_t(epoch + samples * 1'000'000 / rate);
                // Never further ahead of real time than output off may
                // play, and ahead at all: each chunk leaves before the
                // receiver runs out of what it holds.
                const int64_t lead = epoch + samples * 1'000'000 / rate - s.atUs;
                QVERIFY2(lead <= IdnSender::kMaxLitLeadUs, qPrintable(QString::number(lead)));
                if (s.atUs > epoch) // the first lead is filled at once on opening
                    QVERIFY2(lead - int64_t(m.durationUs) >= 1'000, qPrintable(QString::number(lead)));
                if (m.hasConfig) {
                    QCOMPARE(m.configFlags, uint8_t(0x01));
                    lastConfigAt = s.atUs;
                    lastConfigStamp = m.timestamp;
                }
                QVERIFY(s.atUs - lastConfigAt <= 200'000);
                QVERIFY(m.timestamp - lastConfigStamp <= 200'000u);
                if (s.atUs > epoch + 1'000'000)
                    samplesInWindow += n;
            }
        }
        // The long-run rate over the ten seconds after the first.
        const double measured = double(samplesInWindow) / 10.0;
        QVERIFY2(std::abs(measured - rate) <= rate * 0.001, qPrintable(QString::number(measured)));
        QCOMPARE(rig.source.filled, samples);
    }

    void darkUntilEnabled()
    {
        SenderRig rig;
        rig.sender.Open(); // the source is lit from its first point
        rig.RunFor(300'000);
        // The mark is a position in the list of sent datagrams, not a time. Chunks sent ahead
        // before the switch stay dark although they play after it.
        const std::size_t beforeEnable = rig.sent.size();
        QVERIFY(!AnyLit(rig.Chunks(0x01)));
        rig.sender.SetOutputEnabled(true);
        rig.RunFor(200'000);
        // The pointers are collected only after RunFor(), because sending more can move the
        // elements of rig.sent.
        std::vector<const Sent*> after;
        for (std::size_t i = beforeEnable; i < rig.sent.size(); ++i)
            after.push_back(&rig.sent[i]);
        QVERIFY(AnyLit(after));
        rig.sender.SetOutputEnabled(false);
        const std::size_t disabledAt = rig.sent.size();
        rig.RunFor(200'000);
        // The old pointers may dangle after the last run, so the list is built anew.
        after.clear();
        for (std::size_t i = disabledAt; i < rig.sent.size(); ++i)
            after.push_back(&rig.sent[i]);
        // AnyLit() is false for an empty list, so without this check a sender that stopped sending
        // would pass as dark.
        QVERIFY(!after.empty());
        QVERIFY(!AnyLit(after));
        // Positions go out as they are while dark.
        QVERIFY(std::any_of(after.begin(), after.end(),
                            [](const Sent* s) { return s->message.Samples().back().x != 0; }));
    }

    void acknowledgesAndStatus()
    {
        SenderRig rig;
        QSignalSpy status(&rig.sender, &DacSender::statusChanged);
        rig.sender.Open();
        // This answers the request that the first message of Open() carried, which takes the
        // sender from Starting to Streaming.
        rig.Acknowledge(0);
        QCOMPARE(rig.sender.Status().state, DacStatus::State::Streaming);
        QCOMPARE(rig.sender.Status().text, QString("IDN Beam Streaming"));
        QVERIFY(rig.sender.Status().Usable());

        // About one request a second, each answered.
        const std::size_t from = rig.sent.size();
        rig.answer = 0;
        rig.RunFor(10'000'000);
        const auto requests = std::count_if(rig.sent.begin() + std::ptrdiff_t(from), rig.sent.end(),
                                            [](const Sent& s) { return s.message.command == 0x41; });
        // Ten seconds at one request a second make ten. One either way allows for where the
        // interval falls at the ends of the run.
        QVERIFY2(requests >= 9 && requests <= 11, qPrintable(QString::number(requests)));
        QCOMPARE(rig.sender.Status().state, DacStatus::State::Streaming);

        // Silence: not answering after about 2 s, and the stream goes on so
        // that a receiver that comes back picks it up.
        rig.answer.reset();
        // The wait counts from the last answer, not from the moment the rig fell silent, since
        // nearly a second may lie between them. The two checks at 1.9 s and 2.1 s bracket the
        // limit.
        rig.RunUntil(rig.answeredAt + 1'900'000);
        QCOMPARE(rig.sender.Status().state, DacStatus::State::Streaming);
        rig.RunUntil(rig.answeredAt + 2'100'000);
        QCOMPARE(rig.sender.Status().state, DacStatus::State::NotAnswering);
        QCOMPARE(rig.sender.Status().text, QString("IDN 10.0.0.7 not answering"));
        QVERIFY(!rig.sender.Status().Usable());
        const std::size_t silent = rig.sent.size();
        rig.RunFor(500'000);
        // `silent` counts all datagrams so far and Chunks() only wave chunks, so more than 100 new
        // wave chunks must have come in half a second, one at least every 5 ms.
        QVERIFY(rig.Chunks(0x01).size() > silent + 100);
        rig.RunFor(1'000'000);
        rig.Acknowledge(0);
        QCOMPARE(rig.sender.Status().state, DacStatus::State::Streaming);

        // Each change reported once.
        QCOMPARE(status.count(), 4);
        // The four changes are Starting, Streaming, NotAnswering and Streaming again, so index 2
        // is the loss of the receiver.
        QCOMPARE(status.at(2).at(0).value<DacStatus>().state, DacStatus::State::NotAnswering);
    }

    void forgedAcknowledgesAreIgnored_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<int>("port");
        QTest::addColumn<int>("sequenceOffset");
        QTest::newRow("other address") << "10.0.0.8" << 7255 << 0;
        QTest::newRow("other port") << "10.0.0.7" << 7256 << 0;
        QTest::newRow("not the last request") << "10.0.0.7" << 7255 << 1;
    }
    void forgedAcknowledgesAreIgnored()
    {
        QFETCH(QString, from);
        QFETCH(int, port);
        QFETCH(int, sequenceOffset);
        SenderRig rig;
        rig.sender.Open();
        // The cast keeps the sum within 16 bits: after 65535 comes 0. The sequence then goes into
        // the packet high byte first, so 0x1234 is sent as 0x12, 0x34.
        const uint16_t seq = uint16_t(rig.LastAckRequest() + sequenceOffset);
        const uint8_t ack[] = {0x47, 0, uint8_t(seq >> 8), uint8_t(seq), 4, 0, 0, 0};
        rig.sender.TakeDatagram(ack, QHostAddress(from), quint16(port));
        // Had the acknowledge been taken, the state would have moved on from Starting.
        QCOMPARE(rig.sender.Status().state, DacStatus::State::Starting);
    }

    void acknowledgeCountsOnce()
    {
        SenderRig rig;
        const int64_t opened = rig.clock;
        rig.sender.Open();
        rig.RunUntil(opened + 2'500'000); // requests at about 1 s and 2 s
        QCOMPARE(rig.sender.Status().state, DacStatus::State::NotAnswering);
        rig.Acknowledge(0);
        QCOMPARE(rig.sender.Status().state, DacStatus::State::Streaming);
        rig.RunUntil(opened + 2'800'000); // no request since
        rig.Acknowledge(0);               // so this one answers nothing
        // The answer at 2.5 s holds for about 2 s, until 4.5 s, so the sender is silent again at
        // 4.55 s. If the second acknowledge at 2.8 s had counted, the limit would lie at 4.8 s and
        // the state would still be Streaming.
        rig.RunUntil(opened + 4'550'000);
        QCOMPARE(rig.sender.Status().state, DacStatus::State::NotAnswering);
    }

    void busyReceiverGetsKeepAlives_data()
    {
        QTest::addColumn<int>("result");
        QTest::newRow("occupied") << -20;
        QTest::newRow("group excluded") << -19;
        QTest::newRow("error") << -17;
    }
    void busyReceiverGetsKeepAlives()
    {
        QFETCH(int, result);
        SenderRig rig;
        // The rig now gives this result to each request, starting with the one in the first
        // message, so 100 ms are enough to reach Busy.
        rig.answer = int8_t(result);
        rig.sender.Open();
        rig.RunFor(100'000);
        QCOMPARE(rig.sender.Status().state, DacStatus::State::Busy);
        QCOMPARE(rig.sender.Status().text, QString("IDN Beam busy"));
        QVERIFY(!rig.sender.Status().Usable());

        // Wave chunks sent before the refusal arrived lie ahead of this mark and are left out of
        // the keep-alive checks.
        const std::size_t busyAt = rig.sent.size();
        rig.RunFor(4'000'000);
        std::vector<int64_t> times;
        int requests = 0;
        for (std::size_t i = busyAt; i < rig.sent.size(); ++i) {
            const Sent& s = rig.sent[i];
            // Keep-alives only: `00 08 80 00` and a timestamp.
            QCOMPARE(s.bytes.size(), std::size_t(12));
            // The twelve bytes are a 4-byte header and the 8-byte keep-alive. A request for an
            // acknowledge only changes the command in the header, so it adds no length.
            QCOMPARE(s.message.contentId, uint16_t(0x8000));
            times.push_back(s.atUs);
            requests += s.message.command == 0x41;
        }
        // One keep-alive each half second makes about eight in four seconds, and seven allows for
        // the ends. The gap limit below is that half second plus 1 ms.
        QVERIFY(times.size() >= 7);
        for (std::size_t i = 1; i < times.size(); ++i)
            QVERIFY(times[i] - times[i - 1] <= 501'000);
        // The requests must go on while busy, since their answers are how the sender learns that
        // the receiver is free.
        QVERIFY(requests >= 3);
        QCOMPARE(rig.sender.Status().state, DacStatus::State::Busy);

        // Free again: samples resume, routed afresh, from now.
        rig.answer = 0;
        const std::size_t freeAt = rig.sent.size();
        // The new answer reaches the sender only with its next request, up to about a second away,
        // so the run must be longer than that.
        rig.RunFor(1'500'000);
        QCOMPARE(rig.sender.Status().state, DacStatus::State::Streaming);
        const auto resumed = std::find_if(rig.sent.begin() + std::ptrdiff_t(freeAt), rig.sent.end(),
                                          [](const Sent& s) { return s.message.chunkType == 0x01; });
        QVERIFY(resumed != rig.sent.end());
        QVERIFY(resumed->message.hasConfig);
        // The first chunk is stamped with its own sending time: the timeline starts over and does
        // not go on from where the samples stopped.
        QCOMPARE(resumed->message.timestamp, uint32_t(resumed->atUs));
    }

    void stallRestartsTheTimeline()
    {
        SenderRig rig;
        rig.sender.Open();
        rig.RunFor(500'000);
        const std::size_t before = rig.sent.size();
        // Only the clock moves here. RunFor() would call the sender at each step and there would
        // be no stall.
        rig.clock += 1'000'000; // the thread stood still for a second
        rig.sender.Service();
        // No burst of a second's samples: only what the lead allows, from now.
        QVERIFY(rig.sent.size() > before);
        // The first datagram after the stall starts at the present time, not at the old end of the
        // stream, which is by now in the past.
        QCOMPARE(rig.sent[before].message.timestamp, uint32_t(rig.clock));
        const int64_t lead = StreamEnd(rig.sent, rig.clock) - rig.clock;
        QVERIFY2(lead <= 50'000, qPrintable(QString::number(lead)));
    }

    void rateChangeKeepsTimestampsContiguous()
    {
        SenderRig rig;
        rig.sender.Open();
        rig.RunFor(100'000);
        // The rate changes while chunks of the old rate are already sent ahead. The loop below
        // covers that seam too: the first slower chunk must start where the last faster one ends.
        rig.source.rate = 12000;
        const std::size_t changedAt = rig.sent.size();
        rig.RunFor(100'000);
        const auto chunks = rig.Chunks(0x01);
        for (std::size_t i = 1; i < chunks.size(); ++i)
            QCOMPARE(chunks[i]->message.timestamp,
                     chunks[i - 1]->message.timestamp + chunks[i - 1]->message.durationUs);
        const WireMessage& slower = rig.sent.back().message;
        // At 12000 pps three samples take exactly 250 µs, so 48 samples last 4000 µs with no
        // remainder to carry from chunk to chunk.
        QCOMPARE(slower.durationUs, uint32_t(slower.Samples().size() * 1'000'000 / 12000));
        // This makes sure that the message checked above was sent after the change.
        QVERIFY(rig.sent.size() > changedAt);
    }

    void closeEndsDarkThenClosesChannelAndSession()
    {
        SenderRig rig;
        QSignalSpy status(&rig.sender, &DacSender::statusChanged);
        // Output is on, so the darkness of the last chunk comes from closing and not from the
        // switch.
        rig.sender.SetOutputEnabled(true);
        rig.sender.Open();
        rig.RunFor(100'000);
        const std::size_t before = rig.sent.size();
        // These values are copied out before Close(), which adds to rig.sent and can move its
        // elements.
        const uint16_t sequence = rig.sent.back().message.sequence;
        const uint32_t streamEnd = rig.sent.back().message.timestamp + rig.sent.back().message.durationUs;
        rig.sender.Close();
        QCOMPARE(rig.sent.size(), before + 3);

        const WireMessage& dark = rig.sent[before].message;
        QCOMPARE(dark.chunkType, uint8_t(0x01));
        QCOMPARE(dark.timestamp, streamEnd);
        QVERIFY(!dark.Samples().empty());
        for (const WireSample& s : dark.Samples())
            QVERIFY(!s.Lit());
        // The dark chunk starts at the last position drawn, so the mirrors make no jump at the
        // seam.
        QCOMPARE(dark.Samples().front().x, rig.sent[before - 1].message.Samples().back().x);

        const auto& close = rig.sent[before + 1];
        QCOMPARE(close.message.contentId, uint16_t(0xC000));
        // The channel closes at the end of the dark chunk, so the dark samples have their time to
        // play first.
        QCOMPARE(close.message.timestamp, streamEnd + dark.durationUs);
        // The message starts after the 4-byte header, and its 12 bytes give 24 hex digits.
        // number() drops leading zeros, so the stamp is padded: 0x0012D687 would otherwise come
        // out as `12d687`.
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(close.bytes.data()) + 4, 12).toHex(),
                 QByteArray("000cc000") +
                     QByteArray::number(close.message.timestamp, 16).rightJustified(8, '0') + "00020000");
        const auto& session = rig.sent[before + 2];
        // The session close is a bare header with no message behind it.
        QCOMPARE(session.bytes.size(), std::size_t(4));
        QCOMPARE(session.message.command, uint8_t(0x44));
        for (std::size_t i = 0; i < 3; ++i)
            QCOMPARE(rig.sent[before + i].message.sequence, uint16_t(sequence + 1 + i));

        QCOMPARE(rig.sender.Status().state, DacStatus::State::Closed);
        QCOMPARE(status.last().at(0).value<DacStatus>().text, QString("IDN Beam closed"));
        // A closed sender stays silent even though the rig goes on running it.
        rig.RunFor(1'000'000);
        QCOMPARE(rig.sent.size(), before + 3);

        // A new session after the close starts routed again.
        rig.sender.Open();
        QVERIFY(rig.sent.size() > before + 3);
        QVERIFY(rig.sent[before + 3].message.hasConfig);
    }

    void discreteFramesPacedByTheirDuration()
    {
        IdnSenderOptions options;
        options.mode = IdnSenderOptions::Mode::Discrete;
        SenderRig rig(options);
        rig.sender.SetOutputEnabled(true);
        const int64_t epoch = rig.clock;
        rig.sender.Open();
        // The 500 µs step sets how late a frame can be noticed, and so the lateness allowed below.
        rig.RunFor(2'000'000, 500);
        const auto frames = rig.Chunks(0x02);
        // 150 points at 30000 pps: 149 steps of 33.3 µs, 4966 or 4967 µs a frame.
        QVERIFY2(frames.size() >= 400 && frames.size() <= 404, qPrintable(QString::number(frames.size())));
        // Each picture taken from the source becomes exactly one frame.
        QCOMPARE(int(frames.size()), rig.source.pictures);
        int64_t steps = 0;
        int64_t lastConfig = epoch;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            const WireMessage& m = frames[i]->message;
            QVERIFY2(m.Ok(), qPrintable(m.error));
            QCOMPARE(m.chunkFlags & 0x01, 0x01); // once
            QCOMPARE(m.Samples().size(), std::size_t(150));
            QVERIFY(m.Samples().front().Lit());
            // The 150 points span 149 steps, and the next frame starts at the time of the last
            // point. Positions are rounded down from the start: the first two frames end at 4966
            // and 9933 µs, so they last 4966 and 4967 µs.
            QCOMPARE(int64_t(m.durationUs), (steps + 149) * 1'000'000 / 30000 - steps * 1'000'000 / 30000);
            QCOMPARE(m.timestamp, uint32_t(epoch + steps * 1'000'000 / 30000));
            steps += 149;
            // Sent when its time comes, not ahead of it, and not late.
            QVERIFY(frames[i]->atUs >= int64_t(m.timestamp));
            QVERIFY(frames[i]->atUs - int64_t(m.timestamp) <= 500);
            if (m.hasConfig) {
                QCOMPARE(m.serviceMode, uint8_t(0x02));
                lastConfig = frames[i]->atUs;
            }
            QVERIFY(frames[i]->atUs - lastConfig <= 200'000);
        }
    }

    void discreteLargeAndTinyPictures()
    {
        IdnSenderOptions options;
        options.mode = IdnSenderOptions::Mode::Discrete;
        SenderRig rig(options);
        // 999 steps at 30000 pps: two frames of 450 steps (the 15 ms a
        // frame may last) and one of 99, each fragmented where it needs.
        rig.source.picture.clear();
        for (int i = 0; i < 1000; ++i)
            rig.source.picture.push_back(DacPoint{int16_t(i), 5, 0, 65535, 0});
        rig.sender.SetOutputEnabled(true);
        rig.sender.Open();
        rig.RunFor(40'000, 500);
        for (const Sent& s : rig.sent)
            QVERIFY(s.bytes.size() <= 1454);
        const auto firsts = rig.Chunks(0x03);
        const auto sequels = rig.Chunks(0xC0);
        QVERIFY(firsts.size() >= 2);
        QCOMPARE(sequels[0]->message.timestamp, firsts.front()->message.timestamp + 1);
        QVERIFY(!sequels[0]->message.bit14 && sequels[1]->message.bit14);
        const std::vector<Frame> frames = FramesSent(rig.sent);
        QVERIFY(frames.size() >= 4);
        const std::size_t sizes[] = {451, 451, 100};
        const uint32_t durations[] = {15'000, 15'000, 3'300};
        for (std::size_t i = 0; i < 3; ++i) {
            QCOMPARE(frames[i].samples.size(), sizes[i]);
            QCOMPARE(frames[i].durationUs, durations[i]);
            QVERIFY(frames[i].once);
            // Each frame starts where the one before ended: the picture in order.
            QCOMPARE(frames[i].samples.front().x, int16_t(450 * i));
            QCOMPARE(frames[i].samples.back().x, int16_t(450 * i + sizes[i] - 1));
        }
        QCOMPARE(frames[3].samples.front().x, int16_t(0)); // the next picture

        // One point is placed and held: two samples, one step long.
        rig.source.picture.assign(1, DacPoint{7, 7, 65535, 0, 0});
        const std::size_t before = rig.sent.size();
        rig.RunFor(100'000, 500);
        const WireMessage& tiny = rig.sent.back().message;
        QVERIFY(rig.sent.size() > before);
        QCOMPARE(tiny.chunkType, uint8_t(0x02));
        QCOMPARE(tiny.Samples().size(), std::size_t(2));
        QCOMPARE(tiny.Samples().front().x, int16_t(7));
        QVERIFY(tiny.durationUs == 33 || tiny.durationUs == 34); // where the step falls on the µs grid
    }

    // However slow the rate and long the picture, no frame holds more than
    // 15 ms of it, and none leaves before the one before has had its time:
    // a stall leaves nothing lit queued for longer than that.
    void discreteFramesShortAtAnyRate_data()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("stepUs");
        QTest::newRow("1000 pps") << 1000 << 500;
        QTest::newRow("1000 pps, late wake-ups") << 1000 << 7000;
        QTest::newRow("30000 pps") << 30000 << 500;
        QTest::newRow("100000 pps") << 100000 << 500;
        QTest::newRow("100000 pps, late wake-ups") << 100000 << 7000;
    }
    void discreteFramesShortAtAnyRate()
    {
        QFETCH(int, rate);
        QFETCH(int, stepUs);
        IdnSenderOptions options;
        options.mode = IdnSenderOptions::Mode::Discrete;
        SenderRig rig(options);
        rig.source.rate = rate;
        // 200 ms of points a picture, each point where the test can find it.
        rig.source.picture.clear();
        for (int i = 0; i < rate / 5; ++i)
            rig.source.picture.push_back(DacPoint{int16_t(i % 30000), int16_t(i / 30000), 65535, 0, 0});
        rig.sender.SetOutputEnabled(true);
        rig.sender.Open();
        rig.RunFor(1'000'000, stepUs);
        const std::vector<Frame> frames = FramesSent(rig.sent);
        QVERIFY(frames.size() >= 30);
        std::size_t at = 0; // where in the picture the next frame begins
        for (std::size_t i = 0; i < frames.size(); ++i) {
            const Frame& f = frames[i];
            QVERIFY2(f.durationUs <= IdnSender::kMaxFrameUs, qPrintable(QString::number(f.durationUs)));
            QVERIFY(f.once);
            QVERIFY(f.samples.size() >= 2);
            QCOMPARE(f.samples.front().x, rig.source.picture[at].x);
            QCOMPARE(f.samples.front().y, rig.source.picture[at].y);
            at += f.samples.size() - 1;
            if (at + 1 >= rig.source.picture.size())
                at = 0;
            if (i == 0)
                continue;
            // Sent once the frame before has played out: what is queued
            // ahead of real time is this one frame at most.
            const Frame& before = frames[i - 1];
            QVERIFY(f.atUs >= int64_t(before.timestamp) + before.durationUs);
            QVERIFY(int64_t(f.timestamp) + f.durationUs - f.atUs <= IdnSender::kMaxFrameUs);
        }
    }

    // Output off right after a lit frame went out: a receiver that finishes
    // the frame in play is dark within 20 ms of the switch by its own clock,
    // and one that takes each new frame at once is dark sooner.
    void discreteSwitchOffCutsTheFrame_data()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("points");
        QTest::newRow("1000 pps, a long picture") << 1000 << 300;
        QTest::newRow("1000 pps, a short picture") << 1000 << 12;
        QTest::newRow("12000 pps") << 12000 << 300;
        QTest::newRow("30000 pps") << 30000 << 750;
        QTest::newRow("100000 pps") << 100000 << 2500;
    }
    void discreteSwitchOffCutsTheFrame()
    {
        QFETCH(int, rate);
        QFETCH(int, points);
        IdnSenderOptions options;
        options.mode = IdnSenderOptions::Mode::Discrete;
        SenderRig rig(options);
        rig.source.rate = rate;
        rig.source.picture.assign(std::size_t(points), DacPoint{100, -100, 65535, 65535, 65535});
        rig.sender.SetOutputEnabled(true);
        rig.sender.Open();
        rig.RunFor(300'000, 500);
        // On to the moment a lit frame has just gone out.
        const std::size_t before = FramesSent(rig.sent).size();
        while (FramesSent(rig.sent).size() == before)
            rig.RunFor(500, 500);
        QVERIFY(FramesSent(rig.sent).back().Lit());
        const int64_t offAt = rig.clock;
        rig.sender.SetOutputEnabled(false);
        rig.RunFor(200'000, 500);

        IdnReceiverCore receiver;
        std::vector<Idn::Chunk> played;
        receiver.SetConsumer([&](const Idn::Chunk& c) { played.push_back(c); });
        for (const Sent& s : rig.sent)
            receiver.Feed(s.bytes.data(), s.bytes.size(), SenderRig::kAddress, 40000, s.atUs);
        QCOMPARE(receiver.GetStats().TotalErrors(), uint64_t(0));
        const auto lit = [](const Idn::Chunk& c) {
            return std::any_of(c.samples.begin(), c.samples.end(),
                               [](const Idn::Sample& s) { return s.Lit(); });
        };
        // A receiver that finishes each frame before the next.
        int64_t end = 0;
        int64_t litUntil = 0;
        for (const Idn::Chunk& c : played) {
            const int64_t start = std::max(c.receivedUs, end);
            end = start + c.durationUs;
            if (lit(c))
                litUntil = end;
        }
        QVERIFY2(litUntil - offAt <= 20'000, qPrintable(QString::number(litUntil - offAt)));
        // A receiver that takes each new frame at once.
        const auto firstDark = std::find_if(played.begin(), played.end(), [&](const Idn::Chunk& c) {
            return c.receivedUs >= offAt && !lit(c);
        });
        QVERIFY(firstDark != played.end());
        QVERIFY2(firstDark->receivedUs - offAt <= IdnSender::kFrameTickMs * 1000 + 500,
                 qPrintable(QString::number(firstDark->receivedUs - offAt)));
        QVERIFY(std::none_of(firstDark, played.end(), lit));
    }

    // The operator's switch comes from another thread than the stream's;
    // each chunk is lit or dark as a whole.
    void enabledFromAnotherThread()
    {
        SenderRig rig;
        rig.sender.Open();
        std::atomic<bool> done{false};
        // Until the join, only this thread moves the clock and runs Service(), which fills
        // rig.sent. The main thread calls nothing but SetOutputEnabled(), so the switch is the
        // only thing both use.
        std::thread laserOut([&] {
            for (int i = 0; i < 20000; ++i) {
                rig.clock += 500;
                rig.sender.Service();
            }
            done = true;
        });
        // The switch flips as fast as it can for the ten simulated seconds, to hit the sender in
        // the middle of building a chunk.
        for (int i = 0; !done; ++i)
            rig.sender.SetOutputEnabled(i % 2 == 0);
        // rig.sent may be read only after the join. It also comes ahead of the checks because a
        // failing QVERIFY returns, and a thread must not be destroyed unjoined.
        laserOut.join();
        for (const Sent* chunk : rig.Chunks(0x01)) {
            const auto samples = chunk->message.Samples();
            const auto lit =
                std::count_if(samples.begin(), samples.end(), [](const WireSample& s) { return s.Lit(); });
            // The source's points are all lit, so a mixed chunk can only come from a switch read
            // more than once while it was built.
            QVERIFY(lit == 0 || lit == std::ptrdiff_t(samples.size()));
        }
    }

    // The lead follows how late the thread wakes: short while it is on
    // time, raised at once by a late wake-up, never past what output off
    // allows, and back down some seconds after the last late one.
    void leadFollowsLateWakeUps_data()
    {
        QTest::addColumn<int>("priority");
        QTest::addColumn<int>("punctualLeadUs");
        QTest::addColumn<QString>("grant");
        QTest::newRow("normal priority") << int(ThreadPriority::Normal) << 10'000 << "normal priority";
        QTest::newRow("raised priority") << int(ThreadPriority::Raised) << 8'000 << "raised priority";
        QTest::newRow("real-time") << int(ThreadPriority::RealTime) << 8'000 << "real-time priority";
    }
    void leadFollowsLateWakeUps()
    {
        QFETCH(int, priority);
        QFETCH(int, punctualLeadUs);
        QFETCH(QString, grant);
        QStringList log;
        caughtLog = &log;
        const QtMessageHandler was = qInstallMessageHandler(CatchLog);
        IdnSenderOptions options;
        options.leadUs = 8'000;
        options.chunkUs = 2'000;
        options.priority = ThreadPriority(priority);
        SenderRig rig(options);
        rig.answer = 0;
        rig.sender.SetOutputEnabled(true);
        const int64_t opened = rig.clock;
        rig.sender.Open();
        rig.RunFor(3'000'000, 2000);
        QCOMPARE(rig.sender.LeadUs(), int64_t(punctualLeadUs));

        // Wake-ups 12 ms late, four times a second: the first may find the
        // stream run out, none after it does.
        const std::size_t lateFrom = rig.sent.size();
        for (int i = 0; i < 20; ++i) {
            rig.RunFor(250'000, 2000);
            rig.RunFor(14'000, 14'000);
        }
        QCOMPARE(rig.sender.LeadUs(), IdnSender::kMaxLitLeadUs);
        QCOMPARE(rig.sender.LatenessUs(), int64_t(12'000));
        int gaps = 0;
        for (std::size_t i = lateFrom; i < rig.sent.size(); ++i) {
            const Sent& s = rig.sent[i];
            gaps += int64_t(s.message.timestamp) < s.atUs; // the receiver went dark before it came
            const int64_t ahead = int64_t(s.message.timestamp) + s.message.durationUs - s.atUs;
            QVERIFY2(ahead <= IdnSender::kMaxLitLeadUs, qPrintable(QString::number(ahead)));
        }
        QVERIFY2(gaps <= 1, qPrintable(QString::number(gaps)));

        // On time again: down after the lateness has aged out.
        rig.RunFor(11'000'000, 2000);
        QCOMPARE(rig.sender.LeadUs(), int64_t(punctualLeadUs));
        qInstallMessageHandler(was);
        caughtLog = nullptr;

        // Each change in the log with why, never more than once a second.
        const QStringList leads = log.filter(QStringLiteral("IDN lead"));
        QVERIFY2(leads.size() >= 3, qPrintable(log.join(QLatin1Char('\n'))));
        QVERIFY(leads.size() <= int((rig.clock - opened) / 1'000'000) + 1);
        QVERIFY2(leads.front().contains(grant), qPrintable(leads.front()));
        QVERIFY2(leads.filter(QStringLiteral("12.0 ms late")).size() >= 1,
                 qPrintable(leads.join(QLatin1Char('\n'))));
    }

    // Held off the processor between two chunks of one wake-up: nothing
    // goes out after its time (a receiver would play it late, and all after
    // it later than the lead); the stream starts afresh from then.
    void heldBetweenChunksStartsAfresh()
    {
        IdnSenderOptions options;
        options.chunkUs = 2'000;
        SenderRig rig(options);
        rig.sender.Open();
        rig.RunFor(100'000, 2000);
        rig.RunFor(30'000, 30'000); // a late wake-up: a batch of chunks
        int writes = 0;
        rig.afterWrite = [&] {
            if (++writes == 2)
                rig.clock += 25'000;
        };
        const std::size_t from = rig.sent.size();
        rig.RunFor(40'000, 20'000);
        rig.afterWrite = nullptr;
        QVERIFY(rig.sent.size() > from + 4);
        for (std::size_t i = from; i < rig.sent.size(); ++i) {
            const Sent& s = rig.sent[i];
            QVERIFY2(int64_t(s.message.timestamp) >= s.atUs,
                     qPrintable(QStringLiteral("chunk %1 sent %2 us after its start")
                                    .arg(i - from)
                                    .arg(s.atUs - int64_t(s.message.timestamp))));
            QVERIFY(int64_t(s.message.timestamp) + s.message.durationUs - s.atUs <= IdnSender::kMaxLitLeadUs);
        }
    }

    // The sender switches the light off itself when the receiver refuses
    // the session or stops answering while output is on; it stays off, dark
    // samples from then on, until the operator enables output again, even
    // when the receiver takes the stream again.
    void faultsLatchOutputOff_data()
    {
        QTest::addColumn<bool>("discrete");
        QTest::addColumn<bool>("refuse");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("text");
        for (bool discrete : {false, true}) {
            const char* mode = discrete ? "discrete" : "continuous";
            QTest::addRow("%s, occupied", mode) << discrete << true << int(DacStatus::State::Fault)
                                                << "IDN Beam refused the session: output off";
            QTest::addRow("%s, lost", mode) << discrete << false << int(DacStatus::State::NotAnswering)
                                            << "IDN Beam lost while streaming: output off";
        }
    }
    void faultsLatchOutputOff()
    {
        QFETCH(bool, discrete);
        QFETCH(bool, refuse);
        QFETCH(int, state);
        QFETCH(QString, text);
        IdnSenderOptions options;
        options.mode = discrete ? IdnSenderOptions::Mode::Discrete : IdnSenderOptions::Mode::Continuous;
        SenderRig rig(options);
        QSignalSpy status(&rig.sender, &DacSender::statusChanged);
        rig.answer = 0;
        rig.sender.SetOutputEnabled(true);
        rig.sender.Open();
        rig.RunFor(1'500'000);
        QCOMPARE(rig.sender.Status().state, DacStatus::State::Streaming);
        QVERIFY(AnyLit(rig.Chunks(discrete ? 0x02 : 0x01)));

        int64_t faultAt = 0;
        if (refuse) {
            rig.answer = int8_t(-0x14);
            const int64_t lastAnswer = rig.answeredAt;
            rig.RunUntil(lastAnswer + 1'100'000);
            faultAt = rig.answeredAt;
        } else {
            rig.answer.reset();
            const int64_t lastAnswer = rig.answeredAt;
            rig.RunUntil(lastAnswer + 2'500'000);
            faultAt = lastAnswer + IdnSender::kSilenceUs;
        }
        QCOMPARE(int(rig.sender.Status().state), state);
        QCOMPARE(rig.sender.Status().text, text);
        QVERIFY(rig.sender.Status().outputLatchedOff);
        QVERIFY(!rig.sender.Status().Usable());
        int latched = 0;
        for (const QList<QVariant>& s : status)
            latched += s.at(0).value<DacStatus>().outputLatchedOff;
        QCOMPARE(latched, 1);
        if (refuse) {
            // Enabled again while still refused: off again, and said again.
            const qsizetype reports = status.count();
            rig.sender.SetOutputEnabled(true);
            rig.RunFor(5'000);
            QCOMPARE(status.count(), reports + 1);
            QVERIFY(status.last().at(0).value<DacStatus>().outputLatchedOff);
            QCOMPARE(status.last().at(0).value<DacStatus>().text, text);
        }
        // Nothing lit leaves after the tick that saw the fault.
        for (const Sent& s : rig.sent) {
            if (s.atUs <= faultAt + 1000)
                continue;
            for (const WireSample& sample : s.message.Samples())
                QVERIFY(!sample.Lit());
        }

        // The receiver takes the stream again: still dark.
        rig.answer = 0;
        const std::size_t back = rig.sent.size();
        rig.RunFor(2'500'000);
        QCOMPARE(rig.sender.Status().state, DacStatus::State::Streaming);
        std::vector<const Sent*> after;
        for (std::size_t i = back; i < rig.sent.size(); ++i)
            after.push_back(&rig.sent[i]);
        QVERIFY(after.size() > 10);
        QVERIFY(!AnyLit(after));
        // Until the operator enables it.
        rig.sender.SetOutputEnabled(true);
        const std::size_t enabledAt = rig.sent.size();
        rig.RunFor(100'000);
        after.clear();
        for (std::size_t i = enabledAt; i < rig.sent.size(); ++i)
            after.push_back(&rig.sent[i]);
        QVERIFY(AnyLit(after));
    }

    // A receiver that could not take one message (it says so of the chunk
    // after a gap in the stream) still holds the session: no pause, no
    // latch, the stream goes on lit and routed afresh.
    void messageRefusalKeepsTheSession_data()
    {
        QTest::addColumn<int>("result");
        QTest::newRow("invalid payload") << -0x12;
        QTest::newRow("not connected") << -0x15;
    }
    void messageRefusalKeepsTheSession()
    {
        QFETCH(int, result);
        SenderRig rig;
        rig.answer = 0;
        rig.sender.SetOutputEnabled(true);
        rig.sender.Open();
        rig.RunFor(1'500'000);
        QCOMPARE(rig.sender.Status().state, DacStatus::State::Streaming);
        rig.answer = int8_t(result);
        const std::size_t from = rig.sent.size();
        rig.RunFor(3'000'000);
        QCOMPARE(rig.sender.Status().state, DacStatus::State::Streaming);
        QVERIFY(!rig.sender.Status().outputLatchedOff);
        // Lit chunks all along, and the routing again right after each answer.
        int64_t lastAt = rig.sent[from].atUs;
        for (std::size_t i = from; i < rig.sent.size(); ++i) {
            const Sent& s = rig.sent[i];
            QCOMPARE(s.message.chunkType, uint8_t(0x01));
            QVERIFY(s.atUs - lastAt <= 4'000);
            lastAt = s.atUs;
            QVERIFY(s.message.Samples().back().Lit());
        }
        const auto afterAnswer = std::find_if(rig.sent.begin() + std::ptrdiff_t(from), rig.sent.end(),
                                              [&](const Sent& s) { return s.atUs > rig.answeredAt; });
        QVERIFY(afterAnswer != rig.sent.end());
        QVERIFY(afterAnswer->message.hasConfig);
    }

    // Sending fails on this computer (no interface reaches the address):
    // the status says so, not that the device does not answer, and output
    // that was on is latched off. In a network namespace of its own, where
    // the loopback interface is all there is, nothing can leave the machine.
    void localFailureNamedAsLocal_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::newRow("output off") << false;
        QTest::newRow("output on") << true;
    }
    void localFailureNamedAsLocal()
    {
#ifndef Q_OS_LINUX
        QSKIP("needs a network namespace of its own");
#else
        QFETCH(bool, enabled);
        std::vector<DacStatus> seen;
        bool isolated = false;
        QThread* thread = QThread::create([&] {
            // This thread alone moves into a fresh namespace; if it cannot,
            // no socket is made.
            if (unshare(CLONE_NEWNET) != 0)
                return;
            isolated = true;
            CountingSource source;
            IdnSender sender(source, SenderRig::kAddress, 7255, QString());
            QObject::connect(&sender, &DacSender::statusChanged,
                             [&](const DacStatus& s) { seen.push_back(s); });
            sender.SetOutputEnabled(enabled);
            sender.Open();
            for (int i = 0; i < 20; ++i) {
                QThread::msleep(2);
                sender.Service();
            }
            sender.Close();
        });
        thread->start();
        QVERIFY(thread->wait(20000));
        delete thread;
        if (!isolated)
            QSKIP("no network namespace of its own (needs root): nothing was sent");
        const auto isLocal = [](const DacStatus& s) { return s.state == DacStatus::State::LocalFailure; };
        const auto failure = std::find_if(seen.begin(), seen.end(), isLocal);
        QVERIFY(failure != seen.end());
        QCOMPARE(failure->text, QString("IDN: no network interface can reach 10.0.0.7"));
        QCOMPARE(failure->outputLatchedOff, enabled);
        QCOMPARE(std::count_if(seen.begin(), seen.end(), isLocal), std::ptrdiff_t(1));
        QVERIFY(std::none_of(seen.begin(), seen.end(),
                             [](const DacStatus& s) { return s.state == DacStatus::State::NotAnswering; }));
#endif
    }

    void keepAliveWhenTheSourceHasNoRate()
    {
        SenderRig rig;
        rig.source.rate = 0;
        rig.sender.Open();
        rig.RunFor(1'600'000);
        QCOMPARE(rig.source.filled, 0);
        // Three datagrams in 1.6 s fit one keep-alive each half second. The count is exact, so an
        // extra one fails as well as a missing one.
        QCOMPARE(rig.sent.size(), std::size_t(3));
        for (const Sent& s : rig.sent)
            QCOMPARE(s.message.contentId, uint16_t(0x8000));
    }
};

// The tests need an application object but no window system. The .moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestIdnSender)
#include "tst_idnsender.moc"
