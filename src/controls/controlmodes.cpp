// Control-mode selection per side: MIDI, game controller or keyboard. The
// mode is nothing but the side's radio state; it is stored on every refresh so
// that the next start opens with it.
#include "mainwindow.h"

#include "inputmode.h"
#include "settingskeys.h"
#include "ui_mainwindow.h"

#include <QCoreApplication>

namespace {

// Which of a side's widgets are usable or visible in each mode.
struct ModeWidgets
{
    bool midiComboEnabled;
    bool xboxComboEnabled;
    bool bitsShown;
    bool learnMoveShown;
    bool learnUpShown;
    bool learnDownShown;
};

// The fields are filled by position, in the order in which ModeWidgets declares them, and all are
// bools, so a changed order there would still compile but switch the wrong widgets. The learn
// button for Start has no field because no mode hides it.
constexpr ModeWidgets WidgetsOf(InputMode mode)
{
    switch (mode) {
    case InputMode::Midi:
        return {true, false, true, true, false, false};
    case InputMode::Xbox:
        return {false, true, false, true, false, false};
    case InputMode::Keyboard:
        break;
    }
    return {false, false, false, false, true, true};
}

} // namespace

// The controller radio is not asked: a side with neither the MIDI nor the keyboard radio on counts
// as a controller side.
InputMode MainWindow::SideMode(int side) const
{
    return side == 0
               ? InputModeOfRadios(ui->leftMidiRadio->isChecked(), ui->leftKeyboardRadio->isChecked())
               : InputModeOfRadios(ui->rightMidiRadio->isChecked(), ui->rightKeyboardRadio->isChecked());
}

// Only the radio is set here; the stored word and the look of the widgets are written by
// RefreshControlModes, which reads the radios back through SideMode.
void MainWindow::SelectSideMode(int side, InputMode mode)
{
    QRadioButton* radio = nullptr;
    switch (mode) {
    case InputMode::Midi:
        radio = side == 0 ? ui->leftMidiRadio : ui->rightMidiRadio;
        break;
    case InputMode::Xbox:
        radio = side == 0 ? ui->leftXboxRadio : ui->rightXboxRadio;
        break;
    case InputMode::Keyboard:
        radio = side == 0 ? ui->leftKeyboardRadio : ui->rightKeyboardRadio;
        break;
    }
    radio->setChecked(true);
}

void MainWindow::RefreshControlModes()
{
    struct SideWidgets
    {
        const SettingsKeys::KeySpec& settingsKey;
        QComboBox* midiCombo;
        QComboBox* xboxCombo;
        QCheckBox* bits;
        QPushButton* learnMove;
        QPushButton* learnUp;
        QPushButton* learnDown;
    };
    const SideWidgets sides[2] = {
        {SettingsKeys::ControlModeLeft, ui->midiLComboBox, ui->xboxLComboBox, ui->bitsLCheck, ui->learnCCL,
         ui->learnUpL, ui->learnDownL},
        {SettingsKeys::ControlModeRight, ui->midiRComboBox, ui->xboxRComboBox, ui->bitsRCheck, ui->learnCCR,
         ui->learnUpR, ui->learnDownR},
    };

    for (int side = 0; side < 2; ++side) {
        const SideWidgets& w = sides[side];
        // Read once per side, so that the stored word and the widget states below come from the
        // same answer.
        const InputMode mode = SideMode(side);
        const ModeWidgets states = WidgetsOf(mode);
        StoreTakenSetting(w.settingsKey, QString::fromLatin1(InputModeText(mode)));
        if (mode != InputMode::Midi) {
            // Index 0 is "no device": leaving MIDI closes the side's device.
            w.midiCombo->setCurrentIndex(0);
            // Events that are pending now, and their handlers, run inside this loop, before this
            // side's widgets are switched and before the next side's mode is read.
            QCoreApplication::processEvents();
        }
        w.midiCombo->setEnabled(states.midiComboEnabled);
        w.xboxCombo->setEnabled(states.xboxComboEnabled);
        w.bits->setVisible(states.bitsShown);
        w.learnMove->setVisible(states.learnMoveShown);
        w.learnUp->setVisible(states.learnUpShown);
        w.learnDown->setVisible(states.learnDownShown);
    }

    // Comes once, after both sides have their widgets set, since it deals with the controllers of
    // both sides and repaints the learn buttons.
    xboxChanged(0);
}
