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
    QStringList failures;
    for (const QString& failure : {idn, etherDream})
        if (!failure.isEmpty())
            failures << failure;
    const QString shown = failures.join(QStringLiteral("; "));
    // Stays until it changes; cleared only where it is still what it said.
    if (!shown.isEmpty())
        statusBar()->showMessage(shown);
    else if (!shownDiscoveryFailures.isEmpty() && statusBar()->currentMessage() == shownDiscoveryFailures)
        statusBar()->clearMessage();
    shownDiscoveryFailures = shown;

    if (outputKind != OutputKind::EtherDream || etherDream.isEmpty())
        return;
    const QString line = ui->statusLabel->text();
    const bool looking =
        status
            ? status->state == DacStatus::State::Starting || status->state == DacStatus::State::NotAnswering
            : line.endsWith(QLatin1String("connecting")) || line.endsWith(QLatin1String("no DAC found")) ||
                  line.endsWith(QLatin1String("not answering"));
    if (!looking)
        return;
    ui->statusLabel->setText(etherDream);
    ui->statusLabel->setStyleSheet(DarkStyle::StatusDownStyle());
}
