// Choosing the output in the running window: BEYOND by default and for any
// word it does not know, over to an IDN projector and back without a restart,
// output switched off first, the choice stored.
#include "etherdreamdiscovery.h"
#include "laseroutput.h"
#include "mainwindow.h"
#include "mainwindowtestaccess.h"
#include "receiverthread.h"
#include "sdkdouble.h"
#include "settingsfile.h"
#include "tempworkdir.h"

#include <QAction>
#include <QActionEvent>
#include <QComboBox>
#include <QElapsedTimer>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QUdpSocket>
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

// The file chooses the IDN projector at `address` before the window starts.
void StoreIdnChoice(const QString& address)
{
    QSettings file(QStringLiteral(".pong"), SettingsFile::Format());
    file.setValue(QStringLiteral("LaserOutput"), QStringLiteral("IDN"));
    file.setValue(QStringLiteral("LaserOutputAddress"), address);
}

// Answers the next dialog the window opens, from the event loop.
template <typename Dialog, typename Answer> void AnswerNextDialog(Answer answer)
{
    auto* timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, answer] {
        if (auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            answer(dialog);
        }
    });
    timer->start();
}

// The longest wait between two turns of the GUI thread's event loop while it lives.
class LoopWatch : public QObject
{
public:
    LoopWatch()
    {
        tick.setInterval(10);
        connect(&tick, &QTimer::timeout, this, [this] {
            if (clock.isValid())
                longestMs = std::max(longestMs, clock.restart());
            else
                clock.start();
        });
        tick.start();
    }
    qint64 longestMs = 0;

private:
    QTimer tick;
    QElapsedTimer clock;
};

// Counts the Output menu's rebuilds: each takes its first entry away.
class RebuildCount : public QObject
{
public:
    explicit RebuildCount(QMenu* menu) { menu->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::ActionRemoved &&
            static_cast<QActionEvent*>(event)->action()->objectName() == QLatin1String("outputBeyondAction"))
            ++count;
        return false;
    }
};

// A UDP port on loopback where nobody listens.
quint16 DeadPort()
{
    QUdpSocket socket;
    socket.bind(QHostAddress::LocalHost, 0);
    return socket.localPort();
}
} // namespace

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
    void windowRunsOnWhileTheOutputThreadStalls();
    void switchEndsTheOldSessionFirst_data();
    void switchEndsTheOldSessionFirst();
    void menuUnderAFlood();

private:
    // Streams to the receiver, lit, with the game shown.
    void StreamLit();
    void StartReceiver();
    void StartWindow();
    // Enables output once the current output is usable.
    void EnableWhenUsable();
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
    StoreIdnChoice(address);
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
    StoreIdnChoice(Address());
    StartWindow();
    QTRY_VERIFY_WITH_TIMEOUT(Ui().statusLabel->text().endsWith(QStringLiteral("Streaming")), 5000);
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
    receiver->ResetStats();
    QTRY_VERIFY_WITH_TIMEOUT(receiver->Stats().waveDurationUs > 400'000, 5000);
    const Idn::Stats& stats = receiver->Stats();
    const double rate = double(stats.waveSamples) * 1e6 / double(stats.waveDurationUs);
    QVERIFY2(qAbs(rate - 20000) < 200, qPrintable(QString::number(rate)));
}

void TestOutputSwitch::testPatternInsteadOfTheGame()
{
    StartReceiver();
    StoreIdnChoice(Address());
    StartWindow();
    Action("testPatternAction")->setChecked(true);
    QTest::qWait(300);
    // Nothing lit until output is enabled, test pattern or not.
    QCOMPARE(receiver->Stats().litSamples, uint64_t(0));
    EnableWhenUsable();
    QTest::qWait(300);
    receiver->TakeSamples();
    QTest::qWait(300);
    const std::vector<Idn::Sample> samples = receiver->TakeSamples();
    // The square's corners at ±24000 are lit; the game (hidden) draws nothing.
    int corners = 0;
    for (const Idn::Sample& s : samples)
        if (s.Lit() && qAbs(qAbs(s.x) - 24000) < 300 && qAbs(qAbs(s.y) - 24000) < 300)
            ++corners;
    QVERIFY2(corners > 4, qPrintable(QString::number(corners)));

    // Unchecked: the hidden game again, so nothing lit.
    Action("testPatternAction")->setChecked(false);
    QTest::qWait(200);
    receiver->TakeSamples();
    QTest::qWait(300);
    for (const Idn::Sample& s : receiver->TakeSamples())
        QVERIFY(!s.Lit());
}

