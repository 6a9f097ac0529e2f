// A discovery that cannot listen finds nothing, and the operator must know
// that this computer is the reason, not an absent DAC.
#include "darkstyle.h"
#include "etherdreamdiscovery.h"
#include "idndiscovery.h"
#include "laseroutput.h"
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include <QStatusBar>

void MainWindow::WatchDiscoveryFailures()
{
    connect(idnDiscovery, &IdnDiscovery::failureChanged, this, [this] { ShowDiscoveryFailures(nullptr); });
    connect(&laserOutput->EtherDreams(), &EtherDreamDiscovery::failureChanged, this,
            [this] { ShowDiscoveryFailures(nullptr); });
    // After RefreshOutputStatus, which was connected first: a sender that
    // looks for its DAC in vain says "no DAC found", this says why.
    connect(laserOutput, &LaserOutput::statusChanged, this,
            [this](const DacStatus& status) { ShowDiscoveryFailures(&status); });
    ShowDiscoveryFailures(nullptr);
}

void MainWindow::ShowDiscoveryFailures(const DacStatus* status)
{
    if (!ui || !laserOutput)
        return;
    const QString idn = idnDiscovery ? idnDiscovery->Failure() : QString();
    const QString etherDream = laserOutput->EtherDreams().Failure();

    // The Ether Dream sender looking for its DAC: the status line says why
    // it finds none.
    bool inLine = false;
    if (outputKind == OutputKind::EtherDream && !etherDream.isEmpty()) {
        const QString line = ui->statusLabel->text();
        inLine = line == etherDream || (status ? status->state == DacStatus::State::Starting ||
                                                     status->state == DacStatus::State::NotAnswering
                                               : line.endsWith(QLatin1String("connecting")) ||
                                                     line.endsWith(QLatin1String("no DAC found")) ||
                                                     line.endsWith(QLatin1String("not answering")));
        if (inLine) {
            ui->statusLabel->setText(etherDream);
            ui->statusLabel->setStyleSheet(DarkStyle::StatusDownStyle());
        }
    }

    // The rest in the status bar, until it changes; cleared only where it
    // is still what it said.
    QStringList failures;
    if (!idn.isEmpty())
        failures << idn;
    if (!etherDream.isEmpty() && !inLine)
        failures << etherDream;
    const QString shown = failures.join(QStringLiteral("; "));
    if (!shown.isEmpty())
        statusBar()->showMessage(shown);
    else if (!shownDiscoveryFailures.isEmpty() && statusBar()->currentMessage() == shownDiscoveryFailures)
        statusBar()->clearMessage();
    shownDiscoveryFailures = shown;
}
