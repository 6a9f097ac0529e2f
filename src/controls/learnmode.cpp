// Learn mode: every control is taught by example. A click arms a learn
// button, the next input of the side's source becomes the assignment, which is
// stored in the settings and read back from there.
#include "mainwindow.h"

#include "blackoutcontrol.h"
#include "blackoutrelay.h"
#include "controlmapping.h"
#include "inputmode.h"
#include "learnbuttons.h"
#include "midiinbox.h"
#include "pong.h"
#include "settingskeys.h"
#include "ui_mainwindow.h"
#include "xboxcontroller.h"

#include <QMenu>
#include <QStatusBar>

using Controls::LearnControl;
using SettingsKeys::MidiControl;

// Side 0 is left and side 1 is right, here and in every per-side array; the CC buttons teach Move.
// The slots hold no logic of their own: LearnButtonClicked settles what a click means, whatever
// the side's mode.
void MainWindow::on_learnCCL_clicked()
{
    LearnButtonClicked(LearnControl::Move, 0);
}
void MainWindow::on_learnStartL_clicked()
{
    LearnButtonClicked(LearnControl::Start, 0);
}
void MainWindow::on_learnCCR_clicked()
{
    LearnButtonClicked(LearnControl::Move, 1);
}
void MainWindow::on_learnStartR_clicked()
{
    LearnButtonClicked(LearnControl::Start, 1);
}
void MainWindow::on_learnUpL_clicked()
{
    LearnButtonClicked(LearnControl::Up, 0);
}
void MainWindow::on_learnDownL_clicked()
{
    LearnButtonClicked(LearnControl::Down, 0);
}
void MainWindow::on_learnUpR_clicked()
{
    LearnButtonClicked(LearnControl::Up, 1);
}
void MainWindow::on_learnDownR_clicked()
{
    LearnButtonClicked(LearnControl::Down, 1);
}

// The result is filled by position, so the order move, start, up, down has to match the members of
// LearnStates. Each entry holds the side being taught, or kNoSide.
Controls::LearnStates MainWindow::CurrentLearnStates() const
{
    return {learnMoveSide, learnStartSide, learnUpSide, learnDownSide};
}

// Counterpart of CurrentLearnStates. It only stores the states: the buttons and controller
// handlers follow when the caller runs RefreshControls or xboxChanged.
void MainWindow::SetLearnStates(const Controls::LearnStates& states)
{
    learnMoveSide = states.move;
    learnStartSide = states.start;
    learnUpSide = states.up;
    learnDownSide = states.down;
}

// The pending learns are noted first, then changed, then the buttons and handlers are brought in
// line. The order matters: once SetLearnStates has run, the members no longer tell whether a Move
// or Start learn was pending before the click.
void MainWindow::LearnButtonClicked(LearnControl control, int side)
{
    const bool controllerLearn = control == LearnControl::Move || control == LearnControl::Start;
    // A controller learn that this click ends takes its handler with it and
    // gives back the play handlers it had replaced; otherwise it could still
    // complete later and store a button for a learn no longer shown.
    const bool controllerLearnEnds =
        learnMoveSide != Controls::kNoSide || learnStartSide != Controls::kNoSide;

    if (learningBlackout) {
        // One learn at a time.
        learningBlackout = false;
        RefreshBlackoutControl();
    }
    // LearnClick works on this copy and reports whether the click armed the learn. The copy must
    // be written back before xboxChanged or RefreshControls, since both read the members to choose
    // handlers and the highlighted button.
    Controls::LearnStates states = CurrentLearnStates();
    const bool armed = Controls::LearnClick(states, control, side);
    SetLearnStates(states);
    if (armed && control == LearnControl::Move && pong) {
        // The paddle is not to run on at the last speed while its stick or
        // knob is being taught.
        pong->SetPaddleSpeed(side, 0);
    }

    // The first condition also holds for a pending MIDI Move or Start, because all sources share
    // the same members; the controllers are then simply wired anew. The early return avoids a
    // second repaint, as xboxChanged calls RefreshControls itself.
    if (controllerLearnEnds || (controllerLearn && SideMode(side) == InputMode::Xbox)) {
        // Repaints, gives every controller its play handlers back and a side
        // that now learns from its controller the learn handler.
        xboxChanged(0);
        return;
    }
    RefreshControls();
}

