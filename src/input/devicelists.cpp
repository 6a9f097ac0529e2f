// Device lists: MIDI input devices and game controllers per side.
#include "mainwindow.h"

#include "inputlog.h"

#include "midi.h"
#include "ui_mainwindow.h"
#include "xboxcontroller.h"

#include <QDebug>
#include <QSignalBlocker>
#include <QStatusBar>

#include <algorithm>

namespace {

// Makes device number index - 1 the running device of one side, or closes the
// side for index 0; false when the platform refused to open or start it.
bool SelectMidiDevice(MidiDevIn& device, int index, MainWindow* window)
{
    if (index <= 0) {
        device.stop();
        device.close();
        return true;
    }
    if (device.isOpen()) {
        device.stop();
        device.close();
    }
    if (device.open(static_cast<unsigned>(index - 1), window) != MidiCode::NoError)
        return false;
    if (device.start() == MidiCode::NoError)
        return true;
    // Closed here as well, in case the box already shows no device and
    // going back to it changes nothing.
    device.close();
    return false;
}

} // namespace

void MainWindow::ListMidiDevices()
{
    // Filling the boxes must not open anything.
    disconnect(ui->midiLComboBox, &QComboBox::currentIndexChanged, this, &MainWindow::midiLComboChanged);
    disconnect(ui->midiRComboBox, &QComboBox::currentIndexChanged, this, &MainWindow::midiRComboChanged);

    ui->midiLComboBox->clear();
    ui->midiRComboBox->clear();
    ui->midiLComboBox->addItem(QStringLiteral("Select MIDI device"));
    ui->midiRComboBox->addItem(QStringLiteral("Select MIDI device"));
    for (unsigned n = 0; n < inputDeviceCount(); ++n) {
        const QString name = inputDeviceName(static_cast<int>(n));
        ui->midiLComboBox->addItem(name);
        ui->midiRComboBox->addItem(name);
    }

    connect(ui->midiLComboBox, &QComboBox::currentIndexChanged, this, &MainWindow::midiLComboChanged);
    connect(ui->midiRComboBox, &QComboBox::currentIndexChanged, this, &MainWindow::midiRComboChanged);
}

void MainWindow::ListXboxControllers()
{
    // Every connected user index, each under its own number: a pad left at
    // index 1 after pad 0 was unplugged is offered as "XBox Controller 2".
    // XInput knows four user indices, so a fifth is never asked.
    for (int index = 0; index < static_cast<int>(XInputCode::UserCount); ++index) {
        auto* controller = new CXBOXController(index + 1, nullptr);
        if (controller->isConnected()) {
            xboxControllers.append(controller);
            WireBlackoutPad(controller);
        } else {
            delete controller;
        }
    }
    FillControllerBoxes(0, 0);
    for (QComboBox* combo : {ui->xboxLComboBox, ui->xboxRComboBox})
        connect(combo, &QComboBox::currentIndexChanged, this, &MainWindow::xboxChanged, Qt::UniqueConnection);
}

void MainWindow::FillControllerBoxes(int numberL, int numberR)
{
    for (auto [combo, number] :
         {std::pair{ui->xboxLComboBox, numberL}, std::pair{ui->xboxRComboBox, numberR}}) {
        // Filling must not rewire the controllers; whoever fills decides.
        const QSignalBlocker quiet(combo);
        combo->clear();
        combo->addItem(xboxControllers.isEmpty() ? QStringLiteral("No controller found")
                                                 : QStringLiteral("Select XBox device"),
                       0);
        for (const CXBOXController* controller : std::as_const(xboxControllers)) {
            const int n = ControllerNumber(controller);
            combo->addItem(QStringLiteral("XBox Controller ") + QString::number(n), n);
        }
        const int found = number > 0 ? combo->findData(number) : 0;
        combo->setCurrentIndex(found > 0 ? found : 0);
    }
}

int MainWindow::ControllerNumber(const CXBOXController* controller)
{
    return static_cast<int>(controller->UserIndex()) + 1;
}

void MainWindow::midiLComboChanged(int index)
{
    RefreshControls();
    if (SelectMidiDevice(midiInLeft, index, this))
        return;
    qCDebug(lcInput) << "Cannot open and start Midi device";
    // Runs this slot again with item 0, which closes the side.
    ui->midiLComboBox->setCurrentIndex(0);
}

