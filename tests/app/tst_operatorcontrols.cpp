// The operator's column and the status line, through the real window, its
// game thread and the SDK test double.
#include "mainwindow.h"
#include "mainwindowtestaccess.h"
#include "pong.h"
#include "pongtestaccess.h"
#include "sdkdouble.h"
#include "settingsfile.h"
#include "tempworkdir.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QStatusBar>
#include <QtTest>

#include <memory>

namespace {

// The tests compare the whole stylesheet string with QCOMPARE, so a change of one blank or colour
// in the window's own style must be repeated here and in kIdleStyle.
const QString kActiveStyle =
    QStringLiteral("QPushButton {background-color:#FA8;} QPushButton:hover {background-color:#FC8;} "
                   "QPushButton:pressed {border:1px ridge #F00; background-color:#F97;}");
const QString kIdleStyle =
    QStringLiteral("QPushButton {background-color:#79F;} QPushButton:hover {background-color:#7BF;} "
                   "QPushButton:pressed {border:1px ridge #03F; background-color:#67F;}");
// Expected both when BEYOND is not running and when its build is below 1614. The capital S in
// "Started" sets it apart from the "BEYOND Not started" that Start() waits to see replaced.
const QString kNotStartedText =
    QStringLiteral("BEYOND Not Started - Please Start BEYOND build 1614 or above");
const QString kRedStyle = QStringLiteral("color:#D30;font-weight:bold;");
const QString kBlueStyle = QStringLiteral("color:#26F;font-weight:bold;");

// Searches the window's children at any depth by object name and type. A missing name, or a name
// on a widget of another type, ends the test program through qFatal, so callers use the result
// without a null check.
template <typename T> T* widget(QWidget& w, const char* name)
{
    T* child = w.findChild<T*>(QString::fromLatin1(name));
    if (!child)
        qFatal("no widget %s", name);
    return child;
}

QStringList items(QComboBox* box)
{
    QStringList out;
    for (int i = 0; i < box->count(); ++i)
        out << box->itemText(i);
    return out;
}

// Records, in order, the toggles going off and the buttons being disabled.
class ButtonRecorder : public QObject
{
public:
    // Both kinds of event go into one list, so their order relative to each other can be compared
    // too.
    QStringList events;

    void watch(QPushButton* button)
    {
        button->installEventFilter(this);
        // Passing this as the context ends the connection when the recorder is destroyed, so the
        // lambda cannot append to a dead list while the button lives on.
        connect(button, &QPushButton::toggled, this, [this, button](bool on) {
            if (!on)
                events << button->objectName() + QStringLiteral(" off");
        });
    }

protected:
    bool eventFilter(QObject* obj, QEvent* event) override
    {
        auto* button = qobject_cast<QPushButton*>(obj);
        // Qt sends EnabledChange after the state has changed, so isEnabled() already gives the new
        // value here. Enabling a button is not recorded.
        if (event->type() == QEvent::EnabledChange && button && !button->isEnabled())
            events << obj->objectName() + QStringLiteral(" disabled");
        // Returning false lets the button handle the event as usual; true would swallow it.
        return false;
    }
};

} // namespace

// QtTest runs init() and cleanup() around each test function and each data row, so a case gets its
// own directory and window. The SDK double lasts for the whole run and is reset instead.
class TestOperatorControls : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void statusLine_data();
    void statusLine();
    void firstCallDisablesOutput();
    void zoneChoice();
    void outputButton();
    void beyondQuitsAndReturns();
    void speedStoredAtOnce();
    void resetTwice();