// Swaps one play handler of the side for a learn handler. It relies on xboxChanged having just run
// ConnectPlayHandlers, so that the stored connections are the current ones. The learn handler has
// this window as receiver, which is how DetachController removes it at the next wiring.
void MainWindow::AttachLearnHandler(int side)
{
    const bool move = learnMoveSide == side;
    const bool start = learnStartSide == side;
    CXBOXController* controller =
        (move || start) && SideMode(side) == InputMode::Xbox ? SelectedController(side) : nullptr;
    // Reached when the side learns neither Move nor Start, is not in controller mode, or has no
    // controller selected. The play handlers then stay as they are.
    if (!controller)
        return;
    if (move) {
        // Only this side's move handler goes: with both sides on one
        // controller the other side keeps playing.
        disconnect(playMoveHandler[side]);
        // The handler stays connected until the next wiring, so it checks the learn state on each
        // value. Small values are passed over by IsMoveLearnDeflection, leaving the learn armed
        // until an input is moved far enough.
        connect(controller, &CXBOXController::controllerXbox, this,
                [this, side](controllerList index, SHORT val) {
                    if (learnMoveSide == side && Controls::IsMoveLearnDeflection(val))
                        xboxSetControllerSource(int(index), side == 0);
                });
        if (pong) {
            // Queued behind any stick value the game thread has yet to handle.
            Pong* const game = pong;
            // With pong as context object the call runs in that object's thread and is dropped if
            // the object is destroyed first. The lambda holds a copy of the pointer, so it does
            // not touch the window's members from there.
            QMetaObject::invokeMethod(
                pong, [game, side] { game->SetPaddleSpeed(side, 0); }, Qt::QueuedConnection);
        }
    } else {
        disconnect(playStartHandler[side]);
        // The pressed flag is left unnamed because it plays no part: the first button signal while
        // the learn is armed names the button.
        connect(controller, &CXBOXController::buttonXbox, this, [this, side](buttonList index, bool) {
            if (learnStartSide == side)
                xboxSetStartSource(int(index), side == 0);
        });
    }
}

// Meant to run once, after the widgets exist: a second run would connect everything again and open
// two menus per right click.
void MainWindow::SetUpLearnButtons()
{
    const struct
    {
        QPushButton* button;
        LearnControl control;
        int side;
    } buttons[] = {
        {ui->learnCCL, LearnControl::Move, 0}, {ui->learnStartL, LearnControl::Start, 0},
        {ui->learnUpL, LearnControl::Up, 0},   {ui->learnDownL, LearnControl::Down, 0},
        {ui->learnCCR, LearnControl::Move, 1}, {ui->learnStartR, LearnControl::Start, 1},
        {ui->learnUpR, LearnControl::Up, 1},   {ui->learnDownR, LearnControl::Down, 1},
    };
    // The inbox's idea of a Move message follows the 14-bit boxes.
    for (QCheckBox* box : {ui->bitsLCheck, ui->bitsRCheck})
        connect(box, &QCheckBox::toggled, this, [this] { RefreshControls(); });
    // The array is local to this function, so the lambda copies button, control and side out of
    // the entry; a reference to b would dangle by the time a menu is requested.
    for (const auto& b : buttons) {
        b.button->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(b.button, &QWidget::customContextMenuRequested, this,
                [this, button = b.button, control = b.control, side = b.side](const QPoint& at) {
                    // On the heap because popup returns at once and the menu must outlive this
                    // lambda; WA_DeleteOnClose frees it when it closes.
                    auto* menu = new QMenu(this);
                    menu->setObjectName(QStringLiteral("learnButtonMenu"));
                    menu->setAttribute(Qt::WA_DeleteOnClose);
                    QAction* forget = menu->addAction(QStringLiteral("Forget"));
                    bool stored = false;
                    // One stored key is enough to enable Forget, so a MIDI assignment with just
                    // one of its two bytes stored can still be removed. Null entries are unused
                    // places.
                    for (const SettingsKeys::KeySpec* key : AssignmentKeys(control, side))
                        stored = stored || (key && StoredSetting(*key).isValid());
                    forget->setEnabled(stored);
                    connect(forget, &QAction::triggered, this,
                            [this, control, side] { ForgetAssignment(control, side); });
                    menu->popup(button->mapToGlobal(at));
                });
    }
}

