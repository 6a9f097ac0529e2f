// The laser output's side of the window: which output the frames take, the
// "Output" menu, the DAC's status line and the projector settings dialog.
#include "mainwindow.h"

#include "applog.h"

#include "darkstyle.h"
#include "etherdreamdiscovery.h"
#include "idndiscovery.h"
#include "laseroutput.h"
#include "pong.h"
#include "projectorsettings.h"
#include "projectorsettingsdialog.h"
#include "settingskeys.h"
#include "ui_mainwindow.h"

#include <QAction>
#include <QActionGroup>
#include <QDebug>
#include <QDialog>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QStatusBar>

#include <functional>

namespace {

// The projector settings as the file holds them, each read into its range.
ProjectorSettings ReadProjectorSettings(const std::function<QVariant(const SettingsKeys::KeySpec&)>& read)
{
    ProjectorSettings settings;
    for (const ProjectorSettingKey& key : kProjectorSettingKeys)
        if (const SettingsKeys::KeySpec* entry = SettingsKeys::Find(QLatin1String(key.name)))
            key.set(settings, read(*entry).toInt());
    return settings;
}

// A found service as the menu offers it, named as its unit calls it.
DacTarget TargetOf(const IdnService& service, const QString& fallbackName)
{
    DacTarget target{OutputKind::Idn, DacAddress{service.address.toString(), service.port}, QString(),
                     service.serviceId};
    target.name = !service.serviceName.isEmpty() ? service.serviceName
                  : !service.unitName.isEmpty()  ? service.unitName
                                                 : fallbackName;
    if (target.name.isEmpty())
        target.name = target.address.Text(OutputKind::Idn);
    return target;
}

QString StartingText(const DacTarget& target)
{
    return QStringLiteral("%1 %2 connecting").arg(OutputKindLabel(target.kind), target.name);
}
} // namespace

FrameHandover* MainWindow::StartOutput()
{
    laserOutput = new LaserOutput(this);
    connect(laserOutput, &LaserOutput::statusChanged, this, &MainWindow::RefreshOutputStatus);

    outputKind = OutputKindFromText(ReadSetting(SettingsKeys::LaserOutput).toString());
    const QString storedAddress = ReadSetting(SettingsKeys::LaserOutputAddress).toString();
    std::optional<DacAddress> address = ParseDacAddress(storedAddress, DefaultDacPort(outputKind));
    // No address for an Ether Dream: the first DAC heard.
    if (outputKind == OutputKind::EtherDream && !address && storedAddress.trimmed().isEmpty())
        address = DacAddress{QString(), DefaultDacPort(outputKind)};
    if (IsDacOutput(outputKind) && !address) {
        qCDebug(lcApp).noquote() << "No usable DAC address in" << SettingsKeys::LaserOutputAddress.key()
                                 << "(" << storedAddress << "): output to BEYOND";
        outputKind = OutputKind::Beyond;
    }
    // A file without these keys gets what the program took.
    StoreTakenSetting(SettingsKeys::LaserOutput, OutputKindText(outputKind));
    StoreTakenSetting(SettingsKeys::LaserOutputAddress, storedAddress);
    StoreTakenSetting(SettingsKeys::PointRate, ReadSetting(SettingsKeys::PointRate));
    const ProjectorSettings projector = CurrentProjectorSettings();
    for (const ProjectorSettingKey& key : kProjectorSettingKeys)
        if (const SettingsKeys::KeySpec* entry = SettingsKeys::Find(QLatin1String(key.name)))
            StoreTakenSetting(*entry, key.get(projector));
    laserOutput->SetSettings(projector, ReadSetting(SettingsKeys::PointRate).toInt());
    if (!IsDacOutput(outputKind))
        return nullptr;
    outputAddress = *address;
    outputName =
        outputAddress.host.isEmpty() ? QStringLiteral("(first heard)") : outputAddress.Text(outputKind);
    laserOutput->Open(DacTarget{outputKind, outputAddress, outputName});
    return &laserOutput->Frames();
}

