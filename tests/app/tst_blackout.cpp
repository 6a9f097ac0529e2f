// The blackout: Esc switches laser output off with one press from anywhere in
// the program (the window, an open menu, list or dialog, in whatever event
// loop), whichever way the players play, and no learn button takes it; the
// learned MIDI blackout darkens the projector while the window is busy.
#include "escapewatch.h"
#include "fakemidiplatform.h"
#include "fakexinputplatform.h"
#include "idnreceiver.h"
#include "mainwindow.h"
#include "mainwindowtestaccess.h"
#include "midiinputs.h"
#include "receiverthread.h"
#include "sdkdouble.h"
#include "settingsfile.h"
#include "tempworkdir.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QStatusBar>
#include <QtTest>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

using Access = MainWindowTestAccess;

// Runs the real main window against test doubles and checks that one blackout press ends laser
// output and that nothing lights it again unasked. Each test first writes its settings to ".pong",
// then builds the window through one of two starts. StartEnabled works against the SDK double,
// where the evidence is the number of enable and disable calls. StartLit streams to a receiver on
// loopback, where the evidence is the arrival time of the last lit sample. Settings and fake
// platforms must be in place before either start, because the window is built there.
class TestBlackout : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init and cleanup around each test function and each data row, so no row sees
    // the window, settings or counters of the one before.
    void init();
    void cleanup();

    void escInEveryMode_data();
    void escInEveryMode();
    void escIsNotLearnable();
    void outputOffAtEveryStart();
    void escClosesWhatIsOpen_data();
    void escClosesWhatIsOpen();
    void escInTheOpenMenuDarkensTheProjector();
    void learnedControlDarkensWhileTheWindowIsBusy_data();
    void learnedControlDarkensWhileTheWindowIsBusy();
    void escapeWatchStartsAndEnds();
    void aClickQueuedBeforeThePressLightsNothing();

private:
    // Presses Esc into the first window that `find` gives (a popup, a modal
    // dialog) from a timer, while `open` runs, which may be that window's own
    // event loop. Says what it pressed into; a dialog on the stack is gone by then.
    struct Pressed
    {
        // Becomes null by itself when the widget is destroyed, so a dialog that lived on the stack
        // can still be asked about afterwards.
        QPointer<QWidget> widget;
        // Doubles as the flag that Esc has been sent: once it is filled, the poll looks for no
        // further window.
        QString type; // class name, empty when nothing came
        QString title;
        QString text; // a message box's
    };
    Pressed PressEscInto(const std::function<void()>& open, const std::function<QWidget*()>& find);
    // The IDN receiver on 127.0.0.1 and the window streaming to it, shown,
    // enabled and lit.
    void StartLit();
    // Builds the window, waits for the laser-show application's connection
    // and enables output.
    void StartEnabled();
    // The count runs from the last reset and includes switch-offs sent while a window starts, so
    // tests compare it with a value taken beforehand rather than with a fixed number.
    int Disables() { return sdk.entryCalls(BeyondSdk::ldbDisableLaserOutput); }

    SdkDouble sdk;
    std::unique_ptr<TempWorkDir> dir;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<ReceiverThread> receiver;
};

void TestBlackout::init()
{
    QVERIFY2(sdk.isLoaded(), "the SDK test double was not found");
    sdk.reset();
    // Entry calls are counted without recording too; only the test that looks at a single call by
    // its position turns recording on.
    sdk.setRecording(false);
    // Made before anything else in a test, since the settings file is named relative to the
    // working directory.
    dir = std::make_unique<TempWorkDir>();
}

// Tears down in order of use: the window goes first, while the receiver, the fakes and the
// directory it may still need exist. The MIDI inputs are closed before their platform is taken
// away, and the directory goes last.
void TestBlackout::cleanup()
{
    window.reset();
    receiver.reset();
    CloseMidiInputs();
    setMidiPlatform(nullptr);
    setXInputPlatform(nullptr);
    dir.reset();
}