private:
    // Builds the window and waits for the game's first status.
    void Start();
    QLabel* Status() { return widget<QLabel>(*window, "statusLabel"); }
    QPushButton* Button(const char* name) { return widget<QPushButton>(*window, name); }
    QComboBox* Zones() { return widget<QComboBox>(*window, "zoneComboBox"); }
    // The game thread keeps sending while a test runs, so tests compare this with an earlier
    // reading and not with a fixed number.
    int Sends() { return sdk.entryCalls(BeyondSdk::ldbSendFrame); }
    SdkDoubleCall LastCall(BeyondSdk::EntryPoint entry);

    SdkDouble sdk;
    std::unique_ptr<TempWorkDir> dir;
    std::unique_ptr<MainWindow> window;
};

void TestOperatorControls::init()
{
    QVERIFY2(sdk.isLoaded(), "the SDK test double was not found");
    sdk.reset();
    dir = std::make_unique<TempWorkDir>();
}

void TestOperatorControls::cleanup()
{
    // The window goes before the directory, so it is no longer running when the directory is given
    // up.
    window.reset();
    dir.reset();
}

void TestOperatorControls::Start()
{
    window = std::make_unique<MainWindow>();
    window->show();
    // The macro runs the event loop while it waits, which lets the window take in the status found
    // by the game thread.
    QTRY_VERIFY_WITH_TIMEOUT(Status()->text() != QStringLiteral("BEYOND Not started"), 3000);
}

SdkDoubleCall TestOperatorControls::LastCall(BeyondSdk::EntryPoint entry)
{
    // Searching from the end finds the newest matching call. The count is read once, so calls
    // recorded during the search are not looked at.
    for (int i = sdk.callCount() - 1; i >= 0; --i) {
        const SdkDoubleCall c = sdk.call(i);
        if (c.entry == entry)
            return c;
    }
    // Stands for "no such call". Nearly everything in it is zero, so a test that expects zone 0
    // first waits for Sends() to grow and so knows that a real frame is there.
    return SdkDoubleCall{-1, 0, 0, 0, 0, 0, {}, 0, 0, 0, 0, 0, 0, 0};
}

void TestOperatorControls::statusLine_data()
{
    QTest::addColumn<int>("ready");
    QTest::addColumn<int>("build");
    QTest::addColumn<int>("zones");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("style");
    QTest::addColumn<QStringList>("zoneList");

    const QString none = QStringLiteral("Select laser zone");
    const QStringList three = {none, QStringLiteral("BEYOND Zone 1"), QStringLiteral("BEYOND Zone 2"),
                               QStringLiteral("BEYOND Zone 3")};
    // 1614 is the lowest build accepted and the 1613 row lies just below it. With 1613 the zones
    // are still listed, but the buttons stay disabled.
    QTest::newRow("1614, three zones")
        << 1 << 1614 << 3 << QStringLiteral("BEYOND 1614 Started") << kBlueStyle << three;
    QTest::newRow("1700, no zone") << 1 << 1700 << 0 << QStringLiteral("BEYOND 1700 Started") << kBlueStyle
                                   << QStringList{none};
    QTest::newRow("1613") << 1 << 1613 << 3 << kNotStartedText << kRedStyle << three;
    // Build 1620 would be accepted, so here it is the ready flag that decides. A zone count of -1
    // leaves just the "Select laser zone" entry.
    QTest::newRow("not running") << 0 << 1620 << -1 << kNotStartedText << kRedStyle << QStringList{none};
}

void TestOperatorControls::statusLine()
{
    QFETCH(int, ready);
    QFETCH(int, build);
    QFETCH(int, zones);
    QFETCH(QString, text);
    QFETCH(QString, style);
    QFETCH(QStringList, zoneList);

    // Set before Start(), so the first status the window shows already comes from these values.
    sdk.setReady(ready);
    sdk.setBuild(build);
    sdk.setZoneCount(zones);
    Start();
    QCOMPARE(Status()->text(), text);
    QCOMPARE(Status()->styleSheet(), style);
    QCOMPARE(Status()->parentWidget(), window->statusBar());
    QCOMPARE(items(Zones()), zoneList);
    // Entry 0 is "Select laser zone". With three zones the list has four entries and the first
    // real zone, index 1, is preselected; with none it stays at 0.
    QCOMPARE(Zones()->currentIndex(), zoneList.size() > 1 ? 1 : 0);

    const bool connected = style == kBlueStyle;
    for (const char* name : {"showButton", "enableButton", "resetButton"})
        QCOMPARE(Button(name)->isEnabled(), connected);
    if (connected && zones > 0) {
        // The first zone is BEYOND's zone 0.
        const int sends = Sends();
        QTRY_VERIFY(Sends() > sends);
        QCOMPARE(LastCall(BeyondSdk::ldbSendFrame).zone, 0);
    }
}