void MainWindow::AddOutputMenu()
{
    outputMenu = new QMenu(QStringLiteral("&Output"), ui->menubar);
    outputMenu->setObjectName(QStringLiteral("outputMenu"));
    const QList<QAction*> menus = ui->menubar->actions();
    ui->menubar->insertMenu(menus.isEmpty() ? nullptr : menus.first(), outputMenu);
    outputChoices = new QActionGroup(outputMenu);
    outputChoices->setExclusive(true);

    // Projectors on the network: scanned now and with the devices' rescan.
    idnDiscovery = new IdnDiscovery(this);
    connect(idnDiscovery, &IdnDiscovery::scanFinished, this, [this] { TakeHeardOutputs(OutputKind::Idn); });
    connect(idnDiscovery, &IdnDiscovery::probeFinished, this, &MainWindow::AddProbedAddress);
    if (QAction* rescan = findChild<QAction*>(QStringLiteral("rescanDevicesAction")))
        connect(rescan, &QAction::triggered, idnDiscovery, &IdnDiscovery::Scan);
    idnDiscovery->Scan();
    connect(&laserOutput->EtherDreams(), &EtherDreamDiscovery::dacsChanged, this,
            [this] { TakeHeardOutputs(OutputKind::EtherDream); });

    RefreshOutputMenu();
    if (IsDacOutput(outputKind)) {
        RefreshZoneList();
        RefreshOutputStatus(
            DacStatus{DacStatus::State::Starting, StartingText({outputKind, outputAddress, outputName})});
    }
}

void MainWindow::RefreshOutputMenu()
{
    if (!outputMenu)
        return;
    const QAction* pattern = outputMenu->findChild<QAction*>(QStringLiteral("testPatternAction"));
    const bool patternOn = pattern && pattern->isChecked();
    // Later, not now: this may run inside one of these actions' own signal.
    for (QAction* action : outputMenu->actions()) {
        outputMenu->removeAction(action);
        outputChoices->removeAction(action);
        action->setObjectName(QString());
        action->deleteLater();
    }

    const auto addChoice = [this](const QString& text, const char* name, bool chosen) {
        QAction* action = outputMenu->addAction(text);
        action->setObjectName(QLatin1String(name));
        action->setCheckable(true);
        action->setChecked(chosen);
        outputChoices->addAction(action);
        return action;
    };
    QAction* beyond = addChoice(QStringLiteral("&BEYOND (laser-show application)"), "outputBeyondAction",
                                !IsDacOutput(outputKind));
    connect(beyond, &QAction::triggered, this, [this] { ChooseOutput(nullptr); });

    QList<DacTarget> listed = foundOutputs;
    const bool chosenListed = std::any_of(listed.begin(), listed.end(), [this](const DacTarget& t) {
        return t.kind == outputKind && t.address == outputAddress;
    });
    if (IsDacOutput(outputKind) && !chosenListed)
        listed.prepend(DacTarget{outputKind, outputAddress, outputName});
    int number = 0;
    for (const DacTarget& target : listed) {
        const QString address = target.address.Text(target.kind);
        QString text =
            target.name.startsWith(address)
                ? QStringLiteral("%1 %2").arg(OutputKindLabel(target.kind), target.name)
                : QStringLiteral("%1 %2 (%3)").arg(OutputKindLabel(target.kind), target.name, address);
        // A name from the network is shown as it is, never read as a mnemonic;
        // the first nine are numbered instead.
        text.replace(QLatin1Char('&'), QStringLiteral("&&"));
        if (++number <= 9)
            text = QStringLiteral("&%1 %2").arg(number).arg(text);
        QAction* action =
            addChoice(text, "outputDacAction", target.kind == outputKind && target.address == outputAddress);
        action->setData(address);
        connect(action, &QAction::triggered, this, [this, target] { ChooseOutput(&target); });
    }

    outputMenu->addSeparator();
    QAction* add = outputMenu->addAction(QStringLiteral("Add &IDN address..."));
    add->setObjectName(QStringLiteral("addIdnAddressAction"));
    connect(add, &QAction::triggered, this, &MainWindow::AddIdnAddress);
    QAction* settingsAction = outputMenu->addAction(QStringLiteral("&Projector settings..."));
    settingsAction->setObjectName(QStringLiteral("projectorSettingsAction"));
    connect(settingsAction, &QAction::triggered, this, &MainWindow::EditProjectorSettings);
    QAction* patternAction = outputMenu->addAction(QStringLiteral("&Test pattern"));
    patternAction->setObjectName(QStringLiteral("testPatternAction"));
    patternAction->setCheckable(true);
    patternAction->setChecked(patternOn);
    // The laser-show application draws the game only.
    patternAction->setEnabled(IsDacOutput(outputKind));
    connect(patternAction, &QAction::toggled, this, [this](bool on) {
        if (laserOutput)
            laserOutput->SetTestPattern(on);
    });
}