// Works both for openers that return at once, such as a menu's, and for those that stay in a
// dialog's own event loop until it closes. In the second case only the timer can act, because the
// code after open() is not reached until the dialog is gone.
TestBlackout::Pressed TestBlackout::PressEscInto(const std::function<void()>& open,
                                                 const std::function<QWidget*()>& find)
{
    Pressed pressed;
    QTimer poll;
    poll.setInterval(10);
    connect(&poll, &QTimer::timeout, this, [&] {
        // At most one Esc is sent. Without this check a later tick could press into the next
        // window and hide that one press was not enough.
        QWidget* target = pressed.type.isEmpty() ? find() : nullptr;
        if (!target || !target->isVisible())
            return;
        // Everything is noted before the key goes out, since the key may close and destroy the
        // target.
        pressed.widget = target;
        pressed.type = QLatin1String(target->metaObject()->className());
        pressed.title = target->windowTitle();
        if (auto* box = qobject_cast<QMessageBox*>(target))
            pressed.text = box->text();
        // Where the keyboard is: the dialog's line edit, the list's view.
        QTest::keyClick(target->focusWidget() ? target->focusWidget() : target, Qt::Key_Escape);
    });
    // Must run before open(): a modal dialog would otherwise wait for an Esc that never comes.
    poll.start();
    open();
    // Returns at once if the press already happened inside open(). After ten seconds without a
    // window the result stays empty, and the caller's comparison of widget, type, title or text
    // fails.
    if (!QTest::qWaitFor([&] { return !pressed.type.isEmpty(); }, 10000))
        qWarning("nothing opened to press Esc into");
    return pressed;
}

void TestBlackout::StartLit()
{
    IdnReceiver::Options options;
    // Port 0 lets the system pick a free port; the one it picked is read back with Port() for the
    // address setting.
    options.port = 0;
    options.serviceName = "Test projector";
    receiver = std::make_unique<ReceiverThread>(options);
    QVERIFY2(receiver->Started(), qPrintable(receiver->Error()));
    {
        // The inner block matters: QSettings writes its changes to disk at the latest when it is
        // destroyed, which has to happen before the window is built.
        QSettings file(QStringLiteral(".pong"), SettingsFile::Format());
        file.setValue(QStringLiteral("LaserOutput"), QStringLiteral("IDN"));
        file.setValue(QStringLiteral("LaserOutputAddress"),
                      QStringLiteral("127.0.0.1:%1").arg(receiver->Port()));
    }
    window = std::make_unique<MainWindow>();
    window->show();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    Ui::MainWindow& ui = Access::ui(*window);
    // The stream must be up before the buttons are clicked, or the enable click would meet an
    // output that is not connected yet.
    QTRY_VERIFY_WITH_TIMEOUT(ui.statusLabel->text().endsWith(QStringLiteral("Streaming")), 5000);
    ui.showButton->click();
    ui.enableButton->click();
    // Proof that light really arrives. A later check for darkness would mean nothing if the
    // projector had never been lit.
    QTRY_VERIFY_WITH_TIMEOUT(receiver->Stats().litSamples > 3000, 5000);
}

void TestBlackout::StartEnabled()
{
    window = std::make_unique<MainWindow>();
    window->show();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    Ui::MainWindow& ui = Access::ui(*window);
    QTRY_VERIFY_WITH_TIMEOUT(ui.statusLabel->text().startsWith(QStringLiteral("BEYOND 1620")), 3000);
    ui.enableButton->click();
    QVERIFY(ui.enableButton->isChecked());
    // Sets the baseline for the later tests: a total that is still 1 at their end shows that
    // nothing switched output on again.
    QCOMPARE(sdk.entryCalls(BeyondSdk::ldbEnableLaserOutput), 1);
}

void TestBlackout::escInEveryMode_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("focus");
    // Three modes times four focus places give twelve rows, such as "MIDI, enableButton". The
    // button, the slider and the combo box each handle keys in their own way, so Esc has to get
    // past each of them.
    for (const char* mode : {"MIDI", "XBOX", "KEYBOARD"})
        for (const char* focus : {"enableButton", "speedSlider", "zoneComboBox", "window"})
            QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(mode, focus))) << mode << focus;
}

