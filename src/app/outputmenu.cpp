// The laser output's side of the window: which output the frames take, the
// "Output" menu, the DAC's status line and the projector settings dialog.
#include "mainwindow.h"

#include "applog.h"

#include "dacsender.h"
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
#include <QTimer>

#include <algorithm>
#include <functional>
#include <utility>

namespace {

// The projector settings as the file holds them, each read into its range.
ProjectorSettings ReadProjectorSettings(const std::function<QVariant(const SettingsKeys::KeySpec&)>& read)
{
    // Starts from a default-built ProjectorSettings, so a key that SettingsKeys::Find does not
    // know keeps its default. The reader is passed in because this helper stands outside the
    // window class and cannot call ReadSetting itself.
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
    // The first name that is not empty wins: the service's, then the unit's, then the caller's
    // fallback. A service without a name on a unit called "Left wall" is listed as "Left wall".
    target.name = !service.serviceName.isEmpty() ? service.serviceName
                  : !service.unitName.isEmpty()  ? service.unitName
                                                 : fallbackName;
    // With no name at all the address text stands in, so the menu, the status line and the zone
    // list have something to show.
    if (target.name.isEmpty())
        target.name = target.address.Text(OutputKind::Idn);
    return target;
}

QString StartingText(const DacTarget& target)
{
    return QStringLiteral("%1 %2 connecting").arg(OutputKindLabel(target.kind), target.name);
}

// The same entry in the menu: a list that differs in none needs no new menu.
bool SameListing(const QList<DacTarget>& a, const QList<DacTarget>& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const DacTarget& x, const DacTarget& y) {
        return x.kind == y.kind && x.address == y.address && x.name == y.name && x.serviceId == y.serviceId;
    });
}

// A list that changes many times a second is shown as it stands at most this often.
constexpr int kOutputMenuRefreshMs = 250;
} // namespace