void MainWindow::ChooseOutput(const DacTarget* target)
{
    // Off first, whatever follows.
    Blackout();
    if (!target) {
        if (!IsDacOutput(outputKind))
            return;
        if (!pong->UseBeyondOutput()) {
            QMessageBox::warning(nullptr, QStringLiteral("BEYOND DLL Not Found"),
                                 QStringLiteral("BEYOND DLL was not Found: the output stays %1 %2")
                                     .arg(OutputKindLabel(outputKind), outputName));
            RefreshOutputMenu();
            return;
        }
        laserOutput->Close();
        outputKind = OutputKind::Beyond;
        StoreSetting(SettingsKeys::LaserOutput, OutputKindText(outputKind));
        // The game connects at once and reports what it found.
        ui->statusLabel->setText(QStringLiteral("BEYOND Not started"));
        ui->statusLabel->setStyleSheet(QString());
        RefreshZoneList();
        RefreshOutputMenu();
        return;
    }
    const DacTarget chosen = *target; // `target` may live in the menu being rebuilt
    outputKind = chosen.kind;
    outputAddress = chosen.address;
    outputName = chosen.name;
    StoreSetting(SettingsKeys::LaserOutput, OutputKindText(outputKind));
    StoreSetting(SettingsKeys::LaserOutputAddress, outputAddress.Text(outputKind));
    pong->UseDacOutput(&laserOutput->Frames());
    laserOutput->Open(chosen);
    RefreshOutputStatus(DacStatus{DacStatus::State::Starting, StartingText(chosen)});
    RefreshZoneList();
    RefreshOutputMenu();
}

void MainWindow::AddIdnAddress()
{
    bool ok = false;
    const QString text = QInputDialog::getText(this, QStringLiteral("Add IDN address"),
                                               QStringLiteral("Host or host:port of the IDN projector:"),
                                               QLineEdit::Normal, QString(), &ok);
    if (!ok)
        return;
    const std::optional<DacAddress> address = ParseDacAddress(text, DefaultDacPort(OutputKind::Idn));
    if (!address) {
        QMessageBox::warning(this, QStringLiteral("Add IDN address"),
                             QStringLiteral("\"%1\" is not a host or host:port").arg(text.trimmed()));
        return;
    }
    // Chosen once the unit there has answered (or failed to).
    idnDiscovery->Probe(address->Text(OutputKind::Idn));
}

