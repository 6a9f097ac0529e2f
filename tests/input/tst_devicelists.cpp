// The operator window's device lists over fake MIDI and controller platforms.
#include "comboboxes.h"
#include "fakemidiplatform.h"
#include "fakexinputplatform.h"
#include "mainwindow.h"
#include "mainwindowtestaccess.h"
#include "midi.h"
#include "midiinputs.h"
#include "tempworkdir.h"
#include "xboxcontroller.h"

#include <QtTest>
#include <QtWidgets>

#include <atomic>
#include <memory>

using Indices = QList<int>;

namespace {

// Atomic because Qt runs the message handler in whichever thread logs.
std::atomic<int> cannotOpenLines{0};
QtMessageHandler previousHandler = nullptr;

// Counts one exact debug line and passes everything on, so the normal test output still appears.
// The tests use the count to tell a refused device from one that was closed normally.
void countingHandler(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    // The whole text must match. If the wording of the logged line changes, the count stays at 0
    // and the tests for refused devices fail.
    if (type == QtDebugMsg && text == QLatin1String("Cannot open and start Midi device"))
        ++cannotOpenLines;
    if (previousHandler)
        previousHandler(type, context, text);
}

// Builds the window and lets its first load run, as the event loop would.
std::unique_ptr<MainWindow> startWindow()
{
    auto w = std::make_unique<MainWindow>();
    QCoreApplication::processEvents();
    return w;
}

} // namespace

class TestDeviceLists : public QObject
{
    Q_OBJECT

private:
    // The fakes are shared with the installed platform, so a test can change them or read their
    // counters while the window is using them.
    std::shared_ptr<FakeMidiPlatform> midiFake;
    std::shared_ptr<FakeXInputPlatform> padFake;
    std::unique_ptr<TempWorkDir> workDir;

private slots:
    void initTestCase() { previousHandler = qInstallMessageHandler(countingHandler); }
    void cleanupTestCase() { qInstallMessageHandler(previousHandler); }

    // Runs before each test function and each data row, so no row sees the devices or counts of an
    // earlier one. The window is not built here: tests first plug pads or set refusals, and only
    // then call startWindow().
    void init()
    {
        workDir = std::make_unique<TempWorkDir>();
        midiFake = std::make_shared<FakeMidiPlatform>(
            std::vector<std::string>{"Fader box", "Pad deck", "Knob strip"});
        setMidiPlatform(midiFake);
        padFake = std::make_shared<FakeXInputPlatform>();
        setXInputPlatform(padFake);
        cannotOpenLines = 0;
    }

    void cleanup()
    {
        // The side objects outlive the window, which a test's local pointer has already destroyed
        // by now. Their devices are closed while the fake that opened them is still installed;
        // only then are the platforms removed.
        CloseMidiInputs();
        setMidiPlatform(nullptr);
        setXInputPlatform(nullptr);
        workDir.reset();
    }

    void midiListsOfferEveryInput()
    {
        auto w = startWindow();
        // Item 0 is the placeholder, so device n sits at item n + 1. The other tests here rely on
        // that offset.
        const QStringList expected{"Select MIDI device", "Fader box", "Pad deck", "Knob strip"};
        QCOMPARE(items(combo(*w, "midiLComboBox")), expected);
        QCOMPARE(items(combo(*w, "midiRComboBox")), expected);
        QCOMPARE(combo(*w, "midiLComboBox")->currentIndex(), 0);
        QCOMPARE(combo(*w, "midiRComboBox")->currentIndex(), 0);
        // Filling opened nothing.
        QVERIFY(midiFake->openCalls().empty());
    }

    void noMidiDevices()
    {
        // Replaces the fake from init() before the window exists, so its first load finds no
        // inputs.
        setMidiPlatform(std::make_shared<FakeMidiPlatform>());
        auto w = startWindow();
        QCOMPARE(items(combo(*w, "midiLComboBox")), QStringList{"Select MIDI device"});
        QCOMPARE(items(combo(*w, "midiRComboBox")), QStringList{"Select MIDI device"});
    }

