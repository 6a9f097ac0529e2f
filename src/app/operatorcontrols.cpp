// Operator controls and the BEYOND status line.
#include "mainwindow.h"

#include "laseroutput.h"
#include "pong.h"
#include "settingskeys.h"
#include "ui_mainwindow.h"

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
    if (pong)
        pong->EnableOutput(ui->enableButton->isChecked());
    if (laserOutput)
        laserOutput->SetOutputEnabled(IsDacOutput(outputKind) && ui->enableButton->isChecked());
    if (ui->enableButton->isChecked()) {
        ui->enableButton->setText(QStringLiteral("Disable Laser Output"));
        ui->enableButton->setStyleSheet(kActiveStyle);
    } else {
        ui->enableButton->setText(QStringLiteral("Enable Laser Output"));
        ui->enableButton->setStyleSheet(kIdleStyle);
    }
}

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

void MainWindow::speedChanged(int value)
{
    if (!pong)
        return;
    pong->ballSpeed = value;
    StoreSetting(SettingsKeys::BallSpeed, value);
}

void MainWindow::zoneChanged(int iZone)
{
    if (pong)
        pong->SetZone(iZone - 1);
}

void MainWindow::RefreshZoneList()
{
    disconnect(ui->zoneComboBox, &QComboBox::currentIndexChanged, this, &MainWindow::zoneChanged);
    ui->zoneComboBox->clear();
    ui->zoneComboBox->addItem(QStringLiteral("Select laser zone"));
    ui->zoneComboBox->addItems(ZoneNames());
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
        ui->statusLabel->setStyleSheet(QStringLiteral("color:#26F;font-weight:bold;"));
        return;
    }
    ui->statusLabel->setText(QStringLiteral("BEYOND Not Started - Please Start BEYOND build 1614 or above"));
    ui->statusLabel->setStyleSheet(QStringLiteral("color:#D30;font-weight:bold;"));
    SetShowControlsAvailable(false);
}

void MainWindow::SetShowControlsAvailable(bool available)
{
    if (available) {
        ui->showButton->setEnabled(true);
        ui->enableButton->setEnabled(true);
        ui->resetButton->setEnabled(true);
        return;
    }
    if (pong && pong->showGame)
        ui->showButton->click();
    if (ui->enableButton->isChecked())
        ui->enableButton->click();
    ui->showButton->setEnabled(false);
    ui->enableButton->setEnabled(false);
    ui->resetButton->setEnabled(false);
}
