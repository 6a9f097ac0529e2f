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
        QTest::newRow("plugged in before the open one")
            << Flags{true, false, true} << "Knob strip" << Flags{true, true, true}
            << QStringList{none, "Fader box", "Pad deck", "Knob strip"} << 3;
        QTest::newRow("another one unplugged")
            << Flags{true, true, true} << "Knob strip" << Flags{false, true, true}
            << QStringList{none, "Pad deck", "Knob strip"} << 2;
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

        for (unsigned n = 0; n < 3; ++n)
            midiFake->setPresent(n, before[n]);
        auto w = startWindow();
        QComboBox* left = combo(*w, "midiLComboBox");
        if (!chosen.isEmpty()) {
            left->setCurrentIndex(left->findText(chosen));
            QCOMPARE(midiInLeft.openDeviceName(), chosen);
        }
        const size_t opens = midiFake->openCalls().size();

        for (unsigned n = 0; n < 3; ++n)
            midiFake->setPresent(n, after[n]);
        rescan(*w);

        QCOMPARE(items(left), listed);
        QCOMPARE(items(combo(*w, "midiRComboBox")), listed);
        QCOMPARE(left->currentIndex(), index);
        // Kept open as it was, not opened again; or closed when it went.
        QCOMPARE(midiFake->openCalls().size(), opens);
        const bool stays = index > 0;
        QCOMPARE(midiInLeft.isOpen(), stays);
        if (stays) {
            QCOMPARE(midiInLeft.openDeviceName(), chosen);
            QCOMPARE(midiFake->openInputs().size(), size_t(1));
            QVERIFY(midiFake->isInputRunning(midiFake->openInputs().front()));
        } else {
            QVERIFY(midiFake->openInputs().empty());
        }
    }

    void controllerRescan_data()
    {
        QTest::addColumn<Flags>("before"); // pads in user slots 0 to 3 at start
        QTest::addColumn<int>("chosenL");
        QTest::addColumn<int>("chosenR");
        QTest::addColumn<Flags>("after");
        QTest::addColumn<int>("listed"); // controllers listed after the rescan
        QTest::addColumn<int>("indexL");
        QTest::addColumn<int>("indexR");

        QTest::newRow("one plugged in")
            << Flags{true, false, false, false} << 1 << 0 << Flags{true, true, false, false} << 2 << 1 << 0;
        QTest::newRow("the chosen one unplugged")
            << Flags{true, true, false, false} << 1 << 2 << Flags{true, false, false, false} << 1 << 1 << 0;
        QTest::newRow("the first one unplugged")
            << Flags{true, true, false, false} << 1 << 2 << Flags{false, true, false, false} << 0 << 0 << 0;
        QTest::newRow("gap filled") << Flags{true, false, true, false} << 0 << 1
                                    << Flags{true, true, true, false} << 3 << 0 << 1;
    }

    void controllerRescan()
    {
        QFETCH(Flags, before);
        QFETCH(int, chosenL);
        QFETCH(int, chosenR);
        QFETCH(Flags, after);
        QFETCH(int, listed);
        QFETCH(int, indexL);
        QFETCH(int, indexR);

        for (std::uint32_t slot = 0; slot < 4; ++slot)
            if (before[int(slot)])
                padFake->plug(slot);
        auto w = startWindow();
        QComboBox* left = combo(*w, "xboxLComboBox");
        QComboBox* right = combo(*w, "xboxRComboBox");
        left->setCurrentIndex(chosenL);
        right->setCurrentIndex(chosenR);

        for (std::uint32_t slot = 0; slot < 4; ++slot) {
            if (after[int(slot)] && !before[int(slot)])
                padFake->plug(slot);
            else if (!after[int(slot)] && before[int(slot)])
                padFake->unplug(slot);
        }
        rescan(*w);

        QStringList expected{QStringLiteral("Select XBox device")};
        for (int n = 1; n <= listed; ++n)
            expected << QStringLiteral("XBox Controller %1").arg(n);
        QCOMPARE(items(left), expected);
        QCOMPARE(items(right), expected);
        QCOMPARE(left->currentIndex(), indexL);
        QCOMPARE(right->currentIndex(), indexR);
        // What is still chosen is still polled; nothing else is.
        for (std::uint32_t slot = 0; slot < 4; ++slot) {
            const int number = int(slot) + 1;
            QCOMPARE(polled(slot), number == indexL || number == indexR);
        }
    }
};

QTEST_MAIN(TestDeviceRescan)
#include "tst_devicerescan.moc"
