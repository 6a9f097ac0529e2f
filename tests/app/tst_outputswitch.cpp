// Choosing the output in the running window: BEYOND by default and for any
// word it does not know, over to an IDN projector and back without a restart,
// output switched off first, the choice stored.
#include "mainwindow.h"
#include "mainwindowtestaccess.h"
#include "receiverthread.h"
#include "sdkdouble.h"
#include "settingsfile.h"
#include "tempworkdir.h"

#include <QAction>
#include <QComboBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QtTest>

#include <memory>

using Access = MainWindowTestAccess;

namespace {
// What the file holds now; the window writes its changes shortly after them.
QString Stored(const char* key)
{
    // While the window is open, callers poll this with QTRY_COMPARE because the write comes late.
    // After window.reset() a plain QCOMPARE is enough.
    QSettings file(QStringLiteral(".pong"), SettingsFile::Format());
    return file.value(QLatin1String(key)).toString();
}

// Answers the next dialog the window opens, from the event loop.
template <typename Dialog, typename Answer> void AnswerNextDialog(Answer answer)
{
    // Call this before the action that opens the dialog. A modal dialog runs its own event loop,
    // and the timer fires inside it although the code that opened the dialog is still waiting.
    auto* timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, answer] {
        // A modal widget of another type is left alone and polling goes on. That lets
        // addIdnAddress() have an answer for the input dialog and one for the message box waiting
        // at the same time.
        if (auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget())) {
            // Stopped before answering, so that one timer answers one dialog. deleteLater() is
            // needed because this lambda belongs to the timer's connection and is still running.
            timer->stop();
            timer->deleteLater();
            answer(dialog);
        }
    });
    timer->start();
}
} // namespace

// The SDK double plays BEYOND and a receiver on the local machine plays the projector. Having both
// at once lets a test check that one output gets frames while the other gets none.
class TestOutputSwitch : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void storedWordChoosesTheOutput_data();
    void storedWordChoosesTheOutput();
    void overToIdnAndBackWithoutRestart();
    void hostNameLookedUpFirst();
    void addIdnAddress_data();
    void addIdnAddress();
    void projectorSettingsStoredAndApplied();
    void testPatternInsteadOfTheGame();

private:
    void StartReceiver();
    void StartWindow();
    // Enables output once the current output is usable.
    void EnableWhenUsable();
    // Valid only after StartReceiver(), since the port is known once the receiver runs.
    QString Address() const { return QStringLiteral("127.0.0.1:%1").arg(receiver->Port()); }
    Ui::MainWindow& Ui() { return Access::ui(*window); }
    QAction* Action(const char* name) { return window->findChild<QAction*>(QLatin1String(name)); }

    SdkDouble sdk;
    std::unique_ptr<TempWorkDir> dir;
    std::unique_ptr<ReceiverThread> receiver;
    std::unique_ptr<MainWindow> window;
};

void TestOutputSwitch::init()
{
    QVERIFY2(sdk.isLoaded(), "the SDK test double was not found");
    sdk.reset();
    // These tests use the call counts alone and never look at single calls, so the list of calls
    // is not kept.
    sdk.setRecording(false);
    dir = std::make_unique<TempWorkDir>();
}

void TestOutputSwitch::cleanup()
{
    // The window goes first, while the receiver it may be streaming to and the directory with its
    // settings still exist.
    window.reset();
    receiver.reset();
    dir.reset();
}

void TestOutputSwitch::StartReceiver()
{
    IdnReceiver::Options options;
    // Port 0 lets the system pick a free port, so the tests do not depend on a fixed one being
    // unused.
    options.port = 0;
    options.serviceName = "Test projector";
    receiver = std::make_unique<ReceiverThread>(options);
    QVERIFY2(receiver->Started(), qPrintable(receiver->Error()));
}

void TestOutputSwitch::StartWindow()
{
    window = std::make_unique<MainWindow>();
    window->show();
}

void TestOutputSwitch::EnableWhenUsable()
{
    QTRY_VERIFY_WITH_TIMEOUT(
        Ui().enableButton->isEnabled() &&
            (Ui().statusLabel->text().endsWith("Streaming") || Ui().statusLabel->text().endsWith("Started")),
        5000);
    Ui().enableButton->click();
    QVERIFY(Ui().enableButton->isChecked());
}

