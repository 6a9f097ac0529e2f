// The real window playing to the Ether Dream emulator, with no SDK library
// anywhere: dark until output is enabled, lit while it is, dark again when
// it goes off, the DAC stopped at the end.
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
};

void TestEtherDreamOutput::playsOnlyWhatTheOperatorEnabled()
{
    TempWorkDir dir;
    EtherDreamEmulator dac;
    QVERIFY(dac.Start());
    {
        QSettings file(QStringLiteral(".pong"), SettingsFile::Format());
        file.setValue(QStringLiteral("LaserOutput"), QStringLiteral("ETHERDREAM"));
        file.setValue(QStringLiteral("LaserOutputAddress"), dac.Address());
    }
    auto window = std::make_unique<MainWindow>();
    window->show();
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

QTEST_MAIN(TestEtherDreamOutput)
#include "tst_etherdreamoutput.moc"
