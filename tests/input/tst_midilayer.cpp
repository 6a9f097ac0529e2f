// The MIDI layer over a fake driver that calls back from threads of its own.
#include "fakemidiplatform.h"
#include "midi.h"
#include "midiinputs.h"
#include "midirecorder.h"

#include <QFile>
#include <QtTest>

// Exercises the two shared input objects, midiInLeft and midiInRight, and some local devices on
// top of a scripted driver. A typical test opens and starts a side, makes the driver send a packed
// message, and reads back what a MidiRecorder caught, where the first field of a Message is 0 for
// left and 1 for right. The side objects outlive a test, so they are closed after each one while
// its driver is still held. Declaring the metatype lets Message travel through Qt Test's data
// columns.
Q_DECLARE_METATYPE(MidiRecorder::Message)

namespace {

// The status goes in the lowest byte and the data bytes above it, so pack(0xB0, 7, 100) gives
// 0x6407B0. The top byte stays 0.
constexpr std::uint32_t pack(uchar status, uchar data1 = 0, uchar data2 = 0)
{
    return std::uint32_t(status) | std::uint32_t(data1) << 8 | std::uint32_t(data2) << 16;
}

} // namespace

class TestMidiLayer : public QObject
{
    Q_OBJECT

private:
    // Shared with the layer through setMidiPlatform(). The test keeps its own pointer to send
    // messages and inspect the driver, and it still names this driver after a test installs
    // another one.
    std::shared_ptr<FakeMidiPlatform> fake;

private slots:
    // Qt Test runs this before every test and every data row, so scripted results and open devices
    // do not carry over.
    void init()
    {
        // Position in the list is the device index: inputs 0 to 2, and a single output 0.
        fake = std::make_shared<FakeMidiPlatform>(
            std::vector<std::string>{"Fader box", "Pad deck", "Knob strip"},
            std::vector<std::string>{"Synth out"});
        setMidiPlatform(fake);
    }

    // Runs after a failed check too. QCOMPARE returns early from the test, so a device may still
    // be open here.
    void cleanup()
    {
        // The inputs are closed before the layer and the test let go of the driver they were
        // opened on.
        CloseMidiInputs();
        setMidiPlatform(nullptr);
        fake.reset();
    }

    void shortMessagesReachTheirSide_data()
    {
        QTest::addColumn<bool>("fromLeft");
        QTest::addColumn<std::uint32_t>("packed");
        QTest::addColumn<MidiRecorder::Message>("expected");

        QTest::newRow("left control change")
            << true << pack(0xB0, 7, 100) << MidiRecorder::Message{0, 0xB0, 7, 100};
        QTest::newRow("right control change, channel 16")
            << false << pack(0xBF, 1, 0) << MidiRecorder::Message{1, 0xBF, 1, 0};
        QTest::newRow("left note on")
            << true << pack(0x90, 60, 127) << MidiRecorder::Message{0, 0x90, 60, 127};
        QTest::newRow("right pitch bend")
            << false << pack(0xE3, 0, 64) << MidiRecorder::Message{1, 0xE3, 0, 64};
        // In MIDI a 0xC2 status is followed by one data byte. The layer is expected to pass 0x33
        // on anyway instead of clearing it by message type.
        QTest::newRow("one data byte keeps the packed third byte")
            << true << pack(0xC2, 5, 0x33) << MidiRecorder::Message{0, 0xC2, 5, 0x33};
        // pack() fills the absent data bytes with 0, and zeros are what the recorder must show.
        QTest::newRow("right active sensing") << false << pack(0xFE) << MidiRecorder::Message{1, 0xFE, 0, 0};
        QTest::newRow("left clock") << true << pack(0xF8) << MidiRecorder::Message{0, 0xF8, 0, 0};
        // The value becomes 0xAB004080, of which only the low three bytes may come through. The
        // parentheses are needed because << binds tighter than |.
        QTest::newRow("high bits beyond the message are dropped")
            << false << (pack(0x80, 64, 0) | 0xAB000000u) << MidiRecorder::Message{1, 0x80, 64, 0};
    }

