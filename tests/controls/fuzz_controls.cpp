// libFuzzer target: random MIDI byte triples (straight into ReadMidiData and
// through the window's inbox), key codes, learn clicks, mode and device
// choices, sensitivities and controller events, all into one real main window.
// After every step both paddle speeds must lie within what the inputs can
// give: -128 to 127 (keys and sticks at the most sensitive setting, MIDI -64
// to 63).
#include "fuzzworld.h"
#include "mainwindow.h"
#include "mainwindowtestaccess.h"
#include "midi.h"
#include "midiinbox.h"
#include "pong.h"
#include "pongtestaccess.h"
#include "ui_mainwindow.h"
#include "xboxcontroller.h"

#include <QApplication>
#include <QKeyEvent>
#include <QSettings>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// Kept to the end of the process, as the world it lives in.
MainWindow* window = nullptr;

// Keys the learn steps are likely to have taken, so that play rules match often.
constexpr int kKeys[] = {0, Qt::Key_A, Qt::Key_W, Qt::Key_S, Qt::Key_Space, Qt::Key_Up, Qt::Key_Shift, -1};

void CheckSpeeds(MainWindow& w)
{
    for (int side = 0; side < 2; ++side) {
        const int speed = PongTestAccess::PaddleSpeed(MainWindowTestAccess::pong(w), side);
        if (speed < -128 || speed > 127) {
            std::fprintf(stderr, "paddle speed %d out of range on side %d\n", speed, side);
            std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    StartFuzzWorld(argc, argv, 2);
    window = new MainWindow;
    QCoreApplication::processEvents();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using A = MainWindowTestAccess;
    MainWindow& w = *window;
    Ui::MainWindow& ui = A::ui(w);
    A::resetControls(w);

    QPushButton* const learnButtons[] = {ui.learnCCL, ui.learnStartL, ui.learnCCR, ui.learnStartR,
                                         ui.learnUpL, ui.learnDownL,  ui.learnUpR, ui.learnDownR};
    QRadioButton* const radios[] = {ui.leftMidiRadio,  ui.rightMidiRadio,    ui.leftXboxRadio,
                                    ui.rightXboxRadio, ui.leftKeyboardRadio, ui.rightKeyboardRadio};

    for (size_t i = 0; i + 4 <= size; i += 4) {
        const uint8_t op = data[i];
        const uint8_t a = data[i + 1];
        const uint8_t b = data[i + 2];
        const uint8_t c = data[i + 3];
        switch (op % 12) {
        case 0:
            // Any bytes at all, on either side or none.
            A::readMidi(w, int(a % 4) - 1, b, c, uint8_t(op ^ a));
            break;
        case 1: {
            // The devices' way in: queued in the window's inbox, delivered
            // now and then and at the end of the input.
            MidiDevIn& device = (a & 1) ? midiInRight : midiInLeft;
            emit device.midiReceived(a & 1, b, c, uint8_t(op ^ a));
            if (a & 0x80)
                A::midiInbox(w).drain();
            break;
        }
        case 2:
        case 3: {
            const int key = (a & 0x80) ? int(kKeys[a % 8] == -1 ? (b | c << 8) : kKeys[a % 8]) : (a | b << 8);
            QKeyEvent event(op % 12 == 2 ? QEvent::KeyPress : QEvent::KeyRelease, key, Qt::NoModifier);
            QApplication::sendEvent(ui.centralwidget, &event);
            break;
        }
        case 4:
            learnButtons[a % 8]->click();
            break;
        case 5:
            radios[a % 6]->setChecked(true);
            break;
        case 6:
            (a & 1 ? ui.sensLSlider : ui.sensRSlider)->setValue(b | (c & 3) << 8);
            break;
        case 7:
            (a & 1 ? ui.bitsLCheck : ui.bitsRCheck)->setChecked(b & 1);
            break;
        case 8:
        case 9: {
            const QList<CXBOXController*>& pads = A::controllers(w);
            if (pads.isEmpty())
                break;
            CXBOXController* pad = pads.at(a % pads.size());
            if (op % 12 == 8)
                emit pad->buttonXbox(buttonList(b % 16), c & 1);
            else
                emit pad->controllerXbox(controllerList(b % 4), SHORT(uint16_t(c << 8 | a)));
            break;
        }
        case 10:
            (a & 1 ? ui.xboxLComboBox : ui.xboxRComboBox)->setCurrentIndex(b % 3);
            break;
        case 11:
            (a & 1 ? ui.midiLComboBox : ui.midiRComboBox)->setCurrentIndex(b % 3);
            break;
        }
        CheckSpeeds(w);
    }
    A::midiInbox(w).drain();
    CheckSpeeds(w);
    // Controller calls queued into the game thread land there.
    QCoreApplication::processEvents();
    if (A::pong(w).thread() != QThread::currentThread())
        QMetaObject::invokeMethod(
            &A::pong(w), [] {}, Qt::BlockingQueuedConnection);
    CheckSpeeds(w);
    return 0;
}