// The settings keys behind one button in the side's present mode. A MIDI assignment takes two,
// status byte first and data byte second; the others take one and leave the second null. Start on
// side 1 in controller mode gives XStartR and null. Callers must skip nulls.
std::array<const SettingsKeys::KeySpec*, 2> MainWindow::AssignmentKeys(LearnControl control, int side) const
{
    using namespace SettingsKeys;
    const bool left = side == 0;
    const InputMode mode = SideMode(side);
    // Up and Down are answered without looking at the mode, since they are keyboard keys in any
    // case; Start and Move depend on it.
    switch (control) {
    case LearnControl::Up:
        return {left ? &KeyboardUpL : &KeyboardUpR, nullptr};
    case LearnControl::Down:
        return {left ? &KeyboardDownL : &KeyboardDownR, nullptr};
    case LearnControl::Start:
        if (mode == InputMode::Keyboard)
            return {left ? &KeyboardStartL : &KeyboardStartR, nullptr};
        if (mode == InputMode::Xbox)
            return {left ? &XStartL : &XStartR, nullptr};
        return {&MidiKey(MidiControl::Start, side, 0), &MidiKey(MidiControl::Start, side, 1)};
    case LearnControl::Move:
        if (mode == InputMode::Xbox)
            return {left ? &XMoveL : &XMoveR, nullptr};
        if (mode == InputMode::Midi)
            return {&MidiKey(MidiControl::Move, side, 0), &MidiKey(MidiControl::Move, side, 1)};
        // Move in keyboard mode has no assignment of its own, as Up and Down do its work. Both
        // entries are then null, which leaves Forget disabled.
        break;
    }
    return {nullptr, nullptr};
}

// Removes what AssignmentKeys names for the mode at this moment, so the assignments of the side's
// other modes survive. The members are not cleared here; they take their new values when the
// settings are read back below. A pending learn is left armed.
void MainWindow::ForgetAssignment(LearnControl control, int side)
{
    for (const SettingsKeys::KeySpec* key : AssignmentKeys(control, side)) {
        if (key)
            RemoveSetting(*key);
    }
    // The controller assignments are loaded, and played, by the wiring.
    if (SideMode(side) == InputMode::Xbox &&
        (control == LearnControl::Move || control == LearnControl::Start))
        xboxChanged(0);
    else
        RefreshControls();
}

// Completes a Start learn from a controller. A button already taken by the blackout is refused
// before anything is stored, so the learn stays armed for another button.
void MainWindow::xboxSetStartSource(int index, bool left)
{
    if (index == blackoutRelay->Matcher().Button()) {
        RefuseBlackoutInput(LearnButtons::ControllerButtonName(index));
        return;
    }
    StoreSetting(left ? SettingsKeys::XStartL : SettingsKeys::XStartR, index);
    // Cleared before xboxChanged, which would otherwise see the learn as still armed and attach
    // its handler again. The store comes earlier still, because xboxChanged loads the assignment
    // from the settings.
    learnStartSide = Controls::kNoSide;
    xboxChanged(0);
}