void TestOutputSwitch::storedWordChoosesTheOutput_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("beyond");
    // A null string means that no settings file is written at all, which the test checks with
    // isNull().
    QTest::newRow("no file") << QString() << true;
    QTest::newRow("BEYOND") << "BEYOND" << true;
    // The stored word is matched with its case: "idn" is an unknown word and leads to BEYOND.
    QTest::newRow("lower case idn") << "idn" << true;
    QTest::newRow("unknown word") << "PROJECTOR" << true;
    QTest::newRow("IDN") << "IDN" << false;
}

void TestOutputSwitch::storedWordChoosesTheOutput()
{
    QFETCH(QString, stored);
    QFETCH(bool, beyond);
    StartReceiver();
    if (!stored.isNull()) {
        // The QSettings object ends with this block and writes the file then, before StartWindow()
        // builds the window that reads it.
        QSettings file(QStringLiteral(".pong"), SettingsFile::Format());
        file.setValue(QStringLiteral("LaserOutput"), stored);
        file.setValue(QStringLiteral("LaserOutputAddress"), Address());
    }
    StartWindow();
    const QString expected =
        beyond ? QStringLiteral("BEYOND 1620 Started") : QStringLiteral("IDN %1 Streaming").arg(Address());
    QTRY_COMPARE_WITH_TIMEOUT(Ui().statusLabel->text(), expected, 5000);
    QCOMPARE(Action("outputBeyondAction")->isChecked(), beyond);
    // The BEYOND road talks to the library; the IDN road never does.
    QTRY_COMPARE_WITH_TIMEOUT(sdk.entryCalls(BeyondSdk::ldbSendFrame) > 0, beyond, 3000);
    // Closing the window gets its settings into the file. An unknown word is replaced there: after
    // "PROJECTOR" or "idn" the file holds "BEYOND".
    window.reset();
    QCOMPARE(Stored("LaserOutput"), beyond ? QStringLiteral("BEYOND") : QStringLiteral("IDN"));
    QCOMPARE(Stored("PointRate"), QStringLiteral("30000"));
}

void TestOutputSwitch::overToIdnAndBackWithoutRestart()
{
    StartReceiver();
    StartWindow();
    EnableWhenUsable();
    Ui().showButton->click();
    QTRY_VERIFY(sdk.entryCalls(BeyondSdk::ldbSendFrame) > 10);

    // To IDN: BEYOND's output off first, then the projector streams, dark.
    const int disables = sdk.entryCalls(BeyondSdk::ldbDisableLaserOutput);
    // The last member is the name to show. It comes back in the status line and as entry 1 of the
    // zone list.
    const DacTarget idn{OutputKind::Idn, DacAddress{QStringLiteral("127.0.0.1"), receiver->Port()},
                        Address()};
    Access::chooseOutput(*window, &idn);
    // Checked without waiting: BEYOND's output must already be off when chooseOutput() returns,
    // not at some later turn of the event loop.
    QCOMPARE(sdk.entryCalls(BeyondSdk::ldbDisableLaserOutput), disables + 1);
    QVERIFY(!Ui().enableButton->isChecked());
    QTRY_COMPARE(Stored("LaserOutput"), QStringLiteral("IDN"));
    QTRY_COMPARE(Stored("LaserOutputAddress"), Address());
    QTRY_COMPARE_WITH_TIMEOUT(Ui().statusLabel->text(), QStringLiteral("IDN %1 Streaming").arg(Address()),
                              5000);
    QCOMPARE(Ui().zoneComboBox->itemText(1), Address());
    const int sends = sdk.entryCalls(BeyondSdk::ldbSendFrame);
    // Samples must arrive although output is not enabled, and none of them may be lit. At the
    // default 30000 points a second, 3000 samples are about a tenth of a second.
    QTRY_VERIFY_WITH_TIMEOUT(receiver->Stats().samples > 3000, 5000);
    QCOMPARE(receiver->Stats().litSamples, uint64_t(0));
    // The count has stood still since the projector began streaming, so BEYOND got no frames in
    // that time.
    QCOMPARE(sdk.entryCalls(BeyondSdk::ldbSendFrame), sends);

    // Enabled there, then back to BEYOND: the IDN output goes off and its
    // session closes before BEYOND takes the frames again.
    Ui().showButton->click();
    EnableWhenUsable();
    // Light must really reach the projector first; otherwise the switch back would not show that a
    // lit output is ended.
    QTRY_VERIFY_WITH_TIMEOUT(receiver->Stats().litSamples > 1000, 5000);
    Action("outputBeyondAction")->trigger();
    QVERIFY(!Ui().enableButton->isChecked());
    QTRY_COMPARE_WITH_TIMEOUT(receiver->Stats().sessionsClosed, uint64_t(1), 3000);
    QTRY_COMPARE_WITH_TIMEOUT(Ui().statusLabel->text(), QStringLiteral("BEYOND 1620 Started"), 3000);
    QCOMPARE(Ui().zoneComboBox->itemText(1), QStringLiteral("BEYOND Zone 1"));
    // Counted from the value taken during IDN streaming, so these frames were sent after the
    // return to BEYOND.
    QTRY_VERIFY_WITH_TIMEOUT(sdk.entryCalls(BeyondSdk::ldbSendFrame) > sends + 10, 3000);
    QTRY_COMPARE(Stored("LaserOutput"), QStringLiteral("BEYOND"));
    // The session stays closed: no late sample lit or not.
    const uint64_t samples = receiver->Stats().samples;
    // A stream still running at 30000 points a second would add about 6000 samples in this time,
    // so even a short rest of it would show in the count.
    QTest::qWait(200);
    QCOMPARE(receiver->Stats().samples, samples);
    QCOMPARE(Ui().enableButton->isChecked(), false);
}

