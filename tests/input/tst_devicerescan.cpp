// "Devices > Rescan MIDI and controllers" over fake MIDI and controller
// platforms: devices plugged in or out after start, and what stays chosen.
#include "comboboxes.h"
#include "fakemidiplatform.h"
#include "fakexinputplatform.h"
#include "mainwindow.h"
#include "midi.h"
#include "tempworkdir.h"

#include <QtTest>
#include <QtWidgets>

#include <memory>

using Flags = QList<bool>;

namespace {

// Triggers the menu action as the operator would. The tests read the lists as soon as this
// returns, so the rescan has to be finished by then. A missing action ends the run through qFatal,
// because a QVERIFY here would only leave this helper and let the test go on.
void rescan(QWidget& w)
{
    auto* action = w.findChild<QAction*>(QStringLiteral("rescanDevicesAction"));
    if (!action)
        qFatal("no rescan action");
    action->trigger();
}

} // namespace

class TestDeviceRescan : public QObject
{
    Q_OBJECT

private:
    // Kept by the test as well as by the installed platform, so devices can come and go while the
    // window is open.
    std::shared_ptr<FakeMidiPlatform> midiFake;
    std::shared_ptr<FakeXInputPlatform> padFake;
    std::unique_ptr<TempWorkDir> workDir;

    std::unique_ptr<MainWindow> startWindow()
    {
        auto w = std::make_unique<MainWindow>();
        QCoreApplication::processEvents();
        return w;
    }

    // True when the pad in user slot `slot` is read again and again.
    bool polled(std::uint32_t slot)
    {
        // More than two new reads within 100 ms count as polling: from 10 reads, 13 are needed.
        // One or two stray reads, such as a probe, are therefore not taken for polling. Each call
        // blocks for the full 100 ms.
        const int before = padFake->reads(slot);
        QTest::qWait(100);
        return padFake->reads(slot) > before + 2;
    }

private slots:
    void init()
    {
        workDir = std::make_unique<TempWorkDir>();
        midiFake = std::make_shared<FakeMidiPlatform>(
            std::vector<std::string>{"Fader box", "Pad deck", "Knob strip"});
        setMidiPlatform(midiFake);
        padFake = std::make_shared<FakeXInputPlatform>();
        setXInputPlatform(padFake);
    }

    void cleanup()
    {
        // Each side is stopped before it is closed, and both while the fake is still installed.
        // This also clears up after a test that failed halfway with a device open.
        midiInLeft.stop();
        midiInLeft.close();
        midiInRight.stop();
        midiInRight.close();
        setMidiPlatform(nullptr);
        setXInputPlatform(nullptr);
        workDir.reset();
    }

    void midiRescan_data()
    {
        QTest::addColumn<Flags>("before");   // which of the three devices are plugged at start
        QTest::addColumn<QString>("chosen"); // device chosen on the left, or empty
        QTest::addColumn<Flags>("after");    // plugged at the rescan
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<int>("index"); // the left box's item after the rescan

        const QString none = QStringLiteral("Select MIDI device");
        // "Knob strip" is item 2 at start, since "Pad deck" is absent, and item 3 after the
        // rescan. The choice has to follow the device, not its position.
        QTest::newRow("plugged in before the open one")
            << Flags{true, false, true} << "Knob strip" << Flags{true, true, true}
            << QStringList{none, "Fader box", "Pad deck", "Knob strip"} << 3;
        // The reverse shift: "Knob strip" moves from item 3 to item 2 when "Fader box" goes.
        QTest::newRow("another one unplugged")
            << Flags{true, true, true} << "Knob strip" << Flags{false, true, true}
            << QStringList{none, "Pad deck", "Knob strip"} << 2;
        // Here item 2 exists both before and after but names another device, so keeping the old
        // index would select "Knob strip". The box must return to item 0 instead.
        QTest::newRow("the open one unplugged")
            << Flags{true, true, true} << "Pad deck" << Flags{true, false, true}
            << QStringList{none, "Fader box", "Knob strip"} << 0;
        QTest::newRow("none chosen, one plugged in")
            << Flags{false, true, false} << "" << Flags{true, true, false}
            << QStringList{none, "Fader box", "Pad deck"} << 0;
    }

    void midiRescan()
    {
        QFETCH(Flags, before);
        QFETCH(QString, chosen);
        QFETCH(Flags, after);
        QFETCH(QStringList, listed);
        QFETCH(int, index);

        // Set before the window is built, so its first load lists only the devices in "before".
        for (unsigned n = 0; n < 3; ++n)
            midiFake->setPresent(n, before[n]);
        auto w = startWindow();
        QComboBox* left = combo(*w, "midiLComboBox");
        if (!chosen.isEmpty()) {
            left->setCurrentIndex(left->findText(chosen));
            QCOMPARE(midiInLeft.openDeviceName(), chosen);
        }
        // Taken after the choice, so any increase found later comes from the rescan.
        const size_t opens = midiFake->openCalls().size();

        for (unsigned n = 0; n < 3; ++n)
            midiFake->setPresent(n, after[n]);
        rescan(*w);

        QCOMPARE(items(left), listed);
        QCOMPARE(items(combo(*w, "midiRComboBox")), listed);
        QCOMPARE(left->currentIndex(), index);
        // Kept open as it was, not opened again; or closed when it went.
        QCOMPARE(midiFake->openCalls().size(), opens);
        // The row's expected item also says whether the device survives: item 0 means it was
        // unplugged or none was chosen.
        const bool stays = index > 0;
        QCOMPARE(midiInLeft.isOpen(), stays);
        if (stays) {
            QCOMPARE(midiInLeft.openDeviceName(), chosen);
            QCOMPARE(midiFake->openInputs().size(), size_t(1));
            // The device number comes from the fake, because the row gives only the name and
            // numbers may shift as devices come and go.
            QVERIFY(midiFake->isInputRunning(midiFake->openInputs().front()));
        } else {
            QVERIFY(midiFake->openInputs().empty());
        }
    }

