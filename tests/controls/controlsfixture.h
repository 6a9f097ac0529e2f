#pragma once

// A real main window on fake MIDI and controller platforms and the SDK double,
// with a game that never connects, so its tick leaves the game state alone and
// only the players' calls change it.

#include "fakemidiplatform.h"
#include "fakexinputplatform.h"
#include "mainwindow.h"
#include "mainwindowtestaccess.h"
#include "midi.h"
#include "midiinbox.h"
#include "midiinputs.h"
#include "pong.h"
#include "pongtestaccess.h"
#include "sdkdouble.h"
#include "settingsfile.h"
#include "tempworkdir.h"
#include "ui_mainwindow.h"
#include "xboxcontroller.h"

#include <QtTest>

#include <memory>

// Start requests are counted through the game's serve state: from the score
// board at 0:0 with the other side holding the ball, a side's first press gives
// it the serve and the second serves.
inline void ArmStartCount(Pong& p, int side)
{
    PongState state = PongTestAccess::Get(p);
    state.showScore = true;
    state.leftScore = 0;
    state.rightScore = 0;
    state.ballState = 1 - side;
    PongTestAccess::Set(p, state);
    p.showGame = true;
}

// Start requests of `side` since ArmStartCount: 0, 1, or 2 for two or more.
inline int StartsSince(Pong& p, int side)
{
    const PongState state = PongTestAccess::Get(p);
    if (state.showScore)
        return 0;
    if (state.ballState == 2)
        return 2;
    return state.ballState == side ? 1 : -1;
}

using Access = MainWindowTestAccess;

// One window per test, in a fresh working directory.
class ControlsFixture
{
public:
    // MIDI inputs "Left Keys" (0) and "Right Pads" (1); controller slots plugged
    // as `pads` says before the window lists them.
    explicit ControlsFixture(int pads = 0)
        : midi(std::make_shared<FakeMidiPlatform>(std::vector<std::string>{"Left Keys", "Right Pads"})),
          xinput(std::make_shared<FakeXInputPlatform>())
    {
        sdk.reset();
        // Not ready: the game never connects, so its tick changes nothing.
        sdk.setReady(0);
        sdk.setRecording(false);
        setMidiPlatform(midi);
        setXInputPlatform(xinput);
        for (int i = 0; i < pads; ++i)
            xinput->plug(std::uint32_t(i));
    }
    ~ControlsFixture()
    {
        window.reset();
        CloseMidiInputs();
        setMidiPlatform(nullptr);
        setXInputPlatform(nullptr);
    }

    // Writes lines into ".pong" before the window starts.
    void writeSettings(const QByteArray& iniText)
    {
        QFile file(QStringLiteral(".pong"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(iniText);
    }

    // Constructs the window, runs its first load and waits for the game thread.
    MainWindow& start()
    {
        window = std::make_unique<MainWindow>();
        QCoreApplication::processEvents();
        if (!QTest::qWaitFor([this] { return pong().thread() != QThread::currentThread(); }, 5000))
            qWarning("the game thread did not start");
        return *window;
    }
    // Closes the window as at the end of the program: everything is stored.
    void stop() { window.reset(); }
    // Delivers the MIDI messages sent so far, which wait in the window's inbox
    // for its coalescing delay, and other posted work.
    void settle()
    {
        if (window) {
            QElapsedTimer waited;
            waited.start();
            while (!Access::midiInbox(*window).isIdle() && waited.elapsed() < 5000)
                QTest::qWait(1);
            if (!Access::midiInbox(*window).isIdle())
                qWarning("the MIDI inbox was not drained");
        }
        QCoreApplication::processEvents();
    }

    Ui::MainWindow& ui() { return Access::ui(*window); }
    Pong& pong() { return Access::pong(*window); }
    int speed(int side) { return PongTestAccess::PaddleSpeed(pong(), side); }
    void armStarts(int side) { ArmStartCount(pong(), side); }
    int starts(int side) { return StartsSince(pong(), side); }

    // A short message from MIDI input n, through the driver's thread.
    bool send(unsigned n, int status, int d1, int d2)
    {
        const bool sent =
            midi->sendShort(n, std::uint32_t(status) | std::uint32_t(d1) << 8 | std::uint32_t(d2) << 16);
        settle();
        return sent;
    }

    // Sets the pad in slot `slot` and returns once every signal of the change
    // has been handled: two whole polls, then the game thread's and the GUI
    // thread's queues drained.
    void pad(const XINPUT_GAMEPAD& state, std::uint32_t slot = 0)
    {
        xinput->setGamepad(slot, state);
        syncController(slot);
    }
    void syncController(std::uint32_t slot = 0)
    {
        const int before = xinput->reads(slot);
        if (!QTest::qWaitFor([&] { return xinput->reads(slot) >= before + 40; }, 5000))
            qWarning("the controller is not polled");
        QMetaObject::invokeMethod(
            &pong(), [] {}, Qt::BlockingQueuedConnection);
        settle();
    }

    // Selects a side's mode through its radio button, as the operator does.
    void setMode(int side, const char* mode)
    {
        Ui::MainWindow& u = ui();
        QRadioButton* radio = nullptr;
        if (qstrcmp(mode, "MIDI") == 0)
            radio = side == 0 ? u.leftMidiRadio : u.rightMidiRadio;
        else if (qstrcmp(mode, "XBOX") == 0)
            radio = side == 0 ? u.leftXboxRadio : u.rightXboxRadio;
        else
            radio = side == 0 ? u.leftKeyboardRadio : u.rightKeyboardRadio;
        radio->setChecked(true);
    }
    // MIDI mode with the side's own device (left: input 0, right: input 1).
    void useMidi(int side)
    {
        setMode(side, "MIDI");
        (side == 0 ? ui().midiLComboBox : ui().midiRComboBox)->setCurrentIndex(side + 1);
        settle();
    }
    // XBOX mode with controller item `item` (1 for the first pad).
    void useController(int side, int item)
    {
        setMode(side, "XBOX");
        (side == 0 ? ui().xboxLComboBox : ui().xboxRComboBox)->setCurrentIndex(item);
        settle();
    }

    // The value on disk now.
    static QString settingsValue(const QString& key)
    {
        QFile file(QStringLiteral(".pong"));
        return file.open(QIODevice::ReadOnly) ? SettingsFile::Parse(file.readAll()).values.value(key)
                                              : QString();
    }
    // The settings file's text with "\n" line ends: Windows writes "\r\n".
    static QByteArray fileText()
    {
        QFile file(QStringLiteral(".pong"));
        return file.open(QIODevice::ReadOnly | QIODevice::Text) ? file.readAll() : QByteArray();
    }

    TempWorkDir dir;
    SdkDouble sdk;
    std::shared_ptr<FakeMidiPlatform> midi;
    std::shared_ptr<FakeXInputPlatform> xinput;
    std::unique_ptr<MainWindow> window;
};
