// Operator controls and the BEYOND status line.
#include "mainwindow.h"

#include "badbey.h"
#include "blackoutrelay.h"
#include "darkstyle.h"
#include "laseroutput.h"
#include "pong.h"
#include "settingskeys.h"
#include "statusindicators.h"
#include "ui_mainwindow.h"

#include <QStatusBar>

namespace {
// Marks a toggle that is on: output enabled, or the game shown.
const QString kActiveStyle =
    QStringLiteral("QPushButton {background-color:#FA8;} QPushButton:hover {background-color:#FC8;} "
                   "QPushButton:pressed {border:1px ridge #F00; background-color:#F97;}");
const QString kIdleStyle =
    QStringLiteral("QPushButton {background-color:#79F;} QPushButton:hover {background-color:#7BF;} "
                   "QPushButton:pressed {border:1px ridge #03F; background-color:#67F;}");
} // namespace

void MainWindow::on_enableButton_clicked()
{
    const bool wanted = ui->enableButton->isChecked();
    // A blackout control pressed while this click waited in the queue: the
    // press came last for the operator, so the click lights nothing. The
    // next click is taken.
    if (wanted && blackoutRelay && blackoutRelay->Fired() != blackoutsTaken) {
        blackoutsTaken = blackoutRelay->Fired();
        ui->enableButton->setChecked(false);
        statusBar()->showMessage(QStringLiteral("Blackout pressed: click again to enable laser output"),
                                 kRefusalMessageMs);
        Blackout();
        return;
    }
    if (IsDacOutput(outputKind)) {
        // The network DAC's own switch: the Laser out thread darkens or
        // lights the stream at once.
        if (laserOutput)
            laserOutput->SetOutputEnabled(wanted);
        ShowLaserOutput(wanted && laserOutput != nullptr);
        if (wanted)
            OperatorEnabledOutput();
        return;
    }
    if (laserOutput)
        laserOutput->SetOutputEnabled(false);
    const int32_t answer = pong ? pong->EnableOutput(wanted) : BadBey::kNoLibrary;
    // The button and the sign show what the SDK did, not what was clicked: a
    // refused switch leaves output as it was.
    const bool on = answer == 0 ? wanted : laserOutputOn && answer != BadBey::kNoLibrary;
    if (answer != 0 && on != wanted)
        statusBar()->showMessage(QStringLiteral("Laser output could not be %1 (error %2)")
                                     .arg(wanted ? QStringLiteral("enabled") : QStringLiteral("disabled"))
                                     .arg(answer),
                                 kRefusalMessageMs);
    ShowLaserOutput(on);
}

void MainWindow::ShowLaserOutput(bool on)
{
    laserOutputOn = on;
    // setChecked does not emit clicked, so correcting the button here does not run
    // on_enableButton_clicked again.
    ui->enableButton->setChecked(on);
    if (on) {
        ui->enableButton->setText(QStringLiteral("Disable Laser Output"));
        ui->enableButton->setStyleSheet(kActiveStyle);
    } else {
        ui->enableButton->setText(QStringLiteral("Enable Laser Output"));
        ui->enableButton->setStyleSheet(kIdleStyle);
    }
    if (indicators)
        indicators->SetLaserOutput(on);
}

// FirstLoad calls this too, so the game and the button's text and colour agree from the start.
void MainWindow::on_showButton_clicked()
{
    const bool shown = ui->showButton->isChecked();
    if (pong)
        pong->showGame = shown;
    if (shown) {
        ui->showButton->setText(QStringLiteral("Hide pong"));
        ui->showButton->setStyleSheet(kActiveStyle);
    } else {
        ui->showButton->setText(QStringLiteral("Show pong"));
        ui->showButton->setStyleSheet(kIdleStyle);
    }
}

void MainWindow::on_resetButton_clicked()
{
    if (pong)
        pong->ResetGame();
}

// Connected before the constructor sets the slider from the stored speed, so a restored value that
// moves the slider reaches the game by this route as well. The value is already clamped to the
// slider's range.
void MainWindow::speedChanged(int value)
{
    if (!pong)
        return;
    pong->ballSpeed = value;
    StoreSetting(SettingsKeys::BallSpeed, value);
}

// Entry 0 is the "Select laser zone" prompt, so the list is one ahead of the zones: entry 1 is
// zone 0, and the prompt itself gives -1.
void MainWindow::zoneChanged(int iZone)
{
    if (pong)
        pong->SetZone(iZone - 1);
}

void MainWindow::RefreshZoneList()
{
    // Clearing the box and adding its first entry both change the current index, which would send
    // the game zones -2 and -1 during the rebuild. Disconnecting also keeps the connect below from
    // adding a second connection at each refresh.
    disconnect(ui->zoneComboBox, &QComboBox::currentIndexChanged, this, &MainWindow::zoneChanged);
    ui->zoneComboBox->clear();
    ui->zoneComboBox->addItem(QStringLiteral("Select laser zone"));
    ui->zoneComboBox->addItems(ZoneNames());
    // Reconnected before the selection below, so that choosing entry 1 calls zoneChanged and sets
    // zone 0. An earlier choice of zone is therefore not kept over a refresh; with no zones the
    // prompt stays selected and the game is told nothing.
    connect(ui->zoneComboBox, &QComboBox::currentIndexChanged, this, &MainWindow::zoneChanged);
    // Asked again: the zone list in BEYOND may have changed meanwhile.
    if (!ZoneNames().isEmpty())
        ui->zoneComboBox->setCurrentIndex(1);
}

void MainWindow::RefreshBeyondStatus(BeyondState beState)
{
    // A late report from before a network DAC was chosen.
    if (IsDacOutput(outputKind))
        return;
    RefreshZoneList();
    if (beState == BeyondConnected) {
        SetShowControlsAvailable(true);
        const int version = pong ? pong->BeyondVersion() : 0;
        ui->statusLabel->setText(QStringLiteral("BEYOND %1 Started").arg(version));
        ui->statusLabel->setStyleSheet(DarkStyle::StatusUpStyle());
        return;
    }
    // A nonzero code means the SDK connection was refused, which gets its own text; zero leads to
    // the request to start BEYOND.
    const int createFailure = pong ? pong->CreateFailure() : 0;
    ui->statusLabel->setText(
        createFailure != 0 ? QStringLiteral("BEYOND Not Started - it refused the SDK connection (error %1)")
                                 .arg(createFailure)
                           : QStringLiteral("BEYOND Not Started - Please Start BEYOND build 1614 or above"));
    ui->statusLabel->setStyleSheet(DarkStyle::StatusDownStyle());
    SetShowControlsAvailable(false);
}

void MainWindow::SetShowControlsAvailable(bool available)
{
    // The buttons only become usable again. What was switched off when the connection went stays
    // off until it is clicked.
    if (available) {
        ui->showButton->setEnabled(true);
        ui->enableButton->setEnabled(true);
        ui->resetButton->setEnabled(true);
        return;
    }
    // click() does nothing on a disabled button, so both switches are turned off before the
    // buttons are disabled below. Going through click() runs the same slots as the operator would,
    // which keeps the game flag, texts and colours in step.
    if (pong && pong->showGame)
        ui->showButton->click();
    if (ui->enableButton->isChecked())
        ui->enableButton->click();
    // With the application gone nothing projects, whatever the switch answered.
    if (laserOutputOn)
        ShowLaserOutput(false);
    ui->showButton->setEnabled(false);
    ui->enableButton->setEnabled(false);
    ui->resetButton->setEnabled(false);
}
