// The blackout key: Esc switches laser output off at once from anywhere in the
// window, whichever way the players play, and no learn button takes it.
#include "mainwindow.h"
#include "mainwindowtestaccess.h"
#include "sdkdouble.h"
#include "settingsfile.h"
#include "tempworkdir.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QStatusBar>
#include <QtTest>

#include <memory>

using Access = MainWindowTestAccess;

// Drives a real MainWindow against a double of the laser SDK and checks that Esc takes the output
// from on to off and does not turn it back on. A test first stores the control modes it needs in
// ".pong", since the window reads them at its start, and then calls StartEnabled to reach the
// connected and enabled state. From there it compares the button with the calls the double has
// counted. init and cleanup give each row fresh counts, its own working directory and no window.
class TestBlackout : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void escInEveryMode_data();
    void escInEveryMode();
    void escIsNotLearnable();
    void outputOffAtEveryStart();

private:
    // Builds the window, waits for the laser-show application's connection
    // and enables output.
    void StartEnabled();
    int Disables() { return sdk.entryCalls(BeyondSdk::ldbDisableLaserOutput); }

    SdkDouble sdk;
    std::unique_ptr<TempWorkDir> dir;
    std::unique_ptr<MainWindow> window;
};

void TestBlackout::init()
{
    QVERIFY2(sdk.isLoaded(), "the SDK test double was not found");
    // StartEnabled expects exactly one enable call in total, so counts from the row before must
    // not carry over.
    sdk.reset();
    sdk.setRecording(false);
    dir = std::make_unique<TempWorkDir>();
}

void TestBlackout::cleanup()
{
    // The window writes ".pong" as it is destroyed, so it has to go while its temporary working
    // directory still exists.
    window.reset();
    dir.reset();
}

void TestBlackout::StartEnabled()
{
    window = std::make_unique<MainWindow>();
    window->show();
    // A widget gets the keyboard focus only in an active window, and escInEveryMode relies on that
    // for its setFocus.
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    Ui::MainWindow& ui = Access::ui(*window);
    QTRY_VERIFY_WITH_TIMEOUT(ui.statusLabel->text().startsWith(QStringLiteral("BEYOND 1620")), 3000);
    ui.enableButton->click();
    QVERIFY(ui.enableButton->isChecked());
    QCOMPARE(sdk.entryCalls(BeyondSdk::ldbEnableLaserOutput), 1);
}

void TestBlackout::escInEveryMode_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("focus");
    // Three modes by four focus targets give 12 rows, the first named "MIDI, enableButton". All
    // but "window" are object names for findChild.
    for (const char* mode : {"MIDI", "XBOX", "KEYBOARD"})
        for (const char* focus : {"enableButton", "speedSlider", "zoneComboBox", "window"})
            QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(mode, focus))) << mode << focus;
}

void TestBlackout::escInEveryMode()
{
    QFETCH(QString, mode);
    QFETCH(QString, focus);
    {
        // The inner scope ends the QSettings object, which flushes the file before StartEnabled
        // lets the window read it.
        QSettings file(QStringLiteral(".pong"), SettingsFile::Format());
        file.setValue(QStringLiteral("ControlModeLeft"), mode);
        file.setValue(QStringLiteral("ControlModeRight"), mode);
    }
    StartEnabled();
    Ui::MainWindow& ui = Access::ui(*window);
    QWidget* target = focus == QLatin1String("window") ? static_cast<QWidget*>(window.get())
                                                       : window->findChild<QWidget*>(focus);
    QVERIFY(target);
    target->setFocus();
    // Starting up makes a disable call of its own, so only the difference counts: with 1 before
    // the key, 2 are expected after it.
    const int disables = Disables();
    QTest::keyClick(target, Qt::Key_Escape);
    QVERIFY(!ui.enableButton->isChecked());
    QCOMPARE(ui.enableButton->text(), QStringLiteral("Enable Laser Output"));
    QCOMPARE(Disables(), disables + 1);
    // A second press finds output off and keeps it so.
    QTest::keyClick(target, Qt::Key_Escape);
    QVERIFY(!ui.enableButton->isChecked());
    // Still the one enable call from StartEnabled, so Esc does not work as a toggle.
    QCOMPARE(sdk.entryCalls(BeyondSdk::ldbEnableLaserOutput), 1);
}

void TestBlackout::escIsNotLearnable()
{
    {
        QSettings file(QStringLiteral(".pong"), SettingsFile::Format());
        file.setValue(QStringLiteral("ControlModeLeft"), QStringLiteral("KEYBOARD"));
    }
    StartEnabled();
    Ui::MainWindow& ui = Access::ui(*window);
    const std::pair<QPushButton*, Qt::Key> learns[] = {
        {ui.learnUpL, Qt::Key_F}, {ui.learnDownL, Qt::Key_G}, {ui.learnStartL, Qt::Key_H}};
    for (const auto& [learn, key] : learns) {
        // The Esc of the round before switched output off; each round has to start with it on to
        // see it go off.
        if (!ui.enableButton->isChecked())
            ui.enableButton->click();
        learn->click();
        const QString waiting = learn->text();
        QTest::keyClick(learn, Qt::Key_Escape);
        // Output went off; the button still waits, nothing was learned.
        QVERIFY(!ui.enableButton->isChecked());
        QCOMPARE(learn->text(), waiting);
        QCOMPARE(window->statusBar()->currentMessage(),
                 QStringLiteral("Esc is the blackout key and cannot be learned"));
        // Any other key is learned as before.
        QTest::keyClick(learn, key);
        QVERIFY(learn->text() != waiting);
    }
    const Controls::SideKeys keys = Access::keys(*window, 0);
    QCOMPARE(keys.up, int(Qt::Key_F));
    QCOMPARE(keys.down, int(Qt::Key_G));
    QCOMPARE(keys.start, int(Qt::Key_H));
    window.reset();
    QSettings file(QStringLiteral(".pong"), SettingsFile::Format());
    for (const char* key : {"KeyboardUpL", "KeyboardDownL", "KeyboardStartL"})
        QVERIFY2(file.value(QLatin1String(key)).toInt() != int(Qt::Key_Escape), key);
}

void TestBlackout::outputOffAtEveryStart()
{
    // Whatever an earlier run left, a new one starts with output off.
    StartEnabled();
    // The first window has to be gone before the counts are cleared, or its shutdown calls would
    // mix with those of the second.
    window.reset();
    sdk.reset();
    sdk.setRecording(true);
    window = std::make_unique<MainWindow>();
    window->show();
    Ui::MainWindow& ui = Access::ui(*window);
    QTRY_VERIFY_WITH_TIMEOUT(ui.statusLabel->text().startsWith(QStringLiteral("BEYOND 1620")), 3000);
    QVERIFY(!ui.enableButton->isChecked());
    // Disabling is the very first call the new window makes, ahead of any other use of the SDK.
    QCOMPARE(sdk.call(0).entry, int(BeyondSdk::ldbDisableLaserOutput));
    QCOMPARE(sdk.entryCalls(BeyondSdk::ldbEnableLaserOutput), 0);
}

QTEST_MAIN(TestBlackout)
#include "tst_blackout.moc"