    // Both sides are open at once, on devices 0 and 2, so the side in the result has to come from
    // the device that sent and not from being the only one open.
    void shortMessagesReachTheirSide()
    {
        QFETCH(bool, fromLeft);
        QFETCH(std::uint32_t, packed);
        QFETCH(MidiRecorder::Message, expected);

        QCOMPARE(midiInLeft.open(0, nullptr), MidiCode::NoError);
        QCOMPARE(midiInLeft.start(), MidiCode::NoError);
        QCOMPARE(midiInRight.open(2, nullptr), MidiCode::NoError);
        QCOMPARE(midiInRight.start(), MidiCode::NoError);

        MidiRecorder recorder;
        QVERIFY(fake->sendShort(fromLeft ? 0 : 2, packed));
        QCOMPARE(recorder.taken(), std::vector<MidiRecorder::Message>{expected});
        QCOMPARE(recorder.emitters().size(), std::size_t(1));
        // The signal is emitted on the driver's calling thread, not passed to the test thread
        // first. Receivers must therefore expect to be called from a foreign thread.
        QVERIFY(recorder.emitters().front() != QThread::currentThread());
    }

    void nonDataCallbacksGiveNothing_data()
    {
        QTest::addColumn<unsigned>("message");
        QTest::newRow("open notice") << MidiCode::Open;
        QTest::newRow("close notice") << MidiCode::Close;
        QTest::newRow("system-exclusive buffer") << MidiCode::LongData;
        QTest::newRow("error") << MidiCode::DataError;
        QTest::newRow("long error") << MidiCode::LongError;
        QTest::newRow("more data") << MidiCode::MoreData;
    }

    // The payload is a valid control change in both deliveries, so the message code alone decides
    // whether anything is reported.
    void nonDataCallbacksGiveNothing()
    {
        QFETCH(unsigned, message);
        QCOMPARE(midiInLeft.open(1, nullptr), MidiCode::NoError);
        QCOMPARE(midiInLeft.start(), MidiCode::NoError);
        MidiRecorder recorder;
        fake->deliver(midiInLeft.currentHandle(), message, pack(0xB0, 1, 2));
        // count() adds up over the recorder's life: 0 after the ignored callback, 1 after the data
        // callback.
        QCOMPARE(recorder.count(), std::size_t(0));
        // The same device still reports its short messages.
        fake->deliver(midiInLeft.currentHandle(), MidiCode::Data, pack(0xB0, 1, 2));
        QCOMPARE(recorder.count(), std::size_t(1));
    }

    void sysexGivesNothing()
    {
        QCOMPARE(midiInRight.open(0, nullptr), MidiCode::NoError);
        QCOMPARE(midiInRight.start(), MidiCode::NoError);
        MidiRecorder recorder;
        // A true result shows that the driver did deliver the buffer, so the silence that follows
        // means something.
        QVERIFY(fake->sendLong(0));
        // A short message sent afterwards acts as a control. Exactly one entry, and that one 0xFE,
        // proves the long one left no trace.
        QVERIFY(fake->sendShort(0, pack(0xFE)));
        const std::vector<MidiRecorder::Message> got = recorder.taken();
        QCOMPARE(got.size(), std::size_t(1));
        QCOMPARE(got.front(), (MidiRecorder::Message{1, 0xFE, 0, 0}));
    }

    void closedDevicesHandleGivesNothing()
    {
        QCOMPARE(midiInLeft.open(0, nullptr), MidiCode::NoError);
        QCOMPARE(midiInLeft.start(), MidiCode::NoError);
        // Saved while the device is open, because close() resets currentHandle() to null.
        const MidiInHandle old = midiInLeft.currentHandle();
        QVERIFY(old);
        midiInLeft.stop();
        QCOMPARE(midiInLeft.close(), MidiCode::NoError);
        QCOMPARE(midiInLeft.currentHandle(), nullptr);

        MidiRecorder recorder;
        // A message already under way when the device closed.
        fake->deliver(old, MidiCode::Data, pack(0xB0, 7, 1));
        // Both sides are closed now and hold no handle: a null handle matches neither.
        fake->deliver(nullptr, MidiCode::Data, pack(0xB0, 7, 2));
        QCOMPARE(recorder.count(), std::size_t(0));
    }

    // A side must be looked up from the handles held now. A leftover link from the old handle to
    // the left side would report 0 here instead of 1.
    void reusedHandleReportsTheRightSide()
    {
        QCOMPARE(midiInLeft.open(0, nullptr), MidiCode::NoError);
        QCOMPARE(midiInLeft.start(), MidiCode::NoError);
        const MidiInHandle leftHandle = midiInLeft.currentHandle();
        midiInLeft.stop();
        QCOMPARE(midiInLeft.close(), MidiCode::NoError);

        QCOMPARE(midiInRight.open(1, nullptr), MidiCode::NoError);
        QCOMPARE(midiInRight.start(), MidiCode::NoError);
        // The driver gave the right device the value the left one had.
        QCOMPARE(midiInRight.currentHandle(), leftHandle);

        MidiRecorder recorder;
        QVERIFY(fake->sendShort(1, pack(0xB1, 10, 20)));
        const std::vector<MidiRecorder::Message> got = recorder.taken();
        QCOMPARE(got.size(), std::size_t(1));
        QCOMPARE(got.front(), (MidiRecorder::Message{1, 0xB1, 10, 20}));
    }