void MainWindow::midiRComboChanged(int index)
{
    RefreshControls();
    if (SelectMidiDevice(midiInRight, index, this))
        return;
    qCDebug(lcInput) << "Cannot open and start Midi device";
    ui->midiRComboBox->setCurrentIndex(0);
}

namespace {

// Where a device named `name`, shown at `index` before a rescan, is listed
// now: at the same place if it still carries that name, else at the first
// entry of that name; 0 when it is gone.
int FindAgain(const QComboBox* combo, int index, const QString& name)
{
    if (index > 0 && index < combo->count() && combo->itemText(index) == name)
        return index;
    const int found = combo->findText(name, Qt::MatchExactly);
    return found > 0 ? found : 0;
}

} // namespace

namespace {

QString Counted(qsizetype n, const char* one, const char* many)
{
    if (n == 0)
        return QStringLiteral("no ") + QLatin1String(one);
    return QStringLiteral("%1 ").arg(n) + QLatin1String(n == 1 ? one : many);
}

constexpr int kRescanMessageMs = 8000;

} // namespace

void MainWindow::RescanDevices()
{
    RescanMidiDevices();
    RescanXboxControllers();
    statusBar()->showMessage(QStringLiteral("Found %1 and %2")
                                 .arg(Counted(ui->midiLComboBox->count() - 1, "MIDI device", "MIDI devices"),
                                      Counted(xboxControllers.size(), "controller", "controllers")),
                             kRescanMessageMs);
}

void MainWindow::RescanMidiDevices()
{
    struct Side
    {
        QComboBox* combo;
        void (MainWindow::*changed)(int);
        int index;
        QString name;
    };
    Side sides[] = {{ui->midiLComboBox, &MainWindow::midiLComboChanged, 0, {}},
                    {ui->midiRComboBox, &MainWindow::midiRComboChanged, 0, {}}};
    for (Side& side : sides) {
        side.index = side.combo->currentIndex();
        side.name = side.combo->currentText();
    }

    ListMidiDevices();

    for (Side& side : sides) {
        if (side.index <= 0)
            continue;
        const int found = FindAgain(side.combo, side.index, side.name);
        if (found == 0) {
            // Filling left the box on "Select MIDI device" without a word to
            // the device: close it as choosing that item would.
            (this->*side.changed)(0);
            continue;
        }
        // The device is still open; only the box is told where it is now.
        const QSignalBlocker quiet(side.combo);
        side.combo->setCurrentIndex(found);
    }
}

void MainWindow::RescanXboxControllers()
{
    const int keptL = ui->xboxLComboBox->currentData().toInt();
    const int keptR = ui->xboxRComboBox->currentData().toInt();

    // The pollers that still answer are kept (a running one keeps running),
    // the rest go, and new ones are made for user indices plugged in since.
    QList<CXBOXController*> now;
    for (int index = 0; index < static_cast<int>(XInputCode::UserCount); ++index) {
        const auto held =
            std::find_if(xboxControllers.cbegin(), xboxControllers.cend(),
                         [index](const CXBOXController* c) { return c->UserIndex() == unsigned(index); });
        CXBOXController* controller = held != xboxControllers.cend() ? *held : nullptr;
        if (controller) {
            xboxControllers.removeOne(controller);
            if (!controller->isConnected()) {
                delete controller;
                controller = nullptr;
            }
        } else {
            controller = new CXBOXController(index + 1, nullptr);
            if (!controller->isConnected()) {
                delete controller;
                controller = nullptr;
            } else {
                WireBlackoutPad(controller);
            }
        }
        if (controller)
            now.append(controller);
    }
    // None is left over: every poller had its user index.
    qDeleteAll(xboxControllers);
    xboxControllers = now;

    FillControllerBoxes(keptL, keptR);
    // A side whose controller went is wired afresh, as choosing no controller
    // would; the others are left running untouched.
    const bool lost = (keptL > 0 && ui->xboxLComboBox->currentIndex() == 0) ||
                      (keptR > 0 && ui->xboxRComboBox->currentIndex() == 0);
    if (lost)
        xboxChanged(0);
    else
        PollPadsForBlackout();
}
