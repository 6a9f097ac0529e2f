// libFuzzer target: random bytes as the settings file ".pong", read by a
// real main window at start-up. The window must come up with every setting in
// range, play its learned controls within the speed ranges, and shut down.
#include "fuzzworld.h"
#include "mainwindow.h"
#include "mainwindowtestaccess.h"
#include "pong.h"
#include "pongtestaccess.h"
#include "ui_mainwindow.h"

#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// Turns each fuzz input into a settings file and takes a whole window through start-up, play and
// shutdown on it. The fake world is built once per process, and its working directory holds the
// file that each input overwrites. The checks go from the values loaded into widgets and learned
// controls to the speeds those controls produce, and a failed one aborts so that libFuzzer keeps
// the input. This pointer borrows the controller platform from the world, which lives to the end
// of the process.
FakeXInputPlatform* xinput = nullptr;

// Unlike assert, this check stays active in builds with NDEBUG, and the abort gives libFuzzer a
// crash to record.
void Require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "settings start-up: %s\n", what);
        std::abort();
    }
}

void RequireSpeeds(MainWindow& w)
{
    for (int side = 0; side < 2; ++side) {
        const int speed = PongTestAccess::PaddleSpeed(MainWindowTestAccess::pong(w), side);
        Require(speed >= -128 && speed <= 127, "paddle speed out of range");
    }
}

// Both sides' learned keys.
QList<int> LearnedKeys(MainWindow& w)
{
    QList<int> keys;
    for (int side = 0; side < 2; ++side) {
        const Controls::SideKeys learned = MainWindowTestAccess::keys(w, side);
        keys << learned.start << learned.up << learned.down;
    }
    return keys;
}

int CheckedRadios(QRadioButton* a, QRadioButton* b, QRadioButton* c)
{
    return int(a->isChecked()) + int(b->isChecked()) + int(c->isChecked());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // One plugged pad gives both controller lists an item 1, which the play step below selects.
    xinput = StartFuzzWorld(argc, argv, 1)->xinput.get();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using A = MainWindowTestAccess;
    {
        // The inner scope closes and so flushes the file before the window reads it; Truncate
        // drops what the previous input left there.
        QFile file(QStringLiteral(".pong"));
        Require(file.open(QIODevice::WriteOnly | QIODevice::Truncate), "cannot write the input file");
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    }

    auto window = std::make_unique<MainWindow>();
    // The window's first load runs as posted work, so the checks below must come after this call.
    QCoreApplication::processEvents();
    MainWindow& w = *window;
    Ui::MainWindow& ui = A::ui(w);

    Require(ui.speedSlider->value() >= 10 && ui.speedSlider->value() <= 30, "ball speed out of range");
    Require(ui.sensLSlider->value() >= 256 && ui.sensLSlider->value() <= 768,
            "left sensitivity out of range");
    Require(ui.sensRSlider->value() >= 256 && ui.sensRSlider->value() <= 768,
            "right sensitivity out of range");
    Require(CheckedRadios(ui.leftMidiRadio, ui.leftXboxRadio, ui.leftKeyboardRadio) == 1, "left mode");
    Require(CheckedRadios(ui.rightMidiRadio, ui.rightXboxRadio, ui.rightKeyboardRadio) == 1, "right mode");
    for (int side = 0; side < 2; ++side)
        for (int byte = 0; byte < 2; ++byte)
            Require(A::midiMove(w, side, byte) >= 0 && A::midiStart(w, side, byte) >= 0,
                    "negative MIDI byte");
    for (int key : LearnedKeys(w))
        Require(key >= 0, "negative key code");

    // Play what was read: each side's learned messages at both extremes, the learned keys.
    for (int side = 0; side < 2; ++side) {
        // With 7-bit values, 0 and 127 are the ends of the MIDI range and give speeds -64 and 63.
        for (int value : {0, 127}) {
            A::readMidi(w, side, A::midiMove(w, side, 0), A::midiMove(w, side, 1), value);
            A::readMidi(w, side, A::midiStart(w, side, 0), A::midiStart(w, side, 1), value);
            RequireSpeeds(w);
        }
    }
    for (int key : LearnedKeys(w)) {
        for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
            QKeyEvent event(type, key, Qt::NoModifier);
            QApplication::sendEvent(ui.centralwidget, &event);
            RequireSpeeds(w);
        }
    }
    // A controller chosen on both sides plays at full deflection.
    ui.xboxLComboBox->setCurrentIndex(1);
    ui.xboxRComboBox->setCurrentIndex(1);
    XINPUT_GAMEPAD pad{};
    pad.sThumbLX = -32768;
    pad.sThumbLY = 32767;
    pad.sThumbRX = -32768;
    pad.sThumbRY = 32767;
    xinput->setGamepad(0, pad);
    QCoreApplication::processEvents();
    RequireSpeeds(w);

    // Destroying the window here makes its shutdown part of this input's run. The pad is centred
    // afterwards, so the next window does not start with deflected sticks.
    window.reset();
    xinput->setGamepad(0, XINPUT_GAMEPAD{});
    return 0;
}
