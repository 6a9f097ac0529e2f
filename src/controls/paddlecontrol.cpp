// Paddle and serve control from MIDI, game controllers and the keyboard.
//
// The play paths (a matched MIDI message, a learned key, a controller value)
// run hundreds of times a second while a knob is swept or a stick held: they
// touch no settings and allocate nothing.
#include "mainwindow.h"

#include "controlmapping.h"
#include "inputmode.h"
#include "pong.h"
#include "settingskeys.h"
#include "ui_mainwindow.h"
#include "xboxcontroller.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QWindow>

using Controls::KeyAction;
using Controls::LearnControl;
using Controls::MidiRoute;

void MainWindow::WireSensitivityCopies()
{
    QSlider* const sliders[2] = {ui->sensLSlider, ui->sensRSlider};
    for (int side = 0; side < 2; ++side) {
        sensitivityCopy[side].store(sliders[side]->value(), std::memory_order_relaxed);
        connect(sliders[side], &QSlider::valueChanged, this,
                [this, side](int value) { sensitivityCopy[side].store(value, std::memory_order_relaxed); });
    }
    startClock.start();
}

int MainWindow::Divisor(int side) const
{
    const QSlider* slider = side == 0 ? ui->sensLSlider : ui->sensRSlider;
    return Controls::SensitivityDivisor(slider->minimum(), slider->maximum(), slider->value());
}

void MainWindow::ReadMidiData(int play, uchar data1, uchar data2, uchar data3)
{
    if (!ui)
        return;
    if (learningBlackout && (play == 0 || play == 1) && !Controls::IsSystemRealTime(data1)) {
        CaptureBlackoutMidi(data1, data2, data3);
        return;
    }
    switch (Controls::RouteMidiMessage(play, data1, learnMoveSide, learnStartSide)) {
    case MidiRoute::Ignore:
        return;
    case MidiRoute::CaptureMove:
        CaptureMidi(LearnControl::Move, play, data1, data2);
        return;
    case MidiRoute::CaptureStart:
        CaptureMidi(LearnControl::Start, play, data1, data2);
        return;
    case MidiRoute::Play:
        break;
    }
    if (!pong)
        return;
    const bool fourteenBits = (play == 0 ? ui->bitsLCheck : ui->bitsRCheck)->isChecked();
    const Controls::MidiPlay action =
        Controls::MapMidiMessage({midiMove[play][0], midiMove[play][1]},
                                 {midiStart[play][0], midiStart[play][1]}, fourteenBits, data1, data2, data3);
    if (action.move)
        pong->SetPaddleSpeed(play, action.speed);
    if (action.start)
        pong->PressStart(play);
}

bool MainWindow::eventFilter(QObject* obj, QEvent* event)
{
    const QEvent::Type type = event->type();
    const bool keyEvent = type == QEvent::KeyPress || type == QEvent::KeyRelease;
    if ((!keyEvent && type != QEvent::ShortcutOverride) || !ui)
        return QMainWindow::eventFilter(obj, event);
    // Esc never comes here: the application's blackout filter takes it first.

    const bool keyboardLeft = SideMode(0) == InputMode::Keyboard;
    const bool keyboardRight = SideMode(1) == InputMode::Keyboard;
    if (!keyboardLeft && !keyboardRight)
        return false;

    // While anyone plays by keyboard the window is the players' keyboard: no
    // key may press a button, move a slider, pick a zone or a device, or
    // switch a mode. Alt combinations are left to the system and the menus.
    const auto* keyPress = static_cast<QKeyEvent*>(event);
    const bool systemKey = keyPress->modifiers() & (Qt::AltModifier | Qt::MetaModifier);
    if (type == QEvent::ShortcutOverride) {
        // Claimed, so that no shortcut fires and the key arrives as a press.
        if (systemKey)
            return false;
        event->accept();
        return true;
    }

    const bool press = type == QEvent::KeyPress;
    const int key = keyPress->key();
    if ((keyboardLeft && HandleKey(0, press, key)) || (keyboardRight && HandleKey(1, press, key))) {
        // Accepted, so the event stops here instead of reaching the parent
        // widgets, where this filter would act on it a second time.
        event->accept();
        return true;
    }
    // Kept from the widget. A system key goes on unaccepted through the
    // parents (this filter keeps it from each) to the window and the system.
    event->setAccepted(!systemKey);
    return true;
}

void MainWindow::WatchKeyboardFocus()
{
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* focus) {
        // Even the window's own pop-ups take the release away.
        if (!ui || !pong || (focus != nullptr && focus == windowHandle()))
            return;
        for (int side = 0; side < 2; ++side) {
            if (SideMode(side) == InputMode::Keyboard)
                pong->SetPaddleSpeed(side, 0);
        }
    });
}

