// The Windows MIDI and game-controller backends against the machine's own
// drivers, and the layers above them. Whatever the machine has (none at all
// under Wine), every query answers with a code and nothing crashes.
#include "midi.h"
#include "winmmplatform.h"
#include "winxinputplatform.h"
#include "xboxcontroller.h"

#include <QtTest>

namespace {

// Gives inOpen() a real callback, so that a refusal comes from the argument under test and not
// from a missing callback.
void ignoreCallback(MidiInHandle, unsigned int, std::uintptr_t, std::uintptr_t, std::uintptr_t) {}

} // namespace

// Asks the real Windows backends questions whose answers hold on any machine: listed devices have
// names, numbers past the list are refused, and null handles or records give an error code. Some
// tests then repeat the question through the MIDI layer or the controller poller and expect the
// same answer. No device is opened successfully, so there is none to close afterwards.
class TestWinBackends : public QObject
{
    Q_OBJECT

private:
    // Both backends live as long as the test object. Tests call them directly and install them in
    // the layers only where the layers are tested.
    std::shared_ptr<MidiPlatform> winmm = makeWinMmPlatform();
    std::shared_ptr<XInputPlatform> xinput = makeWinXInputPlatform();

private slots:
    // Puts the layers back to having no installed platform, so a backend set by one test is not
    // still in use in the next.
    void cleanup()
    {
        setMidiPlatform(nullptr);
        setXInputPlatform(nullptr);
    }

    void everyListedMidiDeviceHasAName()
    {
        const unsigned inputs = winmm->inGetNumDevs();
        qInfo() << "MIDI inputs:" << inputs << "outputs:" << winmm->outGetNumDevs();
        for (unsigned n = 0; n < inputs; ++n) {
            std::string name;
            QCOMPARE(winmm->inGetDevName(n, name), MidiCode::NoError);
            QVERIFY(!name.empty());
        }
        // The layer lists what the library has, through the same backend.
        QCOMPARE(inputDeviceCount(), inputs);
        // The count itself is the first number past the end, so it must give an empty name.
        QCOMPARE(inputDeviceName(static_cast<int>(inputs)), QString());
    }

    // The rows are offsets added to the device count, because the count differs between machines.
    // With no devices they become the plain numbers 0, 7 and 32767.
    void deviceNumbersOutsideTheListAreRefused_data()
    {
        QTest::addColumn<unsigned>("beyond");
        QTest::newRow("the count") << 0u;
        QTest::newRow("past the count") << 7u;
        QTest::newRow("far past the count") << 0x7FFFu;
    }

    void deviceNumbersOutsideTheListAreRefused()
    {
        QFETCH(unsigned, beyond);
        const unsigned in = winmm->inGetNumDevs() + beyond;
        const unsigned out = winmm->outGetNumDevs() + beyond;

        // Filled in beforehand to show that a refused query clears the name and does not leave the
        // old text. It is set again before the output query, as the first call has emptied it.
        std::string name = "stale";
        QCOMPARE(winmm->inGetDevName(in, name), MidiCode::BadDeviceId);
        QCOMPARE(QByteArray::fromStdString(name), QByteArray());
        name = "stale";
        QCOMPARE(winmm->outGetDevName(out, name), MidiCode::BadDeviceId);
        QCOMPARE(QByteArray::fromStdString(name), QByteArray());

        // Starts as null and must still be null after the refusal, so a caller cannot take a
        // failed open for a usable handle.
        MidiInHandle inHandle = nullptr;
        QCOMPARE(winmm->inOpen(&inHandle, in, &ignoreCallback, 0), MidiCode::BadDeviceId);
        QCOMPARE(inHandle, nullptr);
        MidiOutHandle outHandle = nullptr;
        QCOMPARE(winmm->outOpen(&outHandle, out), MidiCode::BadDeviceId);
        QCOMPARE(outHandle, nullptr);

        // The layer passes the refusal on and stays closed.
        setMidiPlatform(winmm);
        MidiDevIn device;
        QCOMPARE(device.open(in, nullptr), MidiCode::BadDeviceId);
        QVERIFY(!device.isOpen());
        // With no device open, start() and close() answer InvalidHandle, and stop() has to be
        // harmless.
        QCOMPARE(device.start(), MidiCode::InvalidHandle);
        device.stop();
        QCOMPARE(device.close(), MidiCode::InvalidHandle);
        MidiDevOut output;
        QCOMPARE(output.open(out), MidiCode::BadDeviceId);
        QCOMPARE(output.sendShortMessage(0x90, 60, 100), MidiCode::InvalidHandle);
    }

    void nullHandlesAreRefused()
    {
        QCOMPARE(winmm->inStart(nullptr), MidiCode::InvalidHandle);
        QCOMPARE(winmm->inStop(nullptr), MidiCode::InvalidHandle);
        QCOMPARE(winmm->inClose(nullptr), MidiCode::InvalidHandle);
        QCOMPARE(winmm->outClose(nullptr), MidiCode::InvalidHandle);
        // The message itself is well formed, 0x90 with data 127 and 100, which leaves the null
        // handle as the only reason to refuse it.
        QCOMPARE(winmm->outShortMsg(nullptr, 0x647F90), MidiCode::InvalidHandle);
        // A missing place to store the new handle is a bad parameter, a different code from the
        // one for a null handle above.
        QCOMPARE(winmm->inOpen(nullptr, 0, &ignoreCallback, 0), MidiCode::InvalidParameter);
        QCOMPARE(winmm->outOpen(nullptr, 0), MidiCode::InvalidParameter);
    }

    void everyUserIndexAnswers()
    {
        for (std::uint32_t user = 0; user < XInputCode::UserCount; ++user) {
            XINPUT_STATE state{};
            const std::uint32_t result = xinput->getState(user, &state);
            // Both codes are fine, since a pad may or may not be plugged in. The number is printed
            // if anything else comes back.
            QVERIFY2(result == XInputCode::Success || result == XInputCode::DeviceNotConnected,
                     qPrintable(QString::number(result)));
            // The poller asks the same backend and agrees.
            setXInputPlatform(xinput);
            // The poller counts users from 1 and the backend from 0.
            CXBOXController controller(static_cast<int>(user) + 1);
            QCOMPARE(controller.isConnected(), result == XInputCode::Success);
        }
    }

    // Each row has just one thing wrong: an index past the last user, or a valid index without a
    // record to fill.
    void badControllerArgumentsAreRefused_data()
    {
        QTest::addColumn<std::uint32_t>("user");
        QTest::addColumn<bool>("withRecord");
        QTest::newRow("fifth user") << XInputCode::UserCount << true;
        QTest::newRow("highest user index") << std::uint32_t(0xFFFFFFFF) << true;
        QTest::newRow("first user, no record") << std::uint32_t(0) << false;
    }

    void badControllerArgumentsAreRefused()
    {
        QFETCH(std::uint32_t, user);
        QFETCH(bool, withRecord);
        XINPUT_STATE state{};
        XINPUT_VIBRATION vibration{};
        QCOMPARE(xinput->getState(user, withRecord ? &state : nullptr), XInputCode::BadArguments);
        // The vibration record is all zeros, so no motor would turn even if the call were
        // accepted.
        QCOMPARE(xinput->setState(user, withRecord ? &vibration : nullptr), XInputCode::BadArguments);
    }
};

QTEST_GUILESS_MAIN(TestWinBackends)
#include "tst_winbackends.moc"