    // The last data byte numbers the three attempts. Only the second, sent between start() and
    // stop(), is delivered; sendShort() returns false for the others.
    void messagesFlowOnlyWhileStarted()
    {
        QCOMPARE(midiInLeft.open(0, nullptr), MidiCode::NoError);
        MidiRecorder recorder;
        QVERIFY(!fake->sendShort(0, pack(0x90, 1, 1)));
        QCOMPARE(midiInLeft.start(), MidiCode::NoError);
        QVERIFY(fake->sendShort(0, pack(0x90, 1, 2)));
        midiInLeft.stop();
        QVERIFY(!fake->sendShort(0, pack(0x90, 1, 3)));
        QCOMPARE(recorder.taken().size(), std::size_t(1));
    }

    // Valid numbers are 0 to 2. Anything outside, negative numbers included, gives an empty name
    // and no error.
    void deviceNames_data()
    {
        QTest::addColumn<int>("n");
        QTest::addColumn<QString>("expected");
        QTest::newRow("first") << 0 << "Fader box";
        QTest::newRow("last") << 2 << "Knob strip";
        QTest::newRow("minus one") << -1 << "";
        QTest::newRow("count") << 3 << "";
        QTest::newRow("far beyond") << 1000 << "";
    }

    void deviceNames()
    {
        QFETCH(int, n);
        QFETCH(QString, expected);
        QCOMPARE(inputDeviceCount(), 3u);
        QCOMPARE(inputDeviceName(n), expected);
    }

    void namesDecodeAsUtf8()
    {
        // The escapes are UTF-8 bytes: C3 A4 is U+00E4 and C3 A9 is U+00E9. Read as Latin-1, each
        // pair would turn into two characters and the comparisons would fail.
        setMidiPlatform(std::make_shared<FakeMidiPlatform>(std::vector<std::string>{"Kl\xC3\xA4nge 1"},
                                                           std::vector<std::string>{"Sortie \xC3\xA9"}));
        QCOMPARE(inputDeviceName(0), QStringLiteral("Kl\u00E4nge 1"));
        QCOMPARE(outputDeviceCount(), 1u);
        QCOMPARE(outputDeviceName(0), QStringLiteral("Sortie \u00E9"));
        QCOMPARE(outputDeviceName(1), QString());
        QCOMPARE(outputDeviceName(-1), QString());
    }

    void openRecordsTheDeviceAndCloseForgetsIt()
    {
        // Only the address matters: it must arrive at the driver unchanged as the callback's
        // instance value.
        int window = 0;
        QCOMPARE(midiInLeft.open(1, &window), MidiCode::NoError);
        QCOMPARE(midiInLeft.openDeviceIndex(), 1);
        QCOMPARE(midiInLeft.openDeviceName(), QStringLiteral("Pad deck"));
        QCOMPARE(fake->inputInstance(1), reinterpret_cast<std::uintptr_t>(&window));

        QCOMPARE(midiInLeft.close(), MidiCode::NoError);
        // An index of -1 and a null name mean that no device is open.
        QCOMPARE(midiInLeft.openDeviceIndex(), -1);
        QCOMPARE(midiInLeft.openDeviceName(), QString());
        QVERIFY(fake->openInputs().empty());

        // Stopping and closing again are harmless: the driver rejects the handle.
        midiInLeft.stop();
        QCOMPARE(midiInLeft.close(), MidiCode::InvalidHandle);

        // A closed object opens again, with another device.
        QCOMPARE(midiInLeft.open(2, nullptr), MidiCode::NoError);
        QCOMPARE(midiInLeft.openDeviceName(), QStringLiteral("Knob strip"));
    }

    // Covers a scripted refusal, a number past the last device, and a start() that fails after a
    // good open(). The driver's code comes back each time, and a failed open() leaves the object
    // closed.
    void failuresPassTheDriversCode()
    {
        fake->setOpenResult(1, MidiCode::Allocated);
        QCOMPARE(midiInLeft.open(1, nullptr), MidiCode::Allocated);
        QVERIFY(!midiInLeft.isOpen());
        QCOMPARE(midiInLeft.openDeviceName(), QString());
        QCOMPARE(midiInLeft.currentHandle(), nullptr);

        QCOMPARE(midiInLeft.open(7, nullptr), MidiCode::BadDeviceId);
        QVERIFY(!midiInLeft.isOpen());

        fake->setStartResult(2, MidiCode::NoDriver);
        QCOMPARE(midiInRight.open(2, nullptr), MidiCode::NoError);
        QCOMPARE(midiInRight.start(), MidiCode::NoDriver);
    }