    void controllerRescan_data()
    {
        // Pads in user slots 0 to 3 before and at the rescan; the controller
        // numbers chosen on each side before, and still chosen after it
        // (0: none); the numbers listed after it.
        QTest::addColumn<Flags>("before");
        QTest::addColumn<int>("chosenL");
        QTest::addColumn<int>("chosenR");
        QTest::addColumn<Flags>("after");
        QTest::addColumn<QList<int>>("listed");
        QTest::addColumn<int>("keptL");
        QTest::addColumn<int>("keptR");

        QTest::newRow("one plugged in") << Flags{true, false, false, false} << 1 << 0
                                        << Flags{true, true, false, false} << QList<int>{1, 2} << 1 << 0;
        // The left side has pad 1 and the right pad 2. Only slot 1 goes, so the right side loses
        // its choice and the left keeps its own.
        QTest::newRow("the chosen one unplugged")
            << Flags{true, true, false, false} << 1 << 2 << Flags{true, false, false, false} << QList<int>{1}
            << 1 << 0;
        // Pad 2 keeps its number and its side when pad 1 goes.
        QTest::newRow("the first one unplugged")
            << Flags{true, true, false, false} << 1 << 2 << Flags{false, true, false, false} << QList<int>{2}
            << 0 << 2;
        // Pad 3 moves from item 2 to item 3 when pad 2 appears between them, yet the right side
        // must still show and poll pad 3.
        QTest::newRow("gap filled") << Flags{true, false, true, false} << 0 << 3
                                    << Flags{true, true, true, false} << QList<int>{1, 2, 3} << 0 << 3;
        // Both sides share pad 1, so one unplugged pad must clear both boxes.
        QTest::newRow("all unplugged") << Flags{true, false, false, false} << 1 << 1
                                       << Flags{false, false, false, false} << QList<int>{} << 0 << 0;
    }

    void controllerRescan()
    {
        QFETCH(Flags, before);
        QFETCH(int, chosenL);
        QFETCH(int, chosenR);
        QFETCH(Flags, after);
        QFETCH(QList<int>, listed);
        QFETCH(int, keptL);
        QFETCH(int, keptR);

        for (std::uint32_t slot = 0; slot < 4; ++slot)
            if (before[int(slot)])
                padFake->plug(slot);
        auto w = startWindow();
        QComboBox* left = combo(*w, "xboxLComboBox");
        QComboBox* right = combo(*w, "xboxRComboBox");
        // For 0, findText() finds no such item and returns -1, which leaves the box with no
        // current item. The shown() helper below treats -1 and item 0 alike, as nothing chosen.
        left->setCurrentIndex(left->findText(QStringLiteral("XBox Controller %1").arg(chosenL)));
        right->setCurrentIndex(right->findText(QStringLiteral("XBox Controller %1").arg(chosenR)));

        for (std::uint32_t slot = 0; slot < 4; ++slot) {
            // Only slots that differ are touched, so a pad present both times stays plugged
            // without a break.
            if (after[int(slot)] && !before[int(slot)])
                padFake->plug(slot);
            else if (!after[int(slot)] && before[int(slot)])
                padFake->unplug(slot);
        }
        rescan(*w);

        QStringList expected{listed.isEmpty() ? QStringLiteral("No controller found")
                                              : QStringLiteral("Select XBox device")};
        for (int n : listed)
            expected << QStringLiteral("XBox Controller %1").arg(n);
        QCOMPARE(items(left), expected);
        QCOMPARE(items(right), expected);
        // Gives an empty string when no pad is chosen, as named() does for 0, so both cases
        // compare directly. Comparing the text rather than the index checks the pad itself,
        // whatever its position in the list.
        const auto shown = [](const QComboBox* box) {
            return box->currentIndex() > 0 ? box->currentText() : QString();
        };
        const auto named = [](int n) {
            return n > 0 ? QStringLiteral("XBox Controller %1").arg(n) : QString();
        };
        QCOMPARE(shown(left), named(keptL));
        QCOMPARE(shown(right), named(keptR));
        // What is still chosen is still polled; nothing else is.
        for (std::uint32_t slot = 0; slot < 4; ++slot) {
            // Slots count from 0 and controller numbers from 1, so a kept value of 0 matches no
            // slot. With pad 1 gone and pad 2 kept on the right, only slot 1 may be polled.
            const int number = int(slot) + 1;
            QCOMPARE(polled(slot), number == keptL || number == keptR);
        }
        // The status line says what the rescan found.
        const QString found = w->statusBar()->currentMessage();
        // This test leaves all three MIDI inputs present, so the first part of the message is the
        // same for each row. Only the ending varies: "no controller", "1 controller" or, for three
        // pads, "3 controllers".
        QVERIFY2(found.startsWith(QLatin1String("Found 3 MIDI devices and ")), qPrintable(found));
        QVERIFY2(found.endsWith(listed.isEmpty()     ? QStringLiteral("no controller")
                                : listed.size() == 1 ? QStringLiteral("1 controller")
                                                     : QStringLiteral("%1 controllers").arg(listed.size())),
                 qPrintable(found));
    }
};

QTEST_MAIN(TestDeviceRescan)
#include "tst_devicerescan.moc"