// Completes a Move learn from a controller, in the same order as for Start: store, end the learn,
// wire anew. The new input drives the paddle once ConnectPlayHandlers has copied it.
void MainWindow::xboxSetControllerSource(int index, bool left)
{
    StoreSetting(left ? SettingsKeys::XMoveL : SettingsKeys::XMoveR, index);
    learnMoveSide = Controls::kNoSide;
    xboxChanged(0);
}

// Names both the input and its present holder, as in "Space is already learned for Left Up". Both
// go into one arg call, so a percent sign in the input's name is not taken for a placeholder.
void MainWindow::RefuseLearn(const QString& input, const Controls::Holder& holder)
{
    // The learn stays armed: the player tries another key or knob.
    statusBar()->showMessage(QStringLiteral("%1 is already learned for %2")
                                 .arg(input, LearnButtons::ControlName(holder.control, holder.side)),
                             kRefusalMessageMs);
}

// Expects Move or Start; anything but Move is handled as Start. data1 is the status byte, which
// includes the channel, and data2 the first data byte: control change 7 on channel 1 arrives as
// 176 and 7. The value byte is not part of an assignment.
void MainWindow::CaptureMidi(LearnControl control, int side, uchar data1, uchar data2)
{
    if (Controls::IsBlackoutMessage(blackoutRelay->Matcher().Midi(), data1, data2)) {
        RefuseBlackoutInput(LearnButtons::MidiMessageName(data1, data2));
        return;
    }
    const Controls::MidiAssignment moves[2] = {{midiMove[0][0], midiMove[0][1]},
                                               {midiMove[1][0], midiMove[1][1]}};
    const Controls::MidiAssignment starts[2] = {{midiStart[0][0], midiStart[0][1]},
                                                {midiStart[1][0], midiStart[1][1]}};
    const int device = (side == 0 ? ui->midiLComboBox : ui->midiRComboBox)->currentIndex();
    const int otherDevice = (side == 0 ? ui->midiRComboBox : ui->midiLComboBox)->currentIndex();
    // The other side's assignments can clash only if it also plays by MIDI from the same device.
    // Index 0 means no device: indexes 2 and 2 count as the same device, 2 and 3 or 0 and 0 do
    // not.
    const bool sameDevice = SideMode(1 - side) == InputMode::Midi && device > 0 && device == otherDevice;
    if (const auto holder = Controls::MidiHolder(moves, starts, sameDevice, data1, data2, control, side)) {
        RefuseLearn(LearnButtons::MidiMessageName(data1, data2), *holder);
        return;
    }

    const bool move = control == LearnControl::Move;
    // Points at the two-element row of this side, so both bytes are written straight into the
    // member array.
    int* entry = move ? midiMove[side] : midiStart[side];
    entry[0] = data1;
    entry[1] = data2;
    (move ? learnMoveSide : learnStartSide) = Controls::kNoSide;
    const MidiControl which = move ? MidiControl::Move : MidiControl::Start;
    // Both bytes are stored before RefreshControls, which reads the arrays back from the settings
    // and would undo the assignment above if the store were left out. It also passes the new
    // message to the inbox.
    StoreSetting(SettingsKeys::MidiKey(which, side, 0), int(data1));
    StoreSetting(SettingsKeys::MidiKey(which, side, 1), int(data2));
    RefreshControls();
}

