// Device lists: MIDI input devices and game controllers per side.
#include "mainwindow.h"

#include "midi.h"
#include "ui_mainwindow.h"
#include "xboxcontroller.h"

#include <QDebug>
#include <QSignalBlocker>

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
    disconnect(ui->xboxLComboBox, &QComboBox::currentIndexChanged, this, &MainWindow::xboxChanged);
    disconnect(ui->xboxRComboBox, &QComboBox::currentIndexChanged, this, &MainWindow::xboxChanged);

    ui->xboxLComboBox->clear();
    ui->xboxLComboBox->addItem(QStringLiteral("Select XBox device"));
    ui->xboxRComboBox->clear();
    ui->xboxRComboBox->addItem(QStringLiteral("Select XBox device"));

    // Probe user indices from 0 up; the first one without a controller ends
    // the list. XInput knows four user indices, so a fifth is never asked.
    while (xboxControllers.size() < static_cast<qsizetype>(XInputCode::UserCount)) {
        const int number = static_cast<int>(xboxControllers.size()) + 1;
        auto* controller = new CXBOXController(number, nullptr);
        xboxControllers.append(controller);
        const QString text = QStringLiteral("XBox Controller ") + QString::number(number);
        ui->xboxLComboBox->addItem(text);
        ui->xboxRComboBox->addItem(text);
        if (controller->isConnected())
            continue;
        ui->xboxLComboBox->removeItem(number);
        ui->xboxRComboBox->removeItem(number);
        delete xboxControllers.takeLast();
        break;
    }

    connect(ui->xboxLComboBox, &QComboBox::currentIndexChanged, this, &MainWindow::xboxChanged);
    connect(ui->xboxRComboBox, &QComboBox::currentIndexChanged, this, &MainWindow::xboxChanged);
}

void MainWindow::midiLComboChanged(int index)
{
    RefreshControls();
    if (SelectMidiDevice(midiInLeft, index, this))
        return;
    qDebug() << "Cannot open and start Midi device";
    // Runs this slot again with item 0, which closes the side.
    ui->midiLComboBox->setCurrentIndex(0);
}

void MainWindow::midiRComboChanged(int index)
{
    RefreshControls();
    if (SelectMidiDevice(midiInRight, index, this))
        return;
    qDebug() << "Cannot open and start Midi device";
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

void MainWindow::RescanDevices()
{
    RescanMidiDevices();
    RescanXboxControllers();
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
    const int keptL = ui->xboxLComboBox->currentIndex();
    const int keptR = ui->xboxRComboBox->currentIndex();

    // The unbroken run of connected user indices from 0 up, as at start: the
    // pollers that still answer are kept (a running one keeps running), the
    // rest go, and new ones are made for indices plugged in since.
    qsizetype connected = 0;
    while (connected < xboxControllers.size() && xboxControllers.at(connected)->isConnected())
        ++connected;
    while (xboxControllers.size() > connected)
        delete xboxControllers.takeLast();
    if (connected == xboxControllers.size()) {
        while (xboxControllers.size() < static_cast<qsizetype>(XInputCode::UserCount)) {
            auto* controller = new CXBOXController(static_cast<int>(xboxControllers.size()) + 1, nullptr);
            if (!controller->isConnected()) {
                delete controller;
                break;
            }
            xboxControllers.append(controller);
        }
    }

    bool lost = false;
    for (auto [combo, kept] : {std::pair{ui->xboxLComboBox, keptL}, std::pair{ui->xboxRComboBox, keptR}}) {
        const QSignalBlocker quiet(combo);
        combo->clear();
        combo->addItem(QStringLiteral("Select XBox device"));
        for (qsizetype n = 1; n <= xboxControllers.size(); ++n)
            combo->addItem(QStringLiteral("XBox Controller ") + QString::number(n));
        const bool stillThere = kept <= xboxControllers.size();
        lost = lost || !stillThere;
        combo->setCurrentIndex(stillThere ? kept : 0);
    }
    // A side whose controller went is wired afresh, as choosing no controller
    // would; the others are left running untouched.
    if (lost)
        xboxChanged(0);
}
