// Control-mode selection per side: MIDI, game controller or keyboard. The
// mode is nothing but the side's radio state; it is stored on every refresh so
// that the next start opens with it.
#include "mainwindow.h"

#include "settingskeys.h"
#include "ui_mainwindow.h"

#include <QCoreApplication>

namespace {

enum class Mode { Midi, Keyboard, Xbox };

// Which of a side's widgets are usable or visible in each mode.
struct ModeWidgets
{
    const char* settingsValue;
    bool midiComboEnabled;
    bool xboxComboEnabled;
    bool bitsShown;
    bool learnMoveShown;
    bool learnUpShown;
    bool learnDownShown;
};

constexpr ModeWidgets kModeTable[] = {
    /* Midi */ {SettingsKeys::ModeMidi, true, false, true, true, false, false},
    /* Keyboard */ {SettingsKeys::ModeKeyboard, false, false, false, false, true, true},
    /* Xbox */ {SettingsKeys::ModeXbox, false, true, false, true, false, false},
};

} // namespace

void MainWindow::RefreshControlModes()
{
    struct SideWidgets
    {
        const SettingsKeys::KeySpec& settingsKey;
        QRadioButton* midiRadio;
        QRadioButton* keyboardRadio;
        QComboBox* midiCombo;
        QComboBox* xboxCombo;
        QCheckBox* bits;
        QPushButton* learnMove;
        QPushButton* learnUp;
        QPushButton* learnDown;
    };
    const SideWidgets sides[2] = {
        {SettingsKeys::ControlModeLeft, ui->leftMidiRadio, ui->leftKeyboardRadio, ui->midiLComboBox,
         ui->xboxLComboBox, ui->bitsLCheck, ui->learnCCL, ui->learnUpL, ui->learnDownL},
        {SettingsKeys::ControlModeRight, ui->rightMidiRadio, ui->rightKeyboardRadio, ui->midiRComboBox,
         ui->xboxRComboBox, ui->bitsRCheck, ui->learnCCR, ui->learnUpR, ui->learnDownR},
    };

    for (const SideWidgets& w : sides) {
        const Mode mode = w.midiRadio->isChecked()       ? Mode::Midi
                          : w.keyboardRadio->isChecked() ? Mode::Keyboard
                                                         : Mode::Xbox;
        const ModeWidgets& states = kModeTable[int(mode)];
        StoreSetting(w.settingsKey, QString::fromLatin1(states.settingsValue));
        if (mode != Mode::Midi) {
            // Index 0 is "no device": leaving MIDI closes the side's device.
            w.midiCombo->setCurrentIndex(0);
            QCoreApplication::processEvents();
        }
        w.midiCombo->setEnabled(states.midiComboEnabled);
        w.xboxCombo->setEnabled(states.xboxComboEnabled);
        w.bits->setVisible(states.bitsShown);
        w.learnMove->setVisible(states.learnMoveShown);
        w.learnUp->setVisible(states.learnUpShown);
        w.learnDown->setVisible(states.learnDownShown);
    }

    xboxChanged(0);
}