// Completes a keyboard learn, or refuses a key that KeyHolder finds in use; both sides' keys are
// handed over for that. On refusal nothing has changed yet, so the learn stays armed.
void MainWindow::CaptureKey(LearnControl control, int side, int key)
{
    // Filled by position: start, up, down, as SideKeys expects.
    const Controls::SideKeys keys[2] = {{keyboardStartL, keyboardUpL, keyboardDownL},
                                        {keyboardStartR, keyboardUpR, keyboardDownR}};
    if (const auto holder = Controls::KeyHolder(keys, key, control, side)) {
        RefuseLearn(LearnButtons::KeyName(key), *holder);
        return;
    }

    const SettingsKeys::KeySpec* settingsKey = nullptr;
    switch (control) {
    case LearnControl::Up:
        (side == 0 ? keyboardUpL : keyboardUpR) = key;
        settingsKey = side == 0 ? &SettingsKeys::KeyboardUpL : &SettingsKeys::KeyboardUpR;
        learnUpSide = Controls::kNoSide;
        break;
    case LearnControl::Down:
        (side == 0 ? keyboardDownL : keyboardDownR) = key;
        settingsKey = side == 0 ? &SettingsKeys::KeyboardDownL : &SettingsKeys::KeyboardDownR;
        learnDownSide = Controls::kNoSide;
        break;
    case LearnControl::Start:
        (side == 0 ? keyboardStartL : keyboardStartR) = key;
        settingsKey = side == 0 ? &SettingsKeys::KeyboardStartL : &SettingsKeys::KeyboardStartR;
        learnStartSide = Controls::kNoSide;
        break;
    // Move is not taught by a key. Leaving here also keeps the null settingsKey from being
    // dereferenced below.
    case LearnControl::Move:
        return;
    }
    StoreSetting(*settingsKey, key);
    RefreshControls();
}

namespace {

// A message the inbox can hold: a status byte that is no real-time one, a data byte.
bool IsKeepable(int status, int data)
{
    // The values come from the settings as plain ints, so the range is checked before the cast to
    // uchar; without it 256 would wrap to 0. 176 with 7 passes, while 0 with 0 fails because a
    // status byte starts at 0x80.
    return status >= 0x80 && status <= 0xFF && !Controls::IsSystemRealTime(uchar(status)) && data >= 0 &&
           data <= 0xFF;
}

void Apply(QPushButton* button, const LearnButtons::ButtonLook& look)
{
    // Asks whether a value is present, not whether it is true: an optional holding false gets past
    // this test and disables the button.
    if (look.enabled)
        button->setEnabled(*look.enabled);
    if (look.text)
        button->setText(*look.text);
    if (look.style)
        button->setStyleSheet(QLatin1String(look.style));
    if (look.toolTip)
        button->setToolTip(*look.toolTip);
}

} // namespace

