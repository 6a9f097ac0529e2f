#include "mainwindow.h"

#include "badbey.h"
#include "darkstyle.h"
#include "escapewatch.h"
#include "laseroutput.h"
#include "midi.h"
#include "midiinbox.h"
#include "pong.h"
#include "quitsignals.h"
#include "settingsfile.h"
#include "settingskeys.h"
#include "ui_mainwindow.h"
#include "xboxcontroller.h"

#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>

#include <utility>

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent), ui(new Ui::MainWindow)
{
    ui->setupUi(this);
    setStyleSheet(styleSheet() + DarkStyle::WindowAddition());
    DarkStyle::DarkenLists(this);

#ifdef Q_OS_WIN
    QApplication::setStyle(QStringLiteral("windowsvista"));
#endif

    settings = new SettingsFile(QStringLiteral(".pong"));

    // The game and its laser binding; the binding loads the SDK library now,
    // unless a network DAC is the output.
    pong = new Pong(nullptr, StartOutput());

    // Key presses anywhere in the window reach eventFilter. Objects created
    // later get no filter.
    const QList<QObject*> descendants = findChildren<QObject*>();
    for (QObject* object : descendants)
        object->installEventFilter(this);

    connect(pong->Binding(), &BadBey::reqExit, this, &MainWindow::RequestExit);
    connect(pong, &Pong::beyCoStatus, this, &MainWindow::RefreshBeyondStatus);
    connect(ui->speedSlider, &QSlider::valueChanged, this, &MainWindow::speedChanged);
    midiInbox = new MidiInbox(this);
    connect(midiInbox, &MidiInbox::received, this, &MainWindow::ReadMidiData);

    // Stored as they change, so that a program ended without its shutdown
    // (a hang-up, a kill) keeps them; a clamped stored value is stored at once,
    // as the speed is.
    connect(ui->sensLSlider, &QSlider::valueChanged, this,
            [this](int value) { StoreSetting(SettingsKeys::SensL, value); });
    connect(ui->sensRSlider, &QSlider::valueChanged, this,
            [this](int value) { StoreSetting(SettingsKeys::SensR, value); });

    ui->speedSlider->setValue(ReadSetting(SettingsKeys::BallSpeed).toInt());
    ui->sensLSlider->setValue(ReadSetting(SettingsKeys::SensL).toInt());
    ui->sensRSlider->setValue(ReadSetting(SettingsKeys::SensR).toInt());
    WireSensitivityCopies();
    WatchKeyboardFocus();
    SetUpLearnButtons();

    SelectSideMode(0, InputModeFromText(ReadSetting(SettingsKeys::ControlModeLeft).toString()));
    SelectSideMode(1, InputModeFromText(ReadSetting(SettingsKeys::ControlModeRight).toString()));

    ui->statusLabel->setText(QStringLiteral("BEYOND Not started"));
    AddOperatorAids();
    AddOutputMenu();
    WireBlackout();
    WireSettingsStatus();

    const auto refreshModes = [this](bool) { RefreshControlModes(); };
    for (QRadioButton* radio : {ui->leftMidiRadio, ui->rightMidiRadio, ui->leftXboxRadio, ui->rightXboxRadio,
                                ui->leftKeyboardRadio, ui->rightKeyboardRadio})
        connect(radio, &QRadioButton::toggled, this, refreshModes);

    // Ctrl+C, SIGTERM, SIGHUP and their Windows counterparts close the window
    // as its close button does, so nothing that shutdown stores is lost.
    new QuitSignals(this, [this](bool closing) {
        closeUnattended = closeUnattended || closing;
        StoreAtExit();
    });

    QTimer::singleShot(0, Qt::PreciseTimer, this, &MainWindow::FirstLoad);
}

MainWindow::~MainWindow()
{
    shuttingDown = true;
    // The sensitivities reach the disk now. The settings object itself stays
    // until the MIDI inputs are disconnected below, so a store made by a queued
    // event during the final event processing is kept rather than lost.
    StoreAtExit();

    // The last poller first; each waits for its thread.
    while (!xboxControllers.isEmpty())
        delete xboxControllers.takeLast();

    // Drawing stops now; the game keeps ticking, hidden, while events drain.
    pong->showGame = false;
    disconnect(pong, &Pong::beyCoStatus, this, &MainWindow::RefreshBeyondStatus);
    disconnect(pong->Binding(), &BadBey::reqExit, this, &MainWindow::RequestExit);

    QElapsedTimer drain;
    drain.start();
    while (drain.elapsed() <= 99)
        QCoreApplication::processEvents();

    disconnect(&midiInLeft, &MidiDevIn::midiReceived, midiInbox, nullptr);
    disconnect(&midiInRight, &MidiDevIn::midiReceived, midiInbox, nullptr);
    // Whatever is still queued is not delivered, and nothing later gets in.
    midiInbox->close();
    // A blackout press from now on reaches neither the output nor the game.
    UnwireBlackout();

    // A last try at what is still pending; what fails is logged.
    delete std::exchange(settings, nullptr);

    // The DAC's session ends dark and gracefully while the program is still whole.
    laserOutput->Close();

    // Its destructor ends the game thread.
    delete pong;
    pong = nullptr;

    delete ui;
    ui = nullptr;
}