void TestBlackout::escInEveryMode()
{
    QFETCH(QString, mode);
    QFETCH(QString, focus);
    {
        QSettings file(QStringLiteral(".pong"), SettingsFile::Format());
        file.setValue(QStringLiteral("ControlModeLeft"), mode);
        file.setValue(QStringLiteral("ControlModeRight"), mode);
    }
    StartEnabled();
    Ui::MainWindow& ui = Access::ui(*window);
    // The row names are the widgets' object names, except "window", which stands for the main
    // window itself.
    QWidget* target = focus == QLatin1String("window") ? static_cast<QWidget*>(window.get())
                                                       : window->findChild<QWidget*>(focus);
    QVERIFY(target);
    target->setFocus();
    // Taken after the start, so that only the switch-offs caused by Esc are counted.
    const int disables = Disables();
    QTest::keyClick(target, Qt::Key_Escape);
    QVERIFY(!ui.enableButton->isChecked());
    QCOMPARE(ui.enableButton->text(), QStringLiteral("Enable Laser Output"));
    // Exactly one more: none would leave the laser on, and two would mean that the press was
    // handled twice.
    QCOMPARE(Disables(), disables + 1);
    // A second press finds output off and keeps it so.
    QTest::keyClick(target, Qt::Key_Escape);
    QVERIFY(!ui.enableButton->isChecked());
    // The one enable is StartEnabled's. If Esc toggled output, the second press would have made it
    // 2.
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
        // The Esc of the previous round switched output off, so the second and third rounds enable
        // it again; otherwise they could not show that Esc switches it off.
        if (!ui.enableButton->isChecked())
            ui.enableButton->click();
        learn->click();
        // Read after the click, so this is the text of a button that waits for a key. Unchanged
        // text after Esc means it still waits, and changed text after the next key means that key
        // was taken.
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
    // Side 0 is the left one, whose buttons were used above.
    const Controls::SideKeys keys = Access::keys(*window, 0);
    QCOMPARE(keys.up, int(Qt::Key_F));
    QCOMPARE(keys.down, int(Qt::Key_G));
    QCOMPARE(keys.start, int(Qt::Key_H));
    // The window is closed before the file is read, so that anything it writes on its way out is
    // checked as well.
    window.reset();
    QSettings file(QStringLiteral(".pong"), SettingsFile::Format());
    for (const char* key : {"KeyboardUpL", "KeyboardDownL", "KeyboardStartL"})
        QVERIFY2(file.value(QLatin1String(key)).toInt() != int(Qt::Key_Escape), key);
}

void TestBlackout::outputOffAtEveryStart()
{
    // Whatever an earlier run left, a new one starts with output off.
    StartEnabled();
    // Goes away with output still enabled, which is the state that the next window must not carry
    // on.
    window.reset();
    // Clears the first window's calls, so that call 0 below belongs to the second one.
    sdk.reset();
    sdk.setRecording(true);
    window = std::make_unique<MainWindow>();
    window->show();
    Ui::MainWindow& ui = Access::ui(*window);
    QTRY_VERIFY_WITH_TIMEOUT(ui.statusLabel->text().startsWith(QStringLiteral("BEYOND 1620")), 3000);
    QVERIFY(!ui.enableButton->isChecked());
    // The very first call of the new window has to be the switch-off, ahead of anything else it
    // asks of the SDK.
    QCOMPARE(sdk.call(0).entry, int(BeyondSdk::ldbDisableLaserOutput));
    QCOMPARE(sdk.entryCalls(BeyondSdk::ldbEnableLaserOutput), 0);
}

void TestBlackout::escClosesWhatIsOpen_data()
{
    QTest::addColumn<QString>("what");
    for (const char* what :
         {"Output menu", "menu bar menu", "context menu", "combo list", "Projector settings",
          "Add IDN address", "About", "no answer question", "settings not saved", "blackout learn waiting"})
        QTest::newRow(what) << what;
}