// Reads the MIDI and keyboard assignments back from the settings, passes the MIDI ones to the
// inbox and repaints both sides. The settings are the authority: a member changed without a store
// is overwritten here. Controller assignments are not reloaded, as xboxChanged does that before
// calling this.
void MainWindow::RefreshControls()
{
    for (int side = 0; side < 2; ++side) {
        for (int byte = 0; byte < 2; ++byte) {
            midiMove[side][byte] = ReadSetting(SettingsKeys::MidiKey(MidiControl::Move, side, byte)).toInt();
            midiStart[side][byte] =
                ReadSetting(SettingsKeys::MidiKey(MidiControl::Start, side, byte)).toInt();
        }
        // The inbox keeps the Start presses and each side's last Move value
        // (under any first data byte for a 14-bit control) through an overflow.
        if (!midiInbox)
            continue;
        // References to the two-element rows, not copies; the bounds in the type keep the length
        // visible.
        const int(&start)[2] = midiStart[side];
        const int(&move)[2] = midiMove[side];
        const bool canStart = IsKeepable(start[0], start[1]);
        const bool canMove = IsKeepable(move[0], move[1]);
        // An assignment that cannot be kept is passed as 0, 0 rather than skipped, so the inbox
        // does not hold on to a message that was since forgotten or changed.
        midiInbox->keepStart(side, canStart ? uchar(start[0]) : 0, canStart ? uchar(start[1]) : 0);
        midiInbox->keepMove(side, canMove ? uchar(move[0]) : 0, canMove ? uchar(move[1]) : 0,
                            (side == 0 ? ui->bitsLCheck : ui->bitsRCheck)->isChecked());
    }
    keyboardStartL = ReadSetting(SettingsKeys::KeyboardStartL).toInt();
    keyboardStartR = ReadSetting(SettingsKeys::KeyboardStartR).toInt();
    keyboardUpL = ReadSetting(SettingsKeys::KeyboardUpL).toInt();
    keyboardUpR = ReadSetting(SettingsKeys::KeyboardUpR).toInt();
    keyboardDownL = ReadSetting(SettingsKeys::KeyboardDownL).toInt();
    keyboardDownR = ReadSetting(SettingsKeys::KeyboardDownR).toInt();

    // One row of widgets and settings keys per side, so that the painting below is written once
    // and indexed by side.
    struct SideWidgets
    {
        QComboBox* midiCombo;
        QComboBox* xboxCombo;
        QPushButton* move;
        QPushButton* start;
        QPushButton* up;
        QPushButton* down;
        const SettingsKeys::KeySpec& xStartKey;
        const SettingsKeys::KeySpec& xMoveKey;
    };
    const SideWidgets sides[2] = {
        {ui->midiLComboBox, ui->xboxLComboBox, ui->learnCCL, ui->learnStartL, ui->learnUpL, ui->learnDownL,
         SettingsKeys::XStartL, SettingsKeys::XMoveL},
        {ui->midiRComboBox, ui->xboxRComboBox, ui->learnCCR, ui->learnStartR, ui->learnUpR, ui->learnDownR,
         SettingsKeys::XStartR, SettingsKeys::XMoveR},
    };
    for (int side = 0; side < 2; ++side) {
        const SideWidgets& w = sides[side];
        LearnButtons::SideState state;
        state.mode = SideMode(side);
        // The first combo entry stands for no device, hence the test for an index above 0. In
        // keyboard mode deviceChosen keeps its default of false.
        if (state.mode == InputMode::Midi)
            state.deviceChosen = w.midiCombo->currentIndex() > 0;
        else if (state.mode == InputMode::Xbox)
            state.deviceChosen = w.xboxCombo->currentIndex() > 0;
        // These are the values xboxChanged last loaded. Whoever changes a controller assignment
        // must therefore go through xboxChanged; RefreshControls alone would show the old one.
        state.xStart = side == 0 ? xStartL : xStartR;
        state.xMove = side == 0 ? xMoveL : xMoveR;
        // A stored 0 is an assignment (button A, left stick x); only a missing key is none.
        state.xStartStored = SettingsKeys::IsAssigned(StoredSetting(w.xStartKey));
        state.xMoveStored = SettingsKeys::IsAssigned(StoredSetting(w.xMoveKey));
        state.midiMoveStatus = midiMove[side][0];
        state.midiStartStatus = midiStart[side][0];
        state.midiMoveData = midiMove[side][1];
        state.midiStartData = midiStart[side][1];
        state.keys = side == 0 ? Controls::SideKeys{keyboardStartL, keyboardUpL, keyboardDownL}
                               : Controls::SideKeys{keyboardStartR, keyboardUpR, keyboardDownR};

        const LearnButtons::SideLook look = LearnButtons::ComposeSide(state);
        Apply(w.move, look.move);
        Apply(w.start, look.start);
        Apply(w.up, look.up);
        Apply(w.down, look.down);
    }

    // Painted last, over the look just applied, because text and style set earlier would be
    // replaced by ComposeSide's. At most one button gets it, and once the learn ends the next
    // refresh composes its ordinary look again.
    if (const auto pending = LearnButtons::PendingLearn(CurrentLearnStates())) {
        const SideWidgets& w = sides[pending->side];
        QPushButton* button = nullptr;
        // Covers all four controls, so button is set before it is used below. A control added to
        // LearnControl needs a case here, or the null pointer would be dereferenced.
        switch (pending->control) {
        case LearnControl::Move:
            button = w.move;
            break;
        case LearnControl::Start:
            button = w.start;
            break;
        case LearnControl::Up:
            button = w.up;
            break;
        case LearnControl::Down:
            button = w.down;
            break;
        }
        button->setText(QLatin1String(pending->text));
        button->setStyleSheet(QLatin1String(LearnButtons::kLearningStyle));
    }
}
