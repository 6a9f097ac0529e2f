#include "mainwindow.h"

#include "badbey.h"
#include "midi.h"
#include "pong.h"
#include "ui_mainwindow.h"
#include "xboxcontroller.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QSettings>
#include <QStatusBar>
#include <QTimer>

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent), ui(new Ui::MainWindow)
{
    ui->setupUi(this);

#ifdef Q_OS_WIN
    QApplication::setStyle(QStringLiteral("windowsvista"));
#endif

    settings = new QSettings(QStringLiteral(".pong"), QSettings::IniFormat);

    // The game and its laser binding; the binding loads the SDK library now.
    pong = new Pong(nullptr);

    // Key presses anywhere in the window reach eventFilter. Objects created
    // later get no filter.
    const QList<QObject*> descendants = findChildren<QObject*>();
    for (QObject* object : descendants)
        object->installEventFilter(this);

    connect(pong->Binding(), &BadBey::reqExit, this, &MainWindow::RequestExit);
    connect(pong, &Pong::beyCoStatus, this, &MainWindow::RefreshBeyondStatus);
    connect(ui->speedSlider, &QSlider::valueChanged, this, &MainWindow::speedChanged);

    ui->speedSlider->setValue(ReadSetting(QStringLiteral("BallSpeed"), 20).toInt());
    ui->sensLSlider->setValue(ReadSetting(QStringLiteral("SensL"), 512).toInt());
    ui->sensRSlider->setValue(ReadSetting(QStringLiteral("SensR"), 512).toInt());
    WireSensitivityCopies();

    const QString modeLeft =
        ReadSetting(QStringLiteral("ControlModeLeft"), QStringLiteral("XBOX")).toString();
    if (modeLeft == QLatin1String("MIDI"))
        ui->leftMidiRadio->setChecked(true);
    else if (modeLeft == QLatin1String("XBOX"))
        ui->leftXboxRadio->setChecked(true);
    else
        ui->leftKeyboardRadio->setChecked(true);

    const QString modeRight =
        ReadSetting(QStringLiteral("ControlModeRight"), QStringLiteral("XBOX")).toString();
    if (modeRight == QLatin1String("MIDI"))
        ui->rightMidiRadio->setChecked(true);
    else if (modeRight == QLatin1String("XBOX"))
        ui->rightXboxRadio->setChecked(true);
    else
        ui->rightKeyboardRadio->setChecked(true);

    ui->statusbar->addPermanentWidget(ui->statusLabel, 1);
    ui->statusLabel->setText(QStringLiteral("BEYOND Not started"));

    const auto refreshModes = [this](bool) { RefreshControlModes(); };
    for (QRadioButton* radio : {ui->leftMidiRadio, ui->rightMidiRadio, ui->leftXboxRadio, ui->rightXboxRadio,
                                ui->leftKeyboardRadio, ui->rightKeyboardRadio})
        connect(radio, &QRadioButton::toggled, this, refreshModes);

    QTimer::singleShot(0, Qt::PreciseTimer, this, &MainWindow::FirstLoad);
}

MainWindow::~MainWindow()
{
    StoreSetting(QStringLiteral("SensL"), ui->sensLSlider->value());
    StoreSetting(QStringLiteral("SensR"), ui->sensRSlider->value());
    // The sensitivities reach the disk now. The settings object itself stays
    // until the MIDI inputs are disconnected below, so a store made by a queued
    // event during the final event processing is kept rather than lost.
    settings->sync();

    // The last poller first; each waits for its thread.
    while (!xboxControllers.isEmpty())
        delete xboxControllers.takeLast();

    // Drawing stops now; the game keeps ticking, hidden, while events drain.
    pong->showGame = false;
    disconnect(pong, &Pong::beyCoStatus, this, &MainWindow::RefreshBeyondStatus);

    QElapsedTimer drain;
    drain.start();
    while (drain.elapsed() <= 99)
        QCoreApplication::processEvents();

    disconnect(&midiInLeft, &MidiDevIn::midiReceived, this, &MainWindow::ReadMidiData);
    disconnect(&midiInRight, &MidiDevIn::midiReceived, this, &MainWindow::ReadMidiData);

    delete settings;
    settings = nullptr;

    // Its destructor ends the game thread.
    delete pong;
    pong = nullptr;

    delete ui;
    ui = nullptr;
}

void MainWindow::FirstLoad()
{
    ListMidiDevices();
    ListXboxControllers();
    connect(&midiInLeft, &MidiDevIn::midiReceived, this, &MainWindow::ReadMidiData);
    connect(&midiInRight, &MidiDevIn::midiReceived, this, &MainWindow::ReadMidiData);
    RefreshControls();
    RefreshControlModes();
    on_showButton_clicked();
    on_enableButton_clicked();
    if (CheckForUpdate())
        close();
}

void MainWindow::RequestExit()
{
    disconnect(pong, &Pong::beyCoStatus, this, &MainWindow::RefreshBeyondStatus);
    QMessageBox::critical(nullptr, QStringLiteral("BEYOND DLL Not Found"),
                          QStringLiteral("BEYOND DLL was not Found, the program will exit"), QMessageBox::Ok);
    close();
}

void MainWindow::StoreSetting(const QString& key, const QVariant& value)
{
    if (settings)
        settings->setValue(key, value);
}

QVariant MainWindow::ReadSetting(const QString& key, const QVariant& defaultValue) const
{
    return settings ? settings->value(key, defaultValue) : defaultValue;
}