void TestBlackout::escClosesWhatIsOpen()
{
    QFETCH(QString, what);
    StartEnabled();
    Ui::MainWindow& ui = Access::ui(*window);
    const int disables = Disables();
    // Qt keeps popups (menus, a combo box's list) and modal dialogs apart, so each kind of window
    // needs its own lookup.
    const auto popup = [] { return QApplication::activePopupWidget(); };
    const auto modal = [] { return QApplication::activeModalWidget(); };
    const auto action = [this](const char* name) { return window->findChild<QAction*>(QLatin1String(name)); };
    Pressed pressed;

    if (what == QLatin1String("Output menu") || what == QLatin1String("menu bar menu")) {
        // The second menu is reached through an action it owns: the action's parent is the menu.
        QMenu* menu = what == QLatin1String("Output menu")
                          ? window->findChild<QMenu*>(QStringLiteral("outputMenu"))
                          : qobject_cast<QMenu*>(action("rescanDevicesAction")->parent());
        QVERIFY(menu);
        pressed = PressEscInto([&] { ui.menubar->setActiveAction(menu->menuAction()); }, popup);
        QCOMPARE(pressed.widget.data(), menu);
    } else if (what == QLatin1String("context menu")) {
        QWidget* learn = window->findChild<QPushButton*>(QStringLiteral("learnBlackout"));
        QVERIFY(learn);
        pressed = PressEscInto(
            [&] {
                // The event is sent directly, with the same spot in local and global coordinates.
                // sendEvent returns only after the handler is done, so the poll also covers a menu
                // that runs its own loop there.
                QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5),
                                        learn->mapToGlobal(QPoint(5, 5)));
                QApplication::sendEvent(learn, &event);
            },
            popup);
        QCOMPARE(pressed.type, QStringLiteral("QMenu"));
    } else if (what == QLatin1String("combo list")) {
        pressed = PressEscInto([&] { ui.zoneComboBox->showPopup(); }, popup);
        // The class Qt itself uses for the frame around a combo box's open list.
        QCOMPARE(pressed.type, QStringLiteral("QComboBoxPrivateContainer"));
        QCOMPARE(ui.zoneComboBox->currentIndex(), 1);
    } else if (what == QLatin1String("Projector settings")) {
        pressed = PressEscInto([&] { action("projectorSettingsAction")->trigger(); }, modal);
        QCOMPARE(pressed.title, QStringLiteral("Projector settings"));
    } else if (what == QLatin1String("Add IDN address")) {
        pressed = PressEscInto([&] { action("addIdnAddressAction")->trigger(); }, modal);
        QCOMPARE(pressed.type, QStringLiteral("QInputDialog"));
    } else if (what == QLatin1String("About")) {
        pressed = PressEscInto([&] { action("aboutAction")->trigger(); }, modal);
        QCOMPARE(pressed.title, QStringLiteral("About Rallyxon"));
    } else if (what == QLatin1String("no answer question")) {
        // An address where nothing answers, typed into the window's own dialog.
        pressed = PressEscInto([&] { action("addIdnAddressAction")->trigger(); },
                               [&]() -> QWidget* {
                                   // This lookup also does the typing. While the input dialog is
                                   // up it fills in the address, accepts and returns null, so no
                                   // Esc is spent there; a later tick finds the message box and
                                   // presses into that.
                                   if (auto* input = qobject_cast<QInputDialog*>(modal())) {
                                       input->setTextValue(QStringLiteral("127.0.0.1:9"));
                                       input->accept();
                                       return nullptr;
                                   }
                                   return qobject_cast<QMessageBox*>(modal());
                               });
        QCOMPARE(pressed.type, QStringLiteral("QMessageBox"));
        QVERIFY2(pressed.text.startsWith(QStringLiteral("No IDN projector answers")),
                 qPrintable(pressed.text));
    } else if (what == QLatin1String("settings not saved")) {
        // A directory with the name of the settings' lock file stands in the way, so the file
        // cannot be locked and the save fails.
        QVERIFY(QDir().mkdir(QStringLiteral(".pong.lock")));
        // Gives the window a changed setting to save when it closes.
        ui.sensLSlider->setValue(600);
        pressed = PressEscInto([&] { window->close(); }, modal);
        QVERIFY2(pressed.text.startsWith(QStringLiteral("Settings could not be written")),
                 qPrintable(pressed.text));
        // Esc is the box's Close: the window went without them.
        QVERIFY(!window->isVisible());
    } else if (what == QLatin1String("blackout learn waiting")) {
        // No window opens in this row, so Esc is pressed straight into the button and "pressed"
        // stays empty; the shared checks below accept a null widget.
        auto* learn = window->findChild<QPushButton*>(QStringLiteral("learnBlackout"));
        learn->click();
        QCOMPARE(learn->text(), QStringLiteral("Learning blackout..."));
        QTest::keyClick(learn, Qt::Key_Escape);
        QCOMPARE(learn->text(), QStringLiteral("Learning blackout..."));
        QCOMPARE(window->statusBar()->currentMessage(),
                 QStringLiteral("Esc is the blackout key and cannot be learned"));
    }

    // One press: off once, and what was open is closed.
    QVERIFY(!ui.enableButton->isChecked());
    QCOMPARE(ui.enableButton->text(), QStringLiteral("Enable Laser Output"));
    // Holds for each row: one press both closes what is open and switches off once, so the popup
    // or dialog and the main window must not each act on it.
    QCOMPARE(Disables(), disables + 1);
    // Retried because a window may finish closing only after the event loop has turned; a
    // destroyed one counts as closed.
    QTRY_VERIFY(!pressed.widget || !pressed.widget->isVisible());
    QVERIFY(!QApplication::activePopupWidget());
    QVERIFY(!QApplication::activeModalWidget());
    // Nothing was chosen on the way out.
    QCOMPARE(Access::outputKind(*window), OutputKind::Beyond);
    QCOMPARE(sdk.entryCalls(BeyondSdk::ldbEnableLaserOutput), 1);
}