    void choosingADeviceOpensAndStartsIt_data()
    {
        QTest::addColumn<bool>("left");
        QTest::newRow("left") << true;
        QTest::newRow("right") << false;
    }

    void choosingADeviceOpensAndStartsIt()
    {
        QFETCH(bool, left);
        auto w = startWindow();
        QComboBox* box = combo(*w, left ? "midiLComboBox" : "midiRComboBox");
        MidiDevIn& side = left ? midiInLeft : midiInRight;
        MidiDevIn& other = left ? midiInRight : midiInLeft;

        // Item 2 is device 1, "Pad deck": the placeholder shifts the items by one.
        box->setCurrentIndex(2);
        QCOMPARE(midiFake->openInputs(), std::vector<unsigned>{1});
        QVERIFY(midiFake->isInputRunning(1));
        QCOMPARE(side.openDeviceIndex(), 1);
        QCOMPARE(side.openDeviceName(), QStringLiteral("Pad deck"));
        // The open call carries the window's address as its instance value.
        QCOMPARE(midiFake->inputInstance(1), reinterpret_cast<std::uintptr_t>(w.get()));
        QVERIFY(!other.isOpen());

        // Another device on the same side leaves only the new one open.
        box->setCurrentIndex(3);
        QCOMPARE(midiFake->openInputs(), std::vector<unsigned>{2});
        QVERIFY(midiFake->isInputRunning(2));
        QCOMPARE(side.openDeviceIndex(), 2);

        // Going back to the placeholder closes the device and counts as no failure, so the log
        // counter must still be 0.
        box->setCurrentIndex(0);
        QVERIFY(midiFake->openInputs().empty());
        QVERIFY(!side.isOpen());
        QCOMPARE(cannotOpenLines.load(), 0);
    }

    void bothSidesRunTheirOwnDevice()
    {
        auto w = startWindow();
        combo(*w, "midiLComboBox")->setCurrentIndex(1);
        combo(*w, "midiRComboBox")->setCurrentIndex(3);
        // Items 1 and 3 are devices 0 and 2. Clearing the right box must then close device 2 alone
        // and leave the left side's device 0 open.
        QCOMPARE(midiFake->openInputs(), (std::vector<unsigned>{0, 2}));
        QCOMPARE(midiInLeft.openDeviceIndex(), 0);
        QCOMPARE(midiInRight.openDeviceIndex(), 2);
        combo(*w, "midiRComboBox")->setCurrentIndex(0);
        QCOMPARE(midiFake->openInputs(), std::vector<unsigned>{0});
    }

    void refusedDeviceReturnsToNoDevice_data()
    {
        QTest::addColumn<bool>("left");
        QTest::addColumn<bool>("refuseStart");
        QTest::newRow("left, open refused") << true << false;
        QTest::newRow("left, start refused") << true << true;
        QTest::newRow("right, open refused") << false << false;
        QTest::newRow("right, start refused") << false << true;
    }

    void refusedDeviceReturnsToNoDevice()
    {
        QFETCH(bool, left);
        QFETCH(bool, refuseStart);
        // Both refusals concern device 2 only, so device 0 can still open first. With a refused
        // start the open itself has succeeded, so the device must be closed again; with a refused
        // open there is nothing to close.
        if (refuseStart)
            midiFake->setStartResult(2, MidiCode::NoDriver);
        else
            midiFake->setOpenResult(2, MidiCode::Allocated);
        auto w = startWindow();
        QComboBox* box = combo(*w, left ? "midiLComboBox" : "midiRComboBox");
        MidiDevIn& side = left ? midiInLeft : midiInRight;

        // A running device on this side goes first.
        box->setCurrentIndex(1);
        QCOMPARE(midiFake->openInputs(), std::vector<unsigned>{0});

        box->setCurrentIndex(3);
        // One failure logs one line, even though the box falling back to item 0 is a further index
        // change.
        QCOMPARE(cannotOpenLines.load(), 1);
        QCOMPARE(box->currentIndex(), 0);
        QVERIFY(midiFake->openInputs().empty());
        QVERIFY(!side.isOpen());
        // openCalls() also lists the refused attempt. {0, 2} shows that device 2 was tried once
        // and that device 0 was not opened again after the refusal.
        QCOMPARE(midiFake->openCalls(), (std::vector<unsigned>{0, 2}));
    }