void TestOutputSwitch::StreamLit()
{
    StartReceiver();
    StoreIdnChoice(Address());
    StartWindow();
    Action("testPatternAction")->setChecked(true);
    EnableWhenUsable();
    QTRY_VERIFY_WITH_TIMEOUT(receiver->Stats().litSamples > 1000, 5000);
}

void TestOutputSwitch::windowRunsOnWhileTheOutputThreadStalls()
{
    StreamLit();
    IdnReceiver::Options options;
    options.port = 0;
    options.serviceName = "Second projector";
    ReceiverThread second(options);
    QVERIFY(second.Started());

    QObject inThread;
    inThread.moveToThread(Access::laserOutput(*window)->Thread());
    QMetaObject::invokeMethod(&inThread, [] { QThread::msleep(2000); });
    LoopWatch loop;
    QElapsedTimer clock;
    clock.start();
    const DacTarget other{OutputKind::Idn, DacAddress{QStringLiteral("127.0.0.1"), second.Port()},
                          QStringLiteral("Second")};
    Access::chooseOutput(*window, &other);
    QTest::keyClick(Ui().resetButton, Qt::Key_Escape);
    Action("outputBeyondAction")->trigger();
    Access::chooseOutput(*window, &other);
    const qint64 callsMs = clock.elapsed();
    QVERIFY2(callsMs < 500, qPrintable(QString::number(callsMs)));
    QTest::qWait(1500);
    qInfo("output thread stalled 2 s: the switches took %lld ms, longest wait of the event loop %lld ms",
          (long long)callsMs, (long long)loop.longestMs);
    // The window turned all along, though the output thread did not (the
    // bound leaves room for a loaded machine; a wait for the thread is 2 s).
    QVERIFY2(loop.longestMs < 500, qPrintable(QString::number(loop.longestMs)));
    QVERIFY(!Ui().enableButton->isChecked());

    // Once the thread is back, the first projector's session ends and the
    // second one streams, dark.
    QTRY_COMPARE_WITH_TIMEOUT(receiver->Stats().sessionsClosed, uint64_t(1), 4000);
    QTRY_COMPARE_WITH_TIMEOUT(Ui().statusLabel->text(), QStringLiteral("IDN Second Streaming"), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(second.Stats().samples > 3000, 5000);
    QCOMPARE(second.Stats().litSamples, uint64_t(0));
    QMetaObject::invokeMethod(
        &inThread, [&inThread] { inThread.moveToThread(nullptr); }, Qt::BlockingQueuedConnection);
}

void TestOutputSwitch::switchEndsTheOldSessionFirst_data()
{
    QTest::addColumn<QString>("host");   // "%1": the second receiver's port
    QTest::addColumn<QString>("status"); // "%1": the address as typed
    QTest::addColumn<bool>("streams");
    QTest::newRow("address") << "127.0.0.1:%1"
                             << "IDN New Streaming" << true;
    QTest::newRow("host name") << "localhost:%1"
                               << "IDN New Streaming" << true;
    QTest::newRow("host name not found") << "projector.invalid"
                                         << "IDN New not found" << false;
    QTest::newRow("address nobody answers at") << "127.0.0.1:dead"
                                               << "IDN %1 not answering" << false;
}

void TestOutputSwitch::switchEndsTheOldSessionFirst()
{
    QFETCH(QString, host);
    QFETCH(QString, status);
    QFETCH(bool, streams);
    StreamLit();
    IdnReceiver::Options options;
    options.port = 0;
    ReceiverThread second(options);
    QVERIFY(second.Started());
    host.replace(QStringLiteral("dead"), QString::number(DeadPort()));
    const QString typed = host.contains(QStringLiteral("%1")) ? host.arg(second.Port()) : host;
    if (status.contains(QStringLiteral("%1")))
        status = status.arg(typed);
    const std::optional<DacAddress> address = ParseDacAddress(typed, 7255);
    QVERIFY(address);

    const DacTarget target{OutputKind::Idn, *address, QStringLiteral("New")};
    Access::chooseOutput(*window, &target);
    // Graceful, and then not one datagram more, whatever became of the new one.
    QTRY_COMPARE_WITH_TIMEOUT(receiver->Stats().sessionsClosed, uint64_t(1), 3000);
    const uint64_t datagrams = receiver->Stats().datagrams;
    QTRY_COMPARE_WITH_TIMEOUT(Ui().statusLabel->text(), status, 8000);
    if (!streams) {
        // Nothing the operator can press lights anything anywhere.
        QVERIFY(!Ui().enableButton->isEnabled());
        Ui().enableButton->setEnabled(true);
        Ui().enableButton->click();
    }
    QTest::qWait(500);
    QCOMPARE(receiver->Stats().datagrams, datagrams);
    QCOMPARE(second.Stats().litSamples, uint64_t(0));
    if (streams)
        QVERIFY(second.Stats().samples > 0);
    else
        QCOMPARE(second.Stats().datagrams, uint64_t(0));
}

void TestOutputSwitch::menuUnderAFlood()
{
    StartWindow();
    QTRY_COMPARE_WITH_TIMEOUT(Ui().statusLabel->text(), QStringLiteral("BEYOND 1620 Started"), 5000);
    auto* menu = window->findChild<QMenu*>(QStringLiteral("outputMenu"));
    QVERIFY(menu);
    EtherDreamDiscovery& discovery = Access::laserOutput(*window)->EtherDreams();
    const auto listOf = [](int count, int round) {
        QList<EtherDreamDac> dacs;
        for (int k = 0; k < count; ++k) {
            EtherDreamDac dac;
            dac.id = QStringLiteral("%1").arg(k * 7 + round % 2, 6, 16, QLatin1Char('0')).toUpper();
            dac.address = QHostAddress(QStringLiteral("127.0.0.%1").arg(k + 2));
            dacs.append(dac);
        }
        return dacs;
    };
    const auto dacEntries = [&] {
        int n = 0;
        for (QAction* action : menu->actions())
            n += action->objectName() == QLatin1String("outputDacAction");
        return n;
    };
    RebuildCount rebuilds(menu);
    LoopWatch loop;

    // 2000 changes, each arriving as an event of its own, as a flood of announcements does.
    constexpr int kChanges = 2000;
    QElapsedTimer clock;
    clock.start();
    for (int round = 0; round < kChanges; ++round)
        QMetaObject::invokeMethod(
            &discovery,
            [&discovery, dacs = listOf(1 + round % 30, round)] { emit discovery.dacsChanged(dacs); },
            Qt::QueuedConnection);
    QTRY_COMPARE_WITH_TIMEOUT(dacEntries(), 1 + (kChanges - 1) % 30, 3000);
    const qint64 spentMs = clock.elapsed();
    qInfo("%d discovery changes: %d menus built in %lld ms, longest wait of the event loop %lld ms", kChanges,
          rebuilds.count, (long long)spentMs, (long long)loop.longestMs);
    QVERIFY2(rebuilds.count <= 2 + spentMs / 250,
             qPrintable(QStringLiteral("%1 rebuilds in %2 ms").arg(rebuilds.count).arg(spentMs)));
    // Room for a loaded machine: a menu built for every change takes seconds.
    QVERIFY2(loop.longestMs < 250, qPrintable(QString::number(loop.longestMs)));
    // Every entry with its address, which tells apart two that share a name.
    for (QAction* action : menu->actions())
        if (action->objectName() == QLatin1String("outputDacAction"))
            QVERIFY2(action->text().contains(QStringLiteral("(127.0.0.")), qPrintable(action->text()));

    // The same list again is no change at all.
    QTest::qWait(300);
    const int before = rebuilds.count;
    const QList<EtherDreamDac> same = listOf(1 + (kChanges - 1) % 30, kChanges - 1);
    for (int k = 0; k < 100; ++k)
        emit discovery.dacsChanged(same);
    QTest::qWait(400);
    QCOMPARE(rebuilds.count, before);

    // An open menu keeps the operator's place; it shows the change once closed.
    menu->popup(window->mapToGlobal(QPoint(10, 10)));
    QTRY_VERIFY(menu->isVisible());
    emit discovery.dacsChanged(listOf(3, 0));
    QTest::qWait(400);
    QCOMPARE(rebuilds.count, before);
    menu->hide();
    QTRY_COMPARE_WITH_TIMEOUT(dacEntries(), 3, 1000);
}

QTEST_MAIN(TestOutputSwitch)
#include "tst_outputswitch.moc"