bool MainWindow::HandleKey(int side, bool press, int key)
{
    const Controls::SideKeys keys = side == 0
                                        ? Controls::SideKeys{keyboardStartL, keyboardUpL, keyboardDownL}
                                        : Controls::SideKeys{keyboardStartR, keyboardUpR, keyboardDownR};
    const KeyAction action =
        press ? Controls::MapKeyPress(side, key, keys, learnUpSide, learnDownSide, learnStartSide)
              : Controls::MapKeyRelease(key, keys);
    switch (action) {
    case KeyAction::None:
        return false;
    case KeyAction::CaptureUp:
        CaptureKey(LearnControl::Up, side, key);
        return true;
    case KeyAction::CaptureDown:
        CaptureKey(LearnControl::Down, side, key);
        return true;
    case KeyAction::CaptureStart:
        CaptureKey(LearnControl::Start, side, key);
        return true;
    case KeyAction::Start:
        if (startGuard[side].Press(startClock.elapsed()) && pong)
            pong->PressStart(side);
        return true;
    case KeyAction::Up:
        if (pong)
            pong->SetPaddleSpeed(side, Controls::KeyUpSpeed(Divisor(side)));
        return true;
    case KeyAction::Down:
        if (pong)
            pong->SetPaddleSpeed(side, Controls::KeyDownSpeed(Divisor(side)));
        return true;
    case KeyAction::Stop:
        if (pong)
            pong->SetPaddleSpeed(side, 0);
        return true;
    }
    return false;
}

CXBOXController* MainWindow::SelectedController(int side) const
{
    const QComboBox* combo = side == 0 ? ui->xboxLComboBox : ui->xboxRComboBox;
    // Each item carries its controller's number; item 0 (no controller) 0.
    const int number = combo->currentData().toInt();
    for (CXBOXController* controller : xboxControllers) {
        if (number > 0 && ControllerNumber(controller) == number)
            return controller;
    }
    return nullptr;
}

void MainWindow::DetachController(CXBOXController* controller)
{
    // A null receiver would mean every receiver: only ever name a real one.
    if (pong) {
        disconnect(controller, &CXBOXController::buttonXbox, pong, nullptr);
        disconnect(controller, &CXBOXController::controllerXbox, pong, nullptr);
    }
    disconnect(controller, &CXBOXController::buttonXbox, this, nullptr);
    disconnect(controller, &CXBOXController::controllerXbox, this, nullptr);
}

void MainWindow::ConnectPlayHandlers(CXBOXController* controller, int side)
{
    if (!pong)
        return;
    // The handlers run in the game thread: they see the learned button and
    // input as copies taken here (every change of them comes through
    // xboxChanged, which connects afresh) and the sensitivity as an atomic.
    Pong* const game = pong;
    const int startButton = side == 0 ? xStartL : xStartR;
    const int moveInput = side == 0 ? xMoveL : xMoveR;
    const QSlider* slider = side == 0 ? ui->sensLSlider : ui->sensRSlider;
    const int minimum = slider->minimum();
    const int maximum = slider->maximum();
    const std::atomic<int>* sensitivity = &sensitivityCopy[side];

    playStartHandler[side] = connect(controller, &CXBOXController::buttonXbox, pong,
                                     [game, side, startButton](buttonList index, bool pressed) {
                                         if (pressed && int(index) == startButton)
                                             game->PressStart(side);
                                     });
    playMoveHandler[side] =
        connect(controller, &CXBOXController::controllerXbox, pong,
                [game, side, moveInput, minimum, maximum, sensitivity](controllerList index, SHORT val) {
                    if (int(index) != moveInput)
                        return;
                    const int divisor = Controls::SensitivityDivisor(
                        minimum, maximum, sensitivity->load(std::memory_order_relaxed));
                    game->SetPaddleSpeed(side, Controls::ControllerSpeed(val, divisor));
                });
}

void MainWindow::xboxChanged(int)
{
    xStartL = ReadSetting(SettingsKeys::XStartL).toInt();
    xStartR = ReadSetting(SettingsKeys::XStartR).toInt();
    xMoveL = ReadSetting(SettingsKeys::XMoveL).toInt();
    xMoveR = ReadSetting(SettingsKeys::XMoveR).toInt();

    RefreshControls();

    for (CXBOXController* controller : std::as_const(xboxControllers))
        controller->stop();

    CXBOXController* left = SideMode(0) == InputMode::Xbox ? SelectedController(0) : nullptr;
    if (left) {
        DetachController(left);
        ConnectPlayHandlers(left, 0);
        left->start();
    }
    CXBOXController* right = SideMode(1) == InputMode::Xbox ? SelectedController(1) : nullptr;
    if (right) {
        // Both sides on one controller: the left handlers just connected stay.
        if (right != left)
            DetachController(right);
        ConnectPlayHandlers(right, 1);
        right->start();
    }
    // A learn still armed keeps its handler, whatever made the wiring anew.
    AttachLearnHandler(0);
    AttachLearnHandler(1);
    PollPadsForBlackout();
}
