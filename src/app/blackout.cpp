// The blackout: Esc in every window of the program and the operator's learned
// control (a MIDI note or control change, a controller button) switch laser
// output off at once, whatever the control modes, and no player's learn takes
// either.
#include "mainwindow.h"

#include "applog.h"
#include "blackoutcontrol.h"
#include "blackoutfilter.h"
#include "blackoutrelay.h"
#include "escapewatch.h"
#include "laseroutput.h"
#include "learnbuttons.h"
#include "midi.h"
#include "settingskeys.h"
#include "ui_mainwindow.h"
#include "xboxcontroller.h"

#include <QApplication>
#include <QDebug>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>

namespace {

QString BlackoutName(const Controls::BlackoutMidi& midi, int button)
{
    if (midi.Learned())
        return LearnButtons::MidiMessageName(midi.status, midi.data);
    if (button != Controls::kNoBlackoutButton)
        return LearnButtons::ControllerButtonName(button);
    return QString();
}

} // namespace

void MainWindow::Blackout()
{
    // The output thread first, before any widget work.
    if (laserOutput)
        laserOutput->Blackout();
    if (blackoutRelay)
        blackoutsTaken = blackoutRelay->Fired();
    if (!ui)
        return;
    // Not click(): a button disabled by a lost connection must still go off.
    ui->enableButton->setChecked(false);
    on_enableButton_clicked();
}

void MainWindow::WireBlackout()
{
    blackoutRelay = std::make_shared<BlackoutRelay>();
    blackoutRelay->Attach(laserOutput, pong, this, [this] {
        qCInfo(lcApp) << "Laser output off: the blackout control was pressed";
        Blackout();
    });
    blackoutContext = new QObject(this);
    // In the drivers' threads, ahead of the inbox, so a press acts before the
    // window hears of it.
    for (MidiDevIn* input : {&midiInLeft, &midiInRight})
        connect(
            input, &MidiDevIn::midiReceived, blackoutContext,
            [relay = blackoutRelay](int play, uchar data1, uchar data2, uchar data3) {
                relay->MidiMessage(play, data1, data2, data3);
            },
            Qt::DirectConnection);

    // Where the system lets Esc be read off the GUI thread, it darkens the
    // output however busy the window is; the key's event then tells the window.
    escapeWatch = std::make_unique<EscapeWatch>([relay = blackoutRelay] { relay->EscapePressed(); });
    qCDebug(lcApp) << "Esc read off the GUI thread:" << (escapeWatch->Watching() ? "yes" : "no");

    auto* filter =
        new BlackoutFilter([this] { BlackoutKeyPressed(); },
                           [this](QObject* receiver) { return ClaimsBlackoutKey(receiver); }, this);
    qApp->installEventFilter(filter);

    learnBlackoutButton = new QPushButton(ui->enableButton->parentWidget());
    learnBlackoutButton->setObjectName(QStringLiteral("learnBlackout"));
    learnBlackoutButton->setMinimumHeight(ui->enableButton->minimumHeight());
    learnBlackoutButton->setToolTip(
        QStringLiteral("Click, then press a MIDI note or control change, or a controller button: it "
                       "switches laser output off as Esc does, whatever the control modes. Right-click "
                       "to forget it."));
    if (auto* grid = qobject_cast<QGridLayout*>(ui->enableButton->parentWidget()->layout())) {
        // Beside the switch it throws.
        grid->removeWidget(ui->enableButton);
        auto* row = new QHBoxLayout;
        row->addWidget(ui->enableButton, 1);
        row->addWidget(learnBlackoutButton);
        grid->addLayout(row, 0, 0);
    }
    ui->enableButton->setToolTip(
        QStringLiteral("Switches laser output on or off. Esc, in any window of the program, and the "
                       "learned blackout control switch it off"));
    connect(learnBlackoutButton, &QPushButton::clicked, this, &MainWindow::LearnBlackoutClicked);
    learnBlackoutButton->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(learnBlackoutButton, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        auto* menu = new QMenu(this);
        menu->setObjectName(QStringLiteral("learnButtonMenu"));
        menu->setAttribute(Qt::WA_DeleteOnClose);
        QAction* forget = menu->addAction(QStringLiteral("Forget"));
        forget->setEnabled(blackoutRelay->Matcher().Midi().Learned() ||
                           blackoutRelay->Matcher().Button() != Controls::kNoBlackoutButton);
        connect(forget, &QAction::triggered, this, [this] {
            learningBlackout = false;
            RemoveSetting(SettingsKeys::Blackout_0);
            RemoveSetting(SettingsKeys::Blackout_1);
            RemoveSetting(SettingsKeys::XBlackout);
            RefreshBlackoutControl();
            xboxChanged(0);
        });
        menu->popup(learnBlackoutButton->mapToGlobal(at));
    });
    RefreshBlackoutControl();
}

void MainWindow::UnwireBlackout()
{
    escapeWatch.reset();
    if (blackoutRelay)
        blackoutRelay->Detach();
    delete std::exchange(blackoutContext, nullptr);
}

void MainWindow::WireBlackoutPad(CXBOXController* controller)
{
    connect(
        controller, &CXBOXController::buttonXbox, blackoutContext,
        [relay = blackoutRelay](buttonList index, bool pressed) {
            relay->ButtonChanged(int(index), pressed);
        },
        Qt::DirectConnection);
    if (learningBlackout)
        AttachBlackoutLearn(controller);
}

