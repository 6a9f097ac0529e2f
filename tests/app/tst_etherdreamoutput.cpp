// The real window playing to the Ether Dream emulator, with no SDK library
// anywhere: dark until output is enabled, lit while it is, dark again when
// it goes off, the DAC stopped at the end; a stop pressed at the DAC turns
// the output off in the window and leaves the DAC's stop alone.
#include "darkstyle.h"
#include "etherdreamemulator.h"
#include "mainwindow.h"
#include "mainwindowtestaccess.h"
#include "settingsfile.h"
#include "tempworkdir.h"

#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QtTest>

#include <memory>

using Access = MainWindowTestAccess;

class TestEtherDreamOutput : public QObject
{
    Q_OBJECT

private slots:
    void playsOnlyWhatTheOperatorEnabled();
    void stopAtTheDacSwitchesOutputOff();

private:
    // The window, its output set to dac.
    static std::unique_ptr<MainWindow> Opened(const EtherDreamEmulator& dac);
    // The same, the game shown and output enabled.
    static std::unique_ptr<MainWindow> Playing(const EtherDreamEmulator& dac);
};

std::unique_ptr<MainWindow> TestEtherDreamOutput::Opened(const EtherDreamEmulator& dac)
{
    {
        QSettings file(QStringLiteral(".pong"), SettingsFile::Format());
        file.setValue(QStringLiteral("LaserOutput"), QStringLiteral("ETHERDREAM"));
        file.setValue(QStringLiteral("LaserOutputAddress"), dac.Address());
    }
    auto window = std::make_unique<MainWindow>();
    window->show();
    return window;
}

std::unique_ptr<MainWindow> TestEtherDreamOutput::Playing(const EtherDreamEmulator& dac)
{
    auto window = Opened(dac);
    Ui::MainWindow& ui = Access::ui(*window);
    if (!QTest::qWaitFor([&] { return ui.enableButton->isEnabled(); }, 8000))
        return nullptr;
    ui.showButton->click();
    ui.enableButton->click();
    if (!QTest::qWaitFor([&] { return dac.Snapshot().litPointsPlayed > 0; }, 5000))
        return nullptr;
    return window;
}

void TestEtherDreamOutput::playsOnlyWhatTheOperatorEnabled()
{
    TempWorkDir dir;
    EtherDreamEmulator dac;
    QVERIFY(dac.Start());
    auto window = Opened(dac);
    Ui::MainWindow& ui = Access::ui(*window);
    QCOMPARE(Access::outputKind(*window), OutputKind::EtherDream);
    // Connected and ready, not playing while output is off.
    QTRY_COMPARE_WITH_TIMEOUT(ui.statusLabel->text(), QStringLiteral("Ether Dream 127.0.0.1 ready"), 8000);
    QCOMPARE(ui.statusLabel->styleSheet(), DarkStyle::StatusUpStyle());
    QVERIFY(ui.enableButton->isEnabled());

    ui.showButton->click();
    QTest::qWait(300);
    QCOMPARE(dac.Snapshot().litPointsPlayed, uint64_t(0));

    ui.enableButton->click();
    QTRY_VERIFY_WITH_TIMEOUT(
        ui.statusLabel->text().startsWith(QStringLiteral("Ether Dream 127.0.0.1 Playing")), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(dac.Snapshot().litPointsPlayed > 3000, 5000);

    // Off: whatever the DAC still held plays out, then nothing lit.
    ui.enableButton->click();
    QTest::qWait(150);
    const uint64_t lit = dac.Snapshot().litPointsPlayed;
    QTest::qWait(300);
    QCOMPARE(dac.Snapshot().litPointsPlayed, lit);

    window.reset();
    // The sender stopped the DAC on its way out.
    QTRY_VERIFY_WITH_TIMEOUT(!dac.Snapshot().stopTimesNs.empty(), 3000);
}

void TestEtherDreamOutput::stopAtTheDacSwitchesOutputOff()
{
    TempWorkDir dir;
    EtherDreamEmulator dac;
    QVERIFY(dac.Start());
    auto window = Playing(dac);
    QVERIFY(window);
    Ui::MainWindow& ui = Access::ui(*window);
    QVERIFY(ui.enableButton->isChecked());

    dac.SetEmergencyStopInput(true);
    QTRY_COMPARE_WITH_TIMEOUT(ui.statusLabel->text(),
                              QStringLiteral("Ether Dream 127.0.0.1 emergency stop: output off. Clear the "
                                             "projector's stop, then enable output."),
                              3000);
    QTRY_VERIFY(!ui.enableButton->isChecked());
    QCOMPARE(ui.statusLabel->styleSheet(), DarkStyle::StatusDownStyle());
    // Released at the DAC: it stays stopped and dark, its stop not cleared.
    dac.SetEmergencyStopInput(false);
    QTest::qWait(600);
    const auto c = dac.Snapshot();
    QVERIFY(c.clearTimesNs.empty());
    QCOMPARE(c.litAfterFault, 0u);
    QVERIFY(!ui.enableButton->isChecked());

    // The operator's enable is what clears it, once, and then the DAC plays.
    QVERIFY(ui.enableButton->isEnabled());
    ui.enableButton->click();
    QTRY_VERIFY_WITH_TIMEOUT(
        ui.statusLabel->text().startsWith(QStringLiteral("Ether Dream 127.0.0.1 Playing")), 5000);
    QCOMPARE(dac.Snapshot().clearTimesNs.size(), size_t(1));
    // The stop hid the game; the operator shows it again.
    QTRY_VERIFY(ui.showButton->isEnabled());
    ui.showButton->click();
    QTRY_VERIFY_WITH_TIMEOUT(dac.Snapshot().litPointsPlayed > c.litPointsPlayed, 5000);
}

QTEST_MAIN(TestEtherDreamOutput)
#include "tst_etherdreamoutput.moc"
