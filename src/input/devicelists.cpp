// Device lists: MIDI input devices and game controllers per side.
#include "mainwindow.h"

#include "midi.h"
#include "ui_mainwindow.h"
#include "xboxcontroller.h"

#include <QDebug>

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