    void refusedStartClosesWhenTheBoxAlreadyShowsNoDevice()
    {
        midiFake->setStartResult(0, MidiCode::NoDriver);
        auto w = startWindow();
        // Called while the box shows item 0, so going back to it runs nothing.
        MainWindowTestAccess::midiLComboChanged(*w, 1);
        // Device 0 opened but did not start. With no index change to trigger a close, the failure
        // path has to close the device itself, or openInputs() would still hold 0.
        QCOMPARE(cannotOpenLines.load(), 1);
        QVERIFY(midiFake->openInputs().empty());
        QVERIFY(!midiInLeft.isOpen());
    }

    void sameDeviceOnBothSidesIsUpToThePlatform()
    {
        auto w = startWindow();
        combo(*w, "midiLComboBox")->setCurrentIndex(2);
        // The fake, like the Windows driver, refuses a second open.
        combo(*w, "midiRComboBox")->setCurrentIndex(2);
        // The refusal must touch the right side only: its box returns to item 0, while the left
        // keeps device 1 open and running.
        QCOMPARE(cannotOpenLines.load(), 1);
        QCOMPARE(combo(*w, "midiRComboBox")->currentIndex(), 0);
        QCOMPARE(combo(*w, "midiLComboBox")->currentIndex(), 2);
        QCOMPARE(midiFake->openInputs(), std::vector<unsigned>{1});
        QVERIFY(midiFake->isInputRunning(1));
        QCOMPARE(midiInLeft.openDeviceIndex(), 1);
    }

    void refillingCallsNoSlot()
    {
        auto w = startWindow();
        combo(*w, "midiLComboBox")->setCurrentIndex(2);
        const std::size_t opens = midiFake->openCalls().size();
        // Clearing the box moves its index; with the slot connected that
        // would close the running device.
        MainWindowTestAccess::listMidiDevices(*w);
        QCOMPARE(midiFake->openCalls().size(), opens);
        QCOMPARE(midiFake->openInputs(), std::vector<unsigned>{1});
        // After a refill the box shows the placeholder although device 1 is still open, so the
        // shown item and the open device differ here. Choosing item 1 next must close device 1 and
        // open device 0.
        QCOMPARE(combo(*w, "midiLComboBox")->currentIndex(), 0);
        // And the slot is connected again afterwards.
        combo(*w, "midiLComboBox")->setCurrentIndex(1);
        QCOMPARE(midiFake->openInputs(), std::vector<unsigned>{0});
    }

    void controllerLists_data()
    {
        QTest::addColumn<Indices>("plugged");
        QTest::newRow("none") << Indices{};
        QTest::newRow("user index 0") << Indices{0};
        QTest::newRow("user indices 0 and 1") << Indices{0, 1};
        // Gaps are normal after unplugging: each pad keeps its own number.
        QTest::newRow("user indices 0 and 2") << Indices{0, 2};
        QTest::newRow("only user index 1") << Indices{1};
        QTest::newRow("only user index 3") << Indices{3};
        QTest::newRow("all four") << Indices{0, 1, 2, 3};
    }