bool MainWindow::StoreAtExit()
{
    if (!settings)
        return true;
    StoreTakenSetting(SettingsKeys::SensL, ui->sensLSlider->value());
    StoreTakenSetting(SettingsKeys::SensR, ui->sensRSlider->value());
    return settings->Commit();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // Asked while the window is still there: after it, nobody sees a thing.
    while (!closeUnattended && !StoreAtExit()) {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Settings not saved"),
                        QStringLiteral("Settings could not be written: %1").arg(settings->LastError()));
        // The system's error text, shown as it is.
        box.setTextFormat(Qt::PlainText);
        box.setInformativeText(QStringLiteral("Lost when the program ends now: %1.")
                                   .arg(settings->PendingKeys().join(QStringLiteral(", "))));
        box.setStandardButtons(QMessageBox::Retry | QMessageBox::Close);
        box.button(QMessageBox::Close)->setText(QStringLiteral("Close without them"));
        box.setDefaultButton(QMessageBox::Retry);
        if (box.exec() != QMessageBox::Retry)
            break;
    }
    QMainWindow::closeEvent(event);
}

void MainWindow::WireSettingsStatus()
{
    // Said again at every retry, but never over another message: the line
    // comes back to it once that one is gone.
    connect(settings, &SettingsFile::writeFailed, this, [this](const QString& reason) {
        const QString shown = statusBar()->currentMessage();
        if (shown.isEmpty() || shown.startsWith(QLatin1String("Settings ")))
            statusBar()->showMessage(
                QStringLiteral("Settings could not be written: %1 (tried again every %2 s)")
                    .arg(reason)
                    .arg(SettingsFile::kRetryMs / 1000));
    });
    connect(settings, &SettingsFile::writeRecovered, this,
            [this] { statusBar()->showMessage(QStringLiteral("Settings written"), kSettingsNoteMs); });
    if (const QString other = settings->OtherUser(); !other.isEmpty())
        statusBar()->showMessage(
            QStringLiteral("Another Rallyxon (%1) uses these settings: each one writes only what it changes")
                .arg(other),
            kSettingsNoteMs);
}

void MainWindow::FirstLoad()
{
    ListMidiDevices();
    ListXboxControllers();
    // Pushed in the driver's thread; the inbox wakes this thread once per batch.
    connect(&midiInLeft, &MidiDevIn::midiReceived, midiInbox, midiInbox->pusher(), Qt::DirectConnection);
    connect(&midiInRight, &MidiDevIn::midiReceived, midiInbox, midiInbox->pusher(), Qt::DirectConnection);
    RefreshControls();
    RefreshControlModes();
    on_showButton_clicked();
    on_enableButton_clicked();
    if (CheckForUpdate())
        close();
}

void MainWindow::RequestExit()
{
    if (shuttingDown)
        return;
    disconnect(pong, &Pong::beyCoStatus, this, &MainWindow::RefreshBeyondStatus);
    QMessageBox::critical(nullptr, QStringLiteral("BEYOND DLL Not Found"),
                          QStringLiteral("BEYOND DLL was not Found, the program will exit"), QMessageBox::Ok);
    close();
}

void MainWindow::StoreSetting(const SettingsKeys::KeySpec& key, const QVariant& value)
{
    if (!settings)
        return;
    settings->setValue(key.key(), value);
}

void MainWindow::StoreTakenSetting(const SettingsKeys::KeySpec& key, const QVariant& value)
{
    if (settings)
        settings->fill(key.key(), value);
}

void MainWindow::RemoveSetting(const SettingsKeys::KeySpec& key)
{
    if (!settings)
        return;
    settings->remove(key.key());
}

QVariant MainWindow::StoredSetting(const SettingsKeys::KeySpec& key) const
{
    return settings ? settings->value(key.key()) : QVariant();
}

QVariant MainWindow::ReadSetting(const SettingsKeys::KeySpec& key) const
{
    return SettingsKeys::ReadValue(key, StoredSetting(key));
}