void TestOperatorControls::firstCallDisablesOutput()
{
    Start();
    // The window's first load switches output off before the game connects.
    QVERIFY(sdk.callCount() > 1);
    // Calls 0 and 1 count from the reset in init(), so the order is checked from the window's
    // construction on.
    QCOMPARE(sdk.call(0).entry, int(BeyondSdk::ldbDisableLaserOutput));
    QCOMPARE(sdk.call(1).entry, int(BeyondSdk::ldbBeyondExeReady));
    QCOMPARE(Button("showButton")->text(), QStringLiteral("Show pong"));
    QCOMPARE(Button("showButton")->styleSheet(), kIdleStyle);
    QCOMPARE(Button("enableButton")->text(), QStringLiteral("Enable Laser Output"));
    QCOMPARE(Button("enableButton")->styleSheet(), kIdleStyle);
}

void TestOperatorControls::zoneChoice()
{
    sdk.setZoneCount(3);
    Start();
    QCOMPARE(Zones()->currentIndex(), 1);

    // No zone: the frames stop.
    Zones()->setCurrentIndex(0);
    // Gives a frame already under way time to go out before the count is taken; otherwise it would
    // look like a frame sent after the stop.
    QTest::qWait(30);
    const int stopped = Sends();
    QTest::qWait(100);
    QCOMPARE(Sends(), stopped);

    // Zone 3 in the list is BEYOND's zone 2.
    Zones()->setCurrentIndex(3);
    QTRY_VERIFY(Sends() > stopped + 5);
    QCOMPARE(LastCall(BeyondSdk::ldbSendFrame).zone, 2);
}

void TestOperatorControls::outputButton()
{
    Start();
    QPushButton* enable = Button("enableButton");
    // Counted from here because start-up makes output calls of its own. click() runs the connected
    // slots before it returns, so the new count can be checked without waiting.
    const int on = sdk.entryCalls(BeyondSdk::ldbEnableLaserOutput);
    enable->click();
    QVERIFY(enable->isChecked());
    QCOMPARE(enable->text(), QStringLiteral("Disable Laser Output"));
    QCOMPARE(enable->styleSheet(), kActiveStyle);
    QCOMPARE(sdk.entryCalls(BeyondSdk::ldbEnableLaserOutput), on + 1);

    const int off = sdk.entryCalls(BeyondSdk::ldbDisableLaserOutput);
    enable->click();
    QCOMPARE(enable->text(), QStringLiteral("Enable Laser Output"));
    QCOMPARE(enable->styleSheet(), kIdleStyle);
    QCOMPARE(sdk.entryCalls(BeyondSdk::ldbDisableLaserOutput), off + 1);
}