    void controllerLists()
    {
        QFETCH(Indices, plugged);
        // Pads are plugged before the window is built, because its first load fills the lists.
        for (int index : plugged)
            padFake->plug(std::uint32_t(index));
        auto w = startWindow();

        // With no pad the single item has a different text. Otherwise each pad is named by user
        // index plus one: indices 0 and 2 give "XBox Controller 1" and "XBox Controller 3", with
        // no item for the gap.
        QStringList expected{plugged.isEmpty() ? "No controller found" : "Select XBox device"};
        for (int index : plugged)
            expected << QStringLiteral("XBox Controller %1").arg(index + 1);
        QCOMPARE(items(combo(*w, "xboxLComboBox")), expected);
        QCOMPARE(items(combo(*w, "xboxRComboBox")), expected);
        QCOMPARE(combo(*w, "xboxLComboBox")->currentIndex(), 0);
        QCOMPARE(combo(*w, "xboxRComboBox")->currentIndex(), 0);

        const QList<CXBOXController*>& pollers = MainWindowTestAccess::controllers(*w);
        QCOMPARE(pollers.size(), plugged.size());
        // Pollers follow the order of the list, not the user index: with pads 0 and 2, pollers[1]
        // has UserIndex() 2.
        for (qsizetype k = 0; k < plugged.size(); ++k) {
            QCOMPARE(pollers[k]->UserIndex(), std::uint32_t(plugged[k]));
            // Each makes its thread and waits for the operator's choice.
            QTRY_VERIFY(pollers[k]->WorkerThread());
            QVERIFY(!pollers[k]->isPolling());
        }
        // Probing asked no user index beyond four.
        QTest::qWait(30);
        // One read per index is allowed for the probe. The wait before this gives a poller that
        // had started by itself time to push its count above 1.
        for (int k = 0; k < 4; ++k)
            QVERIFY(padFake->reads(std::uint32_t(k)) <= 1);
    }

    // The one pad left at user index 2 plays its side: the item names it
    // by its own number and drives that pad's poller.
    void aLonePadAtAHigherIndexPlays()
    {
        // With a single pad the item number, the poller's position and the user index all differ:
        // item 1, controllers().at(0) and UserIndex() 2. Confusing any two of them makes this test
        // fail.
        padFake->plug(2);
        auto w = startWindow();
        QRadioButton* radio = w->findChild<QRadioButton*>(QStringLiteral("rightXboxRadio"));
        radio->setChecked(true);
        QComboBox* box = combo(*w, "xboxRComboBox");
        QCOMPARE(box->itemText(1), QStringLiteral("XBox Controller 3"));
        box->setCurrentIndex(1);
        CXBOXController* pad = MainWindowTestAccess::controllers(*w).at(0);
        QCOMPARE(pad->UserIndex(), 2u);
        // Polling is expected only after both the right side's radio button is checked and the pad
        // is chosen. It may begin with a delay, hence the retrying check.
        QTRY_VERIFY(pad->isPolling());
    }

    void closingTheWindowEndsThePollerThreads()
    {
        padFake->plug(0);
        padFake->plug(1);
        auto w = startWindow();
        const QList<CXBOXController*>& pollers = MainWindowTestAccess::controllers(*w);
        QCOMPARE(pollers.size(), 2);
        // A QPointer turns null when its object is destroyed, so these can be checked after the
        // window has gone. The pollers reference belongs to the window and must not be used after
        // the reset.
        QList<QPointer<QThread>> threads;
        for (CXBOXController* poller : pollers) {
            QTRY_VERIFY(poller->WorkerThread());
            // Started directly rather than through the boxes, so both threads are busy when the
            // window is destroyed.
            poller->start();
            threads << poller->WorkerThread();
        }
        QTest::qWait(30);
        w.reset();
        for (const QPointer<QThread>& thread : threads)
            QVERIFY(thread.isNull());
        // A read count that stays the same over 30 ms shows that nothing polls pad 0 any more.
        const int reads = padFake->reads(0);
        QTest::qWait(30);
        QCOMPARE(padFake->reads(0), reads);
    }
};

QTEST_MAIN(TestDeviceLists)
#include "tst_devicelists.moc"