void TestBlackout::escInTheOpenMenuDarkensTheProjector()
{
    StartLit();
    auto* menu = window->findChild<QMenu*>(QStringLiteral("outputMenu"));
    Ui::MainWindow& ui = Access::ui(*window);
    // Opened here without PressEscInto, because the moment of the press has to be timed.
    ui.menubar->setActiveAction(menu->menuAction());
    QTRY_COMPARE(QApplication::activePopupWidget(), menu);
    QVERIFY(receiver->Stats().anyLit);
    // The same clock the receiver's time stamps are compared with, which makes the difference
    // below a true delay.
    const int64_t pressUs = IdnReceiver::NowUs();
    QTest::keyClick(menu, Qt::Key_Escape);
    QVERIFY(!menu->isVisible());
    QVERIFY(!ui.enableButton->isChecked());
    // Longer than the 100 ms limit on purpose: a sample still lit after 120 ms has time to arrive
    // and fail the test.
    QTest::qWait(150);
    // Negative when the last lit sample came in before the press, which passes too.
    const int64_t lastLitAfterUs = receiver->Stats().lastLitUs - pressUs;
    qInfo("last lit sample arrived %lld us after Esc", static_cast<long long>(lastLitAfterUs));
    QVERIFY2(lastLitAfterUs < 100'000, qPrintable(QString::number(lastLitAfterUs)));
    // After the counters are cleared, more than 10000 new samples must come in with none lit: the
    // stream goes on, dark, rather than merely stopping.
    receiver->ResetStats();
    QTRY_VERIFY(receiver->Stats().samples > 10000);
    QCOMPARE(receiver->Stats().litSamples, uint64_t(0));
}

void TestBlackout::learnedControlDarkensWhileTheWindowIsBusy_data()
{
    // "dac" chooses the output and with it the evidence, lit samples or SDK calls; "pad" chooses
    // the control that is hit, a controller button or a MIDI pad.
    QTest::addColumn<bool>("dac");
    QTest::addColumn<bool>("pad");
    QTest::newRow("MIDI, IDN projector") << true << false;
    QTest::newRow("MIDI, laser-show application") << false << false;
    QTest::newRow("controller, IDN projector") << true << true;
    QTest::newRow("controller, laser-show application") << false << true;
}

void TestBlackout::learnedControlDarkensWhileTheWindowIsBusy()
{
    QFETCH(bool, dac);
    QFETCH(bool, pad);
    // Both fakes are installed before the window is built, so that it finds them from its first
    // look at the devices.
    auto midi = std::make_shared<FakeMidiPlatform>(std::vector<std::string>{"Pads"});
    setMidiPlatform(midi);
    auto xinput = std::make_shared<FakeXInputPlatform>();
    xinput->plug(0);
    setXInputPlatform(xinput);
    {
        QSettings file(QStringLiteral(".pong"), SettingsFile::Format());
        // The pad is nobody's: both sides play by keyboard.
        file.setValue(QStringLiteral("ControlModeLeft"),
                      pad ? QStringLiteral("KEYBOARD") : QStringLiteral("MIDI"));
        file.setValue(QStringLiteral("ControlModeRight"), QStringLiteral("KEYBOARD"));
        // For the MIDI rows these are the first two bytes of the message sent below, 0x99 and 42;
        // the third byte, how hard the pad was hit, is not part of what is stored.
        file.setValue(QStringLiteral("Blackout_0"), pad ? 0 : 0x99);
        file.setValue(QStringLiteral("Blackout_1"), pad ? 0 : 42);
        file.setValue(QStringLiteral("XBlackout"), pad ? 1 : -1);
    }
    if (dac)
        StartLit();
    else
        StartEnabled();
    Ui::MainWindow& ui = Access::ui(*window);
    if (pad) {
        // A hundred reads show that the controller is being polled; a button pressed earlier could
        // go unseen.
        QTRY_VERIFY(xinput->reads(0) > 100);
    } else {
        // Entry 1 of the list brings up the fake's device 0, and the hit has to wait until that
        // input runs.
        ui.midiLComboBox->setCurrentIndex(1);
        QTRY_VERIFY(midi->isInputRunning(0));
    }
    const int disables = Disables();

    // The window is held for a second, as a flood of network answers would;
    // meanwhile the control is hit, read in the driver's or the poller's thread.
    std::atomic<int64_t> hitUs{0};
    // Stays 0 when the switch-off is not seen in time, which is checked before the delay is worked
    // out.
    std::atomic<int64_t> sdkOffUs{0};
    std::thread hit([&] {
        // Gives the window's thread time to enter its one-second hold, so that the hit falls
        // inside it.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // Stamped before the hit, so the measured delay can come out slightly too long but not too
        // short.
        hitUs = IdnReceiver::NowUs();
        if (pad) {
            XINPUT_GAMEPAD pressed{};
            pressed.wButtons = XInputCode::B;
            xinput->setGamepad(0, pressed);
        } else {
            // Packed with the status in the lowest byte: 0x99, then note 42 (0x2A), then velocity
            // 100 (0x64), together 0x642A99.
            midi->sendShort(0, 0x99 | 42 << 8 | 100 << 16);
        }
        // The laser-show application's switch, seen from here.
        while (!dac && IdnReceiver::NowUs() - hitUs < 500'000) {
            // Looked for about once a millisecond for at most 500 ms. With the 200 ms before the
            // hit that ends near 700 ms, while the window is still held.
            if (sdk.entryCalls(BeyondSdk::ldbDisableLaserOutput) > disables) {
                sdkOffUs = IdnReceiver::NowUs();
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // Queued so that the sleep runs inside the processEvents call below, in the window's own
    // thread; meanwhile that thread can handle neither keys nor messages.
    QMetaObject::invokeMethod(
        window.get(), [] { QThread::msleep(1000); }, Qt::QueuedConnection);
    QCoreApplication::processEvents();
    // Joined before the results are read, so both time stamps are final.
    hit.join();
    // Not a word to the window yet: it is only now free again.
    QVERIFY(ui.enableButton->isChecked());
    if (dac) {
        // The hold went on for about 800 ms after the hit, ample time for late light to arrive and
        // be counted.
        const int64_t lastLitAfterUs = receiver->Stats().lastLitUs - hitUs;
        qInfo("last lit sample arrived %lld us after the blackout press",
              static_cast<long long>(lastLitAfterUs));
        QVERIFY2(lastLitAfterUs < 100'000, qPrintable(QString::number(lastLitAfterUs)));
        QVERIFY(receiver->Stats().samples > 0);
    } else {
        QVERIFY(sdkOffUs > 0);
        qInfo("the SDK's switch went off %lld us after the blackout press",
              static_cast<long long>(sdkOffUs - hitUs));
        QVERIFY2(sdkOffUs - hitUs < 100'000, qPrintable(QString::number(sdkOffUs - hitUs)));
    }
    // Then the window follows.
    QTRY_VERIFY(!ui.enableButton->isChecked());
    QCOMPARE(ui.enableButton->text(), QStringLiteral("Enable Laser Output"));
    if (dac) {
        receiver->ResetStats();
        QTRY_VERIFY(receiver->Stats().samples > 10000);
        QCOMPARE(receiver->Stats().litSamples, uint64_t(0));
    }
}

void TestBlackout::escapeWatchStartsAndEnds()
{
    // Its thread starts and ends with it, quickly, again and again, and no
    // key that nobody pressed is reported.
    std::atomic<int> presses{0};
    QElapsedTimer clock;
    clock.start();
    for (int round = 0; round < 20; ++round) {
        // Built and destroyed in each round. The counter is atomic because the callback may run in
        // the watch's thread.
        EscapeWatch watch([&presses] { ++presses; });
#ifdef Q_OS_WIN
        // On Windows the answer is left open and only the call is exercised; elsewhere the watch
        // must report that it is not watching.
        Q_UNUSED(watch.Watching());
#else
        QVERIFY(!watch.Watching());
#endif
    }
    // Leaves 250 ms per round on average, so a thread that is slow to end shows up here.
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(presses.load(), 0);
}

void TestBlackout::aClickQueuedBeforeThePressLightsNothing()
{
    auto midi = std::make_shared<FakeMidiPlatform>(std::vector<std::string>{"Pads"});
    setMidiPlatform(midi);
    {
        QSettings file(QStringLiteral(".pong"), SettingsFile::Format());
        file.setValue(QStringLiteral("ControlModeLeft"), QStringLiteral("MIDI"));
        file.setValue(QStringLiteral("Blackout_0"), 0x99);
        file.setValue(QStringLiteral("Blackout_1"), 42);
    }
    StartEnabled();
    Ui::MainWindow& ui = Access::ui(*window);
    ui.midiLComboBox->setCurrentIndex(1);
    QTRY_VERIFY(midi->isInputRunning(0));
    // Output is switched off by hand first, so the click on Enable further down is a request to
    // switch on, the one that must not win over the blackout.
    ui.enableButton->click();
    QVERIFY(!ui.enableButton->isChecked());
    // Taken after that click, so its own switch-off is not mistaken for the blackout's.
    const int disables = Disables();

    // The press, in the driver's thread, while the window has not turned yet;
    // then the window takes a click on Enable that was queued before it.
    std::thread([&] { midi->sendShort(0, 0x99 | 42 << 8 | 100 << 16); }).join();
    // Waited for without turning the window's event loop: the game thread switches it.
    for (int i = 0; i < 500 && Disables() == disables; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The blackout has reached the SDK although the window has not yet processed any event about
    // it.
    QVERIFY(Disables() > disables);
    // click() acts at once, without the event loop, so the window gets it before any news of the
    // blackout, just as with a click already in its queue.
    ui.enableButton->click();
    QVERIFY(!ui.enableButton->isChecked());
    QCOMPARE(sdk.entryCalls(BeyondSdk::ldbEnableLaserOutput), 1);
    // Now the loop turns and delivers what was pending; a refused click must not take effect late
    // either.
    QTest::qWait(100);
    QVERIFY(!ui.enableButton->isChecked());
    QCOMPARE(sdk.entryCalls(BeyondSdk::ldbEnableLaserOutput), 1);

    // The operator's next click is taken.
    ui.enableButton->click();
    QVERIFY(ui.enableButton->isChecked());
    // Two enables in all: StartEnabled's and this one. The click in between never reached the SDK.
    QCOMPARE(sdk.entryCalls(BeyondSdk::ldbEnableLaserOutput), 2);
}

// Supplies main() with a QApplication, which the widgets need, and runs the slots above. The moc
// output is included after it because the Q_OBJECT class is defined in a source file and not in a
// header.
QTEST_MAIN(TestBlackout)
#include "tst_blackout.moc"