void TestOperatorControls::beyondQuitsAndReturns()
{
    sdk.setZoneCount(3);
    Start();
    QPushButton* show = Button("showButton");
    QPushButton* enable = Button("enableButton");
    QPushButton* reset = Button("resetButton");
    show->click();
    enable->click();
    QVERIFY(MainWindowTestAccess::pong(*window).showGame);
    QCOMPARE(show->text(), QStringLiteral("Hide pong"));
    QCOMPARE(show->styleSheet(), kActiveStyle);
    Zones()->setCurrentIndex(3);

    // Attached after the clicks above, so the list starts with both toggles on and holds only what
    // the loss of BEYOND causes.
    ButtonRecorder recorder;
    for (QPushButton* b : {show, enable, reset})
        recorder.watch(b);
    sdk.setReady(0);
    QTRY_COMPARE_WITH_TIMEOUT(Status()->text(), kNotStartedText, 2500);
    QCOMPARE(Status()->styleSheet(), kRedStyle);
    // Both toggles must go off before the first button is disabled. The reset button is not
    // checked at this point, so it adds no "off" entry.
    QCOMPARE(recorder.events, (QStringList{"showButton off", "enableButton off", "showButton disabled",
                                           "enableButton disabled", "resetButton disabled"}));
    QVERIFY(!MainWindowTestAccess::pong(*window).showGame);
    QCOMPARE(show->text(), QStringLiteral("Show pong"));
    QCOMPARE(show->styleSheet(), kIdleStyle);
    QCOMPARE(enable->text(), QStringLiteral("Enable Laser Output"));
    QCOMPARE(enable->styleSheet(), kIdleStyle);
    QCOMPARE(LastCall(BeyondSdk::ldbDisableLaserOutput).entry, int(BeyondSdk::ldbDisableLaserOutput));
    // The list was rebuilt: the operator's choice gave way to the first zone.
    QCOMPARE(Zones()->currentIndex(), 1);

    sdk.setReady(1);
    // A build not used before in this test shows that the number is read again on reconnecting.
    sdk.setBuild(1650);
    QTRY_COMPARE_WITH_TIMEOUT(Status()->text(), QStringLiteral("BEYOND 1650 Started"), 2500);
    for (QPushButton* b : {show, enable, reset})
        QVERIFY(b->isEnabled());
    // BEYOND's return does not bring back the earlier choices: the operator has to show the game
    // and enable output again.
    QVERIFY(!show->isChecked());
    QVERIFY(!enable->isChecked());
    QCOMPARE(Zones()->count(), 4);
    QCOMPARE(Zones()->currentIndex(), 1);
    const int sends = Sends();
    QTRY_VERIFY(Sends() > sends);
    QCOMPARE(LastCall(BeyondSdk::ldbSendFrame).zone, 0);
}

void TestOperatorControls::speedStoredAtOnce()
{
    Start();
    widget<QSlider>(*window, "speedSlider")->setValue(25);
    QCOMPARE(MainWindowTestAccess::pong(*window).ballSpeed.load(), 25);
    // On disk within the short delay that gathers changes into one write.
    const auto stored = [] {
        // A file that does not exist yet gives an empty string, so the wait below goes on polling
        // instead of failing.
        QFile file(QStringLiteral(".pong"));
        return file.open(QIODevice::ReadOnly) ? SettingsFile::Parse(file.readAll()).values.value("BallSpeed")
                                              : QString();
    };
    QTRY_COMPARE_WITH_TIMEOUT(stored(), QStringLiteral("25"), 10000);
}

void TestOperatorControls::resetTwice()
{
    Start();
    Pong& game = MainWindowTestAccess::pong(*window);
    QPushButton* reset = Button("resetButton");
    // The second round shows that the button works again after a first click. The left score
    // starts at 3, then at 4, so there is something to clear both times.
    for (int round = 0; round < 2; ++round) {
        PongState s = PongTestAccess::Get(game);
        s.leftScore = 3 + round;
        s.rightScore = 7;
        s.showScore = false;
        s.ballState = 2;
        PongTestAccess::Set(game, s);
        reset->click();
        const PongState after = PongTestAccess::Get(game);
        QCOMPARE(after.leftScore, 0);
        QCOMPARE(after.rightScore, 0);
        QVERIFY(after.showScore);
        QCOMPARE(after.ballState, 0);
    }
    // Reset acts as a plain push button and must not stay down like the two toggles.
    QVERIFY(!reset->isChecked());
}

QTEST_MAIN(TestOperatorControls)
#include "tst_operatorcontrols.moc"