// Turns the stored settings into a running output and returns where the game is to put its frames,
// or null when the output is BEYOND. It must run before AddOutputMenu, which uses laserOutput
// without a check.
FrameHandover* MainWindow::StartOutput()
{
    // Made for BEYOND too: the menu listens to its Ether Dream discovery, and ChooseOutput may
    // open it later.
    laserOutput = new LaserOutput(this);
    connect(laserOutput, &LaserOutput::statusChanged, this, &MainWindow::RefreshOutputStatus);

    outputKind = OutputKindFromText(ReadSetting(SettingsKeys::LaserOutput).toString());
    const QString storedAddress = ReadSetting(SettingsKeys::LaserOutputAddress).toString();
    // The kind has to be read first, since it decides which default port the parser is given.
    std::optional<DacAddress> address = ParseDacAddress(storedAddress, DefaultDacPort(outputKind));
    // No address for an Ether Dream: the first DAC heard.
    if (outputKind == OutputKind::EtherDream && !address && storedAddress.trimmed().isEmpty())
        address = DacAddress{QString(), DefaultDacPort(outputKind)};
    // Reached by an IDN output with a blank address, and by either DAC kind when the text does not
    // parse. The rest of the start then behaves as if BEYOND had been set.
    if (IsDacOutput(outputKind) && !address) {
        qCDebug(lcApp).noquote() << "No usable DAC address in" << SettingsKeys::LaserOutputAddress.key()
                                 << "(" << storedAddress << "): output to BEYOND";
        outputKind = OutputKind::Beyond;
    }
    // A file without these keys gets what the program took.
    StoreTakenSetting(SettingsKeys::LaserOutput, OutputKindText(outputKind));
    // Passes on the text as it was read, not the parsed address, so an entry that could not be
    // used is still there for the operator to correct.
    StoreTakenSetting(SettingsKeys::LaserOutputAddress, storedAddress);
    StoreTakenSetting(SettingsKeys::PointRate, ReadSetting(SettingsKeys::PointRate));
    const ProjectorSettings projector = CurrentProjectorSettings();
    for (const ProjectorSettingKey& key : kProjectorSettingKeys)
        if (const SettingsKeys::KeySpec* entry = SettingsKeys::Find(QLatin1String(key.name)))
            StoreTakenSetting(*entry, key.get(projector));
    // The settings and the rate go in before Open, so the session does not start with other
    // values. They are set for BEYOND as well, ready for a later switch to a DAC.
    laserOutput->SetSettings(projector, ReadSetting(SettingsKeys::PointRate).toInt());
    if (!IsDacOutput(outputKind))
        return nullptr;
    // The address has a value here: a DAC kind without one was turned into BEYOND above, and
    // BEYOND has returned.
    outputAddress = *address;
    outputName =
        outputAddress.host.isEmpty() ? QStringLiteral("(first heard)") : outputAddress.Text(outputKind);
    laserOutput->Open(DacTarget{outputKind, outputAddress, outputName});
    // This points at something laserOutput owns or hands out, so laserOutput has to outlive the
    // game's use of it.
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

    // A flood of announcements costs a few menus a second, and an open menu
    // keeps the operator's place: it is built again once it closes.
    outputMenuTimer = new QTimer(this);
    outputMenuTimer->setSingleShot(true);
    outputMenuTimer->setInterval(kOutputMenuRefreshMs);
    connect(outputMenuTimer, &QTimer::timeout, this, [this] {
        if (outputMenu->isVisible()) {
            outputMenuStale = true;
            return;
        }
        RefreshOutputMenu();
    });
    connect(outputMenu, &QMenu::aboutToHide, this, [this] {
        if (std::exchange(outputMenuStale, false))
            outputMenuTimer->start();
    });

    // Projectors on the network: scanned now and with the devices' rescan.
    idnDiscovery = new IdnDiscovery(this);
    connect(idnDiscovery, &IdnDiscovery::scanFinished, this, [this](const QList<IdnService>& services) {
        QList<DacTarget> heard;
        for (const IdnService& service : services)
            heard.append(TargetOf(service, QString()));
        TakeHeardOutputs(OutputKind::Idn, heard);
    });
    connect(idnDiscovery, &IdnDiscovery::probeFinished, this, &MainWindow::AddProbedAddress);
    if (QAction* rescan = findChild<QAction*>(QStringLiteral("rescanDevicesAction")))
        connect(rescan, &QAction::triggered, idnDiscovery, &IdnDiscovery::Scan);
    idnDiscovery->Scan();
    connect(&laserOutput->EtherDreams(), &EtherDreamDiscovery::dacsChanged, this,
            [this](const QList<EtherDreamDac>& dacs) {
                // Stored by id, so that the choice finds its DAC wherever it moves.
                QList<DacTarget> heard;
                for (const EtherDreamDac& dac : dacs)
                    heard.append(DacTarget{OutputKind::EtherDream,
                                           DacAddress{dac.id, DefaultDacPort(OutputKind::EtherDream)},
                                           QStringLiteral("%1 (%2)").arg(dac.id, dac.address.toString())});
                TakeHeardOutputs(OutputKind::EtherDream, heard);
            });
    WatchDiscoveryFailures();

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
    outputMenuStale = false;
    if (outputMenuTimer)
        outputMenuTimer->stop();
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
        // An IDN unit names itself, and may take another's name, even one that
        // starts with the other's address: its address is always beside it.
        // An Ether Dream's name is ours, made of its id and address.
        const bool ownName = target.kind == OutputKind::EtherDream && target.name.startsWith(address);
        QString text =
            ownName ? QStringLiteral("%1 %2").arg(OutputKindLabel(target.kind), target.name)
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
            // The name comes from the network: shown as it is, never as markup.
            QMessageBox box(QMessageBox::Warning, QStringLiteral("BEYOND DLL Not Found"),
                            QStringLiteral("BEYOND DLL was not Found: the output stays %1 %2")
                                .arg(OutputKindLabel(outputKind), outputName));
            box.setTextFormat(Qt::PlainText);
            box.exec();
            RefreshOutputMenu();
            return;
        }
        laserOutput->Close();
        outputOffReason.clear();
        outputKind = OutputKind::Beyond;
        StoreSetting(SettingsKeys::LaserOutput, OutputKindText(outputKind));
        // The game connects at once and reports what it found.
        ui->statusLabel->setText(QStringLiteral("BEYOND Not started"));
        ui->statusLabel->setStyleSheet(QString());
        ui->statusLabel->setToolTip(QString());
        RefreshZoneList();
        RefreshOutputMenu();
        return;
    }
    const DacTarget chosen = *target; // `target` may live in the menu being rebuilt
    // Another output: what the last one said is no longer the news.
    outputOffReason.clear();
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
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Add IDN address"),
                        QStringLiteral("\"%1\" is not a host or host:port").arg(text.trimmed()),
                        QMessageBox::Ok, this);
        box.setTextFormat(Qt::PlainText);
        box.exec();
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
        QMessageBox box(QMessageBox::Question, QStringLiteral("Add IDN address"),
                        QStringLiteral("No IDN projector answers at %1 (%2). Use this address anyway?")
                            .arg(typed->Text(OutputKind::Idn), result.error),
                        QMessageBox::Yes | QMessageBox::No, this);
        box.setTextFormat(Qt::PlainText);
        if (box.exec() != QMessageBox::Yes)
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