    // A second open() is refused with Allocated before it affects anything. Device 0 stays the
    // only open input and keeps running, so its next message arrives without another start().
    void openingAnOpenObjectKeepsItsDevice()
    {
        QCOMPARE(midiInLeft.open(0, nullptr), MidiCode::NoError);
        QCOMPARE(midiInLeft.start(), MidiCode::NoError);
        QCOMPARE(midiInLeft.open(1, nullptr), MidiCode::Allocated);
        QCOMPARE(fake->openInputs(), std::vector<unsigned>{0});
        QCOMPARE(midiInLeft.openDeviceIndex(), 0);
        MidiRecorder recorder;
        QVERIFY(fake->sendShort(0, pack(0xB0, 1, 1)));
        QCOMPARE(recorder.count(), std::size_t(1));
    }

    void destructionClosesTheDevice()
    {
        int kills = 0;
        bool closedBeforeKill = false;
        {
            MidiDevIn device;
            QCOMPARE(device.open(2, nullptr), MidiCode::NoError);
            QCOMPARE(device.start(), MidiCode::NoError);
            QVERIFY(fake->isInputRunning(2));
            // The lambda runs while the device is being destroyed, so the variables it captures by
            // reference are declared outside the inner block and outlive it.
            QObject::connect(&device, &MidiDevIn::killThread, [&] {
                ++kills;
                // Records the order: by the time killThread is emitted, the driver must already
                // have no open input.
                closedBeforeKill = fake->openInputs().empty();
            });
        }
        QCOMPARE(kills, 1);
        QVERIFY(closedBeforeKill);
    }

    void deviceOpenKeepsItsPlatform()
    {
        QCOMPARE(midiInRight.open(0, nullptr), MidiCode::NoError);
        // Swaps the layer's driver while a device is open. The close must still reach the driver
        // that opened it, which `fake` still points to.
        setMidiPlatform(std::make_shared<FakeMidiPlatform>());
        QCOMPARE(midiInRight.close(), MidiCode::NoError);
        QVERIFY(fake->openInputs().empty());
    }

    void outputSendsPackedMessage()
    {
        MidiDevOut out;
        QCOMPARE(out.open(0), MidiCode::NoError);
        QCOMPARE(out.openDeviceName(), QStringLiteral("Synth out"));
        QCOMPARE(out.sendShortMessage(0xB0, 7, 99), MidiCode::NoError);
        // The three bytes must reach the driver packed in the same order as on input, once.
        QCOMPARE(fake->sentMessages(0), std::vector<std::uint32_t>{pack(0xB0, 7, 99)});
        QCOMPARE(out.close(), MidiCode::NoError);
        QCOMPARE(out.sendShortMessage(0xB0, 7, 99), MidiCode::InvalidHandle);
    }

    void realBackendWithoutSequencerReportsNoDevices()
    {
        // Without a platform of its own the layer uses the real backend, so the outcome depends on
        // the machine.
        setMidiPlatform(nullptr);
        const unsigned count = inputDeviceCount();
        // With a sequencer present the number of devices is unknown, so only names are checked,
        // plus the empty name one past the end.
        if (QFile::exists(QStringLiteral("/dev/snd/seq"))) {
            // A machine with a sequencer: every listed device has a name.
            for (unsigned n = 0; n < count; ++n)
                QVERIFY(!inputDeviceName(static_cast<int>(n)).isEmpty());
            QCOMPARE(inputDeviceName(static_cast<int>(count)), QString());
            return;
        }
        QCOMPARE(count, 0u);
        QCOMPARE(outputDeviceCount(), 0u);
        QCOMPARE(inputDeviceName(0), QString());
        // Any error code will do here. What matters is that the object stays closed and that
        // stop() and close() cope with that.
        QVERIFY(midiInLeft.open(0, nullptr) != MidiCode::NoError);
        QVERIFY(!midiInLeft.isOpen());
        midiInLeft.stop();
        QVERIFY(midiInLeft.close() != MidiCode::NoError);
    }
};

// The guiless main creates a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestMidiLayer)
#include "tst_midilayer.moc"