void MainWindow::AddProbedAddress(const IdnProbeResult& result)
{
    const std::optional<DacAddress> typed = ParseDacAddress(result.typed, DefaultDacPort(OutputKind::Idn));
    if (!typed)
        return;
    if (!result.answers) {
        const auto answer = QMessageBox::question(
            this, QStringLiteral("Add IDN address"),
            QStringLiteral("No IDN projector answers at %1 (%2). Use this address anyway?")
                .arg(typed->Text(OutputKind::Idn), result.error));
        if (answer != QMessageBox::Yes)
            return;
        const DacTarget target{OutputKind::Idn, *typed, typed->Text(OutputKind::Idn)};
        ChooseOutput(&target);
        return;
    }
    // The address as typed (a host name stays a name), the service's name and id.
    DacTarget target{OutputKind::Idn, *typed, typed->Text(OutputKind::Idn)};
    if (!result.services.isEmpty()) {
        const DacTarget found = TargetOf(result.services.first(), result.unitName);
        target.name = found.name;
        target.serviceId = found.serviceId;
    } else if (!result.unitName.isEmpty()) {
        target.name = result.unitName;
    }
    ChooseOutput(&target);
}

void MainWindow::TakeHeardOutputs(OutputKind kind)
{
    QList<DacTarget> heard;
    if (kind == OutputKind::Idn) {
        for (const IdnService& service : idnDiscovery->Services())
            heard.append(TargetOf(service, QString()));
    } else {
        // Stored by id, so that the choice finds its DAC wherever it moves.
        for (const EtherDreamDac& dac : laserOutput->EtherDreams().Dacs())
            heard.append(DacTarget{OutputKind::EtherDream, DacAddress{dac.id, DefaultDacPort(kind)},
                                   QStringLiteral("%1 (%2)").arg(dac.id, dac.address.toString())});
    }
    foundOutputs.removeIf([kind](const DacTarget& t) { return t.kind == kind; });
    for (const DacTarget& target : heard) {
        foundOutputs.append(target);
        // The output chosen by address now has its own name.
        if (outputKind == kind && target.address == outputAddress && outputName != target.name) {
            outputName = target.name;
            RefreshZoneList();
        }
    }
    RefreshOutputMenu();
}

ProjectorSettings MainWindow::CurrentProjectorSettings() const
{
    return ReadProjectorSettings([this](const SettingsKeys::KeySpec& key) { return ReadSetting(key); });
}

void MainWindow::StoreProjectorSettings(const ProjectorSettings& projector)
{
    for (const ProjectorSettingKey& key : kProjectorSettingKeys)
        if (const SettingsKeys::KeySpec* entry = SettingsKeys::Find(QLatin1String(key.name)))
            StoreSetting(*entry, key.get(projector));
}

void MainWindow::EditProjectorSettings()
{
    ProjectorSettingsDialog dialog(this, ReadSetting(SettingsKeys::PointRate).toInt(),
                                   CurrentProjectorSettings());
    if (dialog.exec() != QDialog::Accepted)
        return;
    const int rate = dialog.PointRate();
    const ProjectorSettings projector = dialog.Settings();
    // Another scan mode means a new session with the DAC, which starts dark.
    if (projector.scanMode != CurrentProjectorSettings().scanMode)
        Blackout();
    StoreSetting(SettingsKeys::PointRate, rate);
    StoreProjectorSettings(projector);
    laserOutput->SetSettings(projector, rate);
}

void MainWindow::RefreshOutputStatus(const DacStatus& status)
{
    // A late report of a sender closed since the laser-show application was chosen.
    if (!IsDacOutput(outputKind))
        return;
    ui->statusLabel->setText(status.text);
    ui->statusLabel->setStyleSheet(status.Usable() ? DarkStyle::StatusUpStyle()
                                   : status.state == DacStatus::State::Starting
                                       ? QString()
                                       : DarkStyle::StatusDownStyle());
    SetShowControlsAvailable(status.Usable());
}

QStringList MainWindow::ZoneNames()
{
    if (IsDacOutput(outputKind))
        return {outputName};
    QStringList names;
    const int count = pong ? pong->ZoneCount() : 0;
    for (int k = 1; k <= count; ++k)
        names << QStringLiteral("BEYOND Zone %1").arg(k);
    return names;
}