void MainWindow::AttachBlackoutLearn(CXBOXController* controller)
{
    // Only while the learn waits: a press of a pad in play posts nothing here.
    blackoutLearnHandlers.append(connect(controller, &CXBOXController::buttonXbox, blackoutContext,
                                         [this](buttonList index, bool pressed) {
                                             if (learningBlackout && pressed)
                                                 CaptureBlackoutButton(int(index));
                                         }));
}

void MainWindow::PollPadsForBlackout()
{
    if (!learningBlackout && blackoutRelay->Matcher().Button() == Controls::kNoBlackoutButton)
        return;
    // A pad no side plays on is polled for the blackout alone: whatever play
    // handlers it kept from an earlier choice go first.
    for (CXBOXController* controller : std::as_const(xboxControllers)) {
        if (controller->isPolling())
            continue;
        DetachController(controller);
        controller->start();
    }
}

void MainWindow::BlackoutKeyPressed()
{
    Blackout();
    const Controls::LearnStates learning = CurrentLearnStates();
    if (learningBlackout || learning.up != Controls::kNoSide || learning.down != Controls::kNoSide ||
        learning.start != Controls::kNoSide || learning.move != Controls::kNoSide)
        statusBar()->showMessage(QStringLiteral("Esc is the blackout key and cannot be learned"),
                                 kRefusalMessageMs);
}

bool MainWindow::ClaimsBlackoutKey(QObject* receiver) const
{
    // In the window itself Esc is the blackout's alone, so that no learn and
    // no widget takes it; a menu bar, a menu, a list or a dialog still closes.
    const auto* widget = qobject_cast<const QWidget*>(receiver);
    if (!widget || !ui || widget->window() != this || qobject_cast<const QMenuBar*>(widget))
        return false;
    return QApplication::activePopupWidget() == nullptr && QApplication::activeModalWidget() == nullptr;
}

void MainWindow::LearnBlackoutClicked()
{
    learningBlackout = !learningBlackout;
    // One learn at a time: a player's learn ends, a controller one gives its
    // play handlers back.
    SetLearnStates(Controls::LearnStates{});
    RefreshBlackoutControl();
    // Every pad is polled while the learn waits.
    xboxChanged(0);
}

void MainWindow::CaptureBlackoutMidi(uchar status, uchar data1, uchar data2)
{
    if (!Controls::IsBlackoutLearnPress(status, data1, data2))
        return; // a release, or a message that is no press
    for (int side = 0; side < 2; ++side) {
        const std::pair<Controls::LearnControl, const int*> held[] = {
            {Controls::LearnControl::Move, midiMove[side]}, {Controls::LearnControl::Start, midiStart[side]}};
        for (const auto& [control, entry] : held) {
            if (Controls::IsBlackoutMessage({status, data1}, entry[0], entry[1])) {
                RefuseLearn(LearnButtons::MidiMessageName(status, data1), Controls::Holder{control, side});
                return;
            }
        }
    }
    learningBlackout = false;
    // One control: the other form is stored as none.
    StoreSetting(SettingsKeys::XBlackout, Controls::kNoBlackoutButton);
    StoreSetting(SettingsKeys::Blackout_0, int(status));
    StoreSetting(SettingsKeys::Blackout_1, int(data1));
    RefreshBlackoutControl();
    xboxChanged(0);
}

void MainWindow::CaptureBlackoutButton(int button)
{
    if (!learningBlackout)
        return;
    for (int side = 0; side < 2; ++side) {
        if (button == (side == 0 ? xStartL : xStartR)) {
            RefuseLearn(LearnButtons::ControllerButtonName(button),
                        Controls::Holder{Controls::LearnControl::Start, side});
            return;
        }
    }
    learningBlackout = false;
    StoreSetting(SettingsKeys::Blackout_0, 0);
    StoreSetting(SettingsKeys::Blackout_1, 0);
    StoreSetting(SettingsKeys::XBlackout, button);
    RefreshBlackoutControl();
    xboxChanged(0);
}

bool MainWindow::RefuseBlackoutInput(const QString& input)
{
    statusBar()->showMessage(QStringLiteral("%1 is the blackout control and cannot be learned").arg(input),
                             kRefusalMessageMs);
    return true;
}

void MainWindow::RefreshBlackoutControl()
{
    const Controls::BlackoutMidi midi = Controls::BlackoutMidiFromSettings(
        StoredSetting(SettingsKeys::Blackout_0), StoredSetting(SettingsKeys::Blackout_1));
    // One control: a file holding both keeps the MIDI one.
    const int button = midi.Learned()
                           ? Controls::kNoBlackoutButton
                           : Controls::BlackoutButtonFromSetting(StoredSetting(SettingsKeys::XBlackout));
    blackoutRelay->Matcher().SetMidi(midi);
    blackoutRelay->Matcher().SetButton(button);
    for (const QMetaObject::Connection& handler : std::as_const(blackoutLearnHandlers))
        disconnect(handler);
    blackoutLearnHandlers.clear();
    if (learningBlackout) {
        for (CXBOXController* controller : std::as_const(xboxControllers))
            AttachBlackoutLearn(controller);
    }
    if (!learnBlackoutButton)
        return;
    const QString name = BlackoutName(midi, button);
    if (learningBlackout) {
        learnBlackoutButton->setText(QStringLiteral("Learning blackout..."));
        learnBlackoutButton->setStyleSheet(QLatin1String(LearnButtons::kLearningStyle));
        return;
    }
    learnBlackoutButton->setText(name.isEmpty() ? QStringLiteral("Learn blackout")
                                                : QStringLiteral("Learn blackout - ") + name);
    learnBlackoutButton->setStyleSheet(
        QLatin1String(name.isEmpty() ? LearnButtons::kUnassignedStyle : LearnButtons::kAssignedStyle));
}