void TestOutputSwitch::hostNameLookedUpFirst()
{
    StartReceiver();
    const QString address = QStringLiteral("localhost:%1").arg(receiver->Port());
    {
        // The inner block destroys the QSettings object, and so writes the file, before the window
        // starts and reads it.
        QSettings file(QStringLiteral(".pong"), SettingsFile::Format());
        file.setValue(QStringLiteral("LaserOutput"), QStringLiteral("IDN"));
        file.setValue(QStringLiteral("LaserOutputAddress"), address);
    }
    StartWindow();
    QTRY_COMPARE_WITH_TIMEOUT(Ui().statusLabel->text(), QStringLiteral("IDN %1 Streaming").arg(address),
                              5000);
    QCOMPARE(Ui().zoneComboBox->itemText(1), address);
    window.reset();
    // The name is kept, not the address it stood for this time.
    QCOMPARE(Stored("LaserOutputAddress"), address);
}

void TestOutputSwitch::addIdnAddress_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("taken");
    QTest::newRow("host:port") << "127.0.0.1:%1" << true;
    QTest::newRow("blanks around") << "  127.0.0.1:%1  " << true;
    QTest::newRow("not an address") << "127.0.0.1:%1:x" << false;
}

void TestOutputSwitch::addIdnAddress()
{
    QFETCH(QString, typed);
    QFETCH(bool, taken);
    StartReceiver();
    StartWindow();
    // Waits until BEYOND is running, so that a later change of the status line comes from the
    // address typed in.
    QTRY_COMPARE_WITH_TIMEOUT(Ui().statusLabel->text(), QStringLiteral("BEYOND 1620 Started"), 5000);
    const QString text = typed.arg(receiver->Port());
    AnswerNextDialog<QInputDialog>([text](QInputDialog* dialog) {
        dialog->setTextValue(text);
        dialog->accept();
    });
    QStringList refusals;
    // Set up before the action is triggered, since the refusal may open while trigger() has not
    // yet returned.
    if (!taken)
        AnswerNextDialog<QMessageBox>([&refusals](QMessageBox* box) {
            refusals << box->text();
            box->accept();
        });
    Action("addIdnAddressAction")->trigger();
    if (!taken) {
        QTRY_COMPARE(refusals.size(), 1);
        QVERIFY(refusals.first().contains(QStringLiteral("not a host or host:port")));
        // A refused address leaves the output in use and the stored choice as they were.
        QCOMPARE(Access::outputKind(*window), OutputKind::Beyond);
        QTRY_COMPARE(Stored("LaserOutput"), QStringLiteral("BEYOND"));
        return;
    }
    // Probed: named as the projector's service calls itself.
    QTRY_COMPARE_WITH_TIMEOUT(Ui().statusLabel->text(), QStringLiteral("IDN Test projector Streaming"), 5000);
    QCOMPARE(Ui().zoneComboBox->itemText(1), QStringLiteral("Test projector"));
    // The list shows the projector's name, but the file keeps the address, without the blanks
    // typed around it.
    QTRY_COMPARE(Stored("LaserOutputAddress"), Address());
    QAction* listed = Action("outputDacAction");
    QVERIFY(listed && listed->isChecked());
}