void MainWindow::TakeHeardOutputs(OutputKind kind, const QList<DacTarget>& heard)
{
    QList<DacTarget> before;
    for (const DacTarget& target : foundOutputs)
        if (target.kind == kind)
            before.append(target);
    if (SameListing(before, heard))
        return;
    foundOutputs.removeIf([kind](const DacTarget& t) { return t.kind == kind; });
    for (const DacTarget& target : heard) {
        foundOutputs.append(target);
        // The output chosen by address now has its own name.
        if (outputKind == kind && target.address == outputAddress && outputName != target.name) {
            outputName = target.name;
            RefreshZoneList();
        }
    }
    if (!outputMenuTimer->isActive())
        outputMenuTimer->start();
}

ProjectorSettings MainWindow::CurrentProjectorSettings() const
{
    return ReadProjectorSettings([this](const SettingsKeys::KeySpec& key) { return ReadSetting(key); });
}

// The counterpart of CurrentProjectorSettings: both walk the same key table, so a setting added
// there is read and written without a change here.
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
    // Stored only after the comparison above, which reads the old scan mode from the settings.
    // Stored earlier, the new mode would be compared with itself and the blackout skipped.
    StoreSetting(SettingsKeys::PointRate, rate);
    StoreProjectorSettings(projector);
    laserOutput->SetSettings(projector, rate);
}

void MainWindow::RefreshOutputStatus(const DacStatus& status)
{
    // A late report of a sender closed since the laser-show application was chosen.
    if (!IsDacOutput(outputKind))
        return;
    if (status.outputLatchedOff) {
        if (status.text != outputOffReason)
            qCWarning(lcApp).noquote() << "Laser output switched off, game hidden:" << status.text;
        outputOffReason = status.text;
        // Dark already in the output thread; the button and the sign follow.
        laserOutput->Blackout();
        if (laserOutputOn || ui->enableButton->isChecked())
            ShowLaserOutput(false);
    }
    outputStateText = status.text;
    outputStateStyle = status.Usable()                              ? DarkStyle::StatusUpStyle()
                       : status.state == DacStatus::State::Starting ? QString()
                                                                    : DarkStyle::StatusDownStyle();
    ShowOutputStatus();
    SetShowControlsAvailable(status.Usable());
    // A stop the device reports is cleared only by the operator's enable, so
    // the button stays within reach (off) while the reason is shown.
    if (status.state == DacStatus::State::Fault && !outputOffReason.isEmpty())
        ui->enableButton->setEnabled(true);
}

void MainWindow::ShowOutputStatus()
{
    // Why the light went off stays in view, beside what the device does now,
    // until the operator enables output again or picks another output.
    const bool latched = !outputOffReason.isEmpty();
    const QString text = !latched || outputStateText == outputOffReason
                             ? outputStateText
                             : QStringLiteral("%1 | now: %2").arg(outputOffReason, outputStateText);
    ui->statusLabel->setText(text);
    // Cut at the right when long: the whole text is in the tip.
    ui->statusLabel->setToolTip(PlainTip(text));
    ui->statusLabel->setStyleSheet(latched ? DarkStyle::StatusDownStyle() : outputStateStyle);
}

void MainWindow::OperatorEnabledOutput()
{
    if (outputOffReason.isEmpty())
        return;
    outputOffReason.clear();
    ShowOutputStatus();
}

QString MainWindow::PlainTip(const QString& text)
{
    // A tool tip that looks like markup is read as markup: escaped, it never is.
    return text.isEmpty() ? QString() : QStringLiteral("<p>%1</p>").arg(text.toHtmlEscaped());
}

// A DAC counts as one zone, named after the output. For BEYOND the zones are numbered from 1, so a
// count of 3 gives "BEYOND Zone 1" to "BEYOND Zone 3"; without a game the list is empty.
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
