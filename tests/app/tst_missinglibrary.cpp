// The window when the SDK library is missing: the operator is told, and the
// application ends through the ordinary shutdown.
#include "mainwindow.h"
#include "settingsfile.h"
#include "tempworkdir.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QtTest>

#include <memory>

class TestMissingLibrary : public QObject
{
    Q_OBJECT

private slots:
    void operatorToldAndWindowCloses();
};

void TestMissingLibrary::operatorToldAndWindowCloses()
{
    TempWorkDir dir;
    auto window = std::make_unique<MainWindow>();
    window->show();

    // The box is modal: it is read and dismissed from a timer.
    QString title, text, status;
    bool buttonsEnabled = false;
    bool seen = false;
    QTimer poll;
    poll.setInterval(20);
    connect(&poll, &QTimer::timeout, this, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || seen)
            return;
        seen = true;
        title = box->windowTitle();
        text = box->text();
        status = window->findChild<QLabel*>(QStringLiteral("statusLabel"))->text();
        buttonsEnabled = true;
        for (const char* name : {"showButton", "enableButton", "resetButton"})
            buttonsEnabled =
                buttonsEnabled && window->findChild<QPushButton*>(QLatin1String(name))->isEnabled();
        box->button(QMessageBox::Ok)->click();
    });
    poll.start();

    QTRY_VERIFY_WITH_TIMEOUT(seen, 3000);
    QCOMPARE(title, QStringLiteral("BEYOND DLL Not Found"));
    QCOMPARE(text, QStringLiteral("BEYOND DLL was not Found, the program will exit"));
    QCOMPARE(status, QStringLiteral("BEYOND Not started"));
    QVERIFY(buttonsEnabled);
    QTRY_VERIFY(!window->isVisible());

    // No status ever arrives, not even from the watch.
    QTest::qWait(1200);
    QCOMPARE(window->findChild<QLabel*>(QStringLiteral("statusLabel"))->text(),
             QStringLiteral("BEYOND Not started"));
    poll.stop();
    window.reset();
    QSettings file(QStringLiteral(".pong"), SettingsFile::Format());
    QCOMPARE(file.value(QStringLiteral("SensL")).toInt(), 512);
}

QTEST_MAIN(TestMissingLibrary)
#include "tst_missinglibrary.moc"