void TestOutputSwitch::projectorSettingsStoredAndApplied()
{
    StartReceiver();
    {
        QSettings file(QStringLiteral(".pong"), SettingsFile::Format());
        file.setValue(QStringLiteral("LaserOutput"), QStringLiteral("IDN"));
        file.setValue(QStringLiteral("LaserOutputAddress"), Address());
    }
    StartWindow();
    QTRY_VERIFY_WITH_TIMEOUT(Ui().statusLabel->text().endsWith(QStringLiteral("Streaming")), 5000);
    // QDialog matches whichever dialog opens next, so no other may come first. The spin boxes
    // carry the same names as the settings they are stored under.
    AnswerNextDialog<QDialog>([](QDialog* dialog) {
        dialog->findChild<QSpinBox*>(QStringLiteral("PointRate"))->setValue(20000);
        dialog->findChild<QSpinBox*>(QStringLiteral("ProjectorSizeX"))->setValue(50);
        dialog->accept();
    });
    Action("projectorSettingsAction")->trigger();
    QTRY_COMPARE(Stored("PointRate"), QStringLiteral("20000"));
    QTRY_COMPARE(Stored("ProjectorSizeX"), QStringLiteral("50"));
    // Applied live: the stream plays at the new rate from its next picture.
    QTest::qWait(200);
    // The wait above lets pictures at the old rate run out. Clearing the counts then keeps their
    // samples out of the measured rate.
    receiver->ResetStats();
    // 400,000 µs is 0.4 s of playing time, or about 8000 samples at the new rate, enough for a
    // steady average.
    QTRY_VERIFY_WITH_TIMEOUT(receiver->Stats().waveDurationUs > 400'000, 5000);
    const Idn::Stats& stats = receiver->Stats();
    // Samples divided by seconds: 8000 samples over 400,000 µs give 8000 * 1e6 / 400000 = 20000.
    // The check allows 1 percent either way, which the former 30000 would miss by far.
    const double rate = double(stats.waveSamples) * 1e6 / double(stats.waveDurationUs);
    QVERIFY2(qAbs(rate - 20000) < 200, qPrintable(QString::number(rate)));
}

void TestOutputSwitch::testPatternInsteadOfTheGame()
{
    StartReceiver();
    {
        QSettings file(QStringLiteral(".pong"), SettingsFile::Format());
        file.setValue(QStringLiteral("LaserOutput"), QStringLiteral("IDN"));
        file.setValue(QStringLiteral("LaserOutputAddress"), Address());
    }
    StartWindow();
    // Switched on before output is enabled, and the show button is never clicked in this test, so
    // light seen later comes from the pattern.
    Action("testPatternAction")->setChecked(true);
    QTest::qWait(300);
    // Nothing lit until output is enabled, test pattern or not.
    QCOMPARE(receiver->Stats().litSamples, uint64_t(0));
    EnableWhenUsable();
    QTest::qWait(300);
    // Throws away what has gathered so far, so that the next call returns only samples from the
    // 300 ms in between.
    receiver->TakeSamples();
    QTest::qWait(300);
    const std::vector<Idn::Sample> samples = receiver->TakeSamples();
    // The square's corners at ±24000 are lit; the game (hidden) draws nothing.
    int corners = 0;
    for (const Idn::Sample& s : samples)
        if (s.Lit() && qAbs(qAbs(s.x) - 24000) < 300 && qAbs(qAbs(s.y) - 24000) < 300)
            ++corners;
    // Asks for more than one lit sample per corner on average, so a few stray points are not
    // enough.
    QVERIFY2(corners > 4, qPrintable(QString::number(corners)));

    // Unchecked: the hidden game again, so nothing lit.
    Action("testPatternAction")->setChecked(false);
    // Output stays enabled. The pause lets pattern pictures already on their way play out before
    // the samples are cleared and gathered afresh.
    QTest::qWait(200);
    receiver->TakeSamples();
    QTest::qWait(300);
    for (const Idn::Sample& s : receiver->TakeSamples())
        QVERIFY(!s.Lit());
}

QTEST_MAIN(TestOutputSwitch)
#include "tst_outputswitch.moc"
