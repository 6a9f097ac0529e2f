// What the operator window shows and offers beyond its form: the status
// bar's game, laser and keyboard-focus indicators, the Help menu and the
// sliders' value tips, through the real window and its game thread.
#include "mainwindow.h"
#include "mainwindowtestaccess.h"
#include "pong.h"
#include "pongtestaccess.h"
#include "sdkdouble.h"
#include "settingsfile.h"
#include "tempworkdir.h"

#include <QtTest>
#include <QtWidgets>

#include <memory>

namespace {

template <typename T> T* widget(QWidget& w, const char* name)
{
    T* child = w.findChild<T*>(QString::fromLatin1(name));
    if (!child)
        qFatal("no object %s", name);
    return child;
}

// Both sides on the keyboard: S and L start, Up moves the right paddle.
void WriteKeyboardSettings()
{
    QSettings file(QStringLiteral(".pong"), SettingsFile::Format());
    file.setValue(QStringLiteral("ControlModeLeft"), QStringLiteral("KEYBOARD"));
    file.setValue(QStringLiteral("ControlModeRight"), QStringLiteral("KEYBOARD"));
    file.setValue(QStringLiteral("KeyboardStartL"), int(Qt::Key_S));
    file.setValue(QStringLiteral("KeyboardStartR"), int(Qt::Key_L));
    file.setValue(QStringLiteral("KeyboardUpR"), int(Qt::Key_Up));
    file.setValue(QStringLiteral("BallSpeed"), 30);
}

} // namespace

class OperatorAidsTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void gameStateThroughAGame();
    void gameStateAtTheWinningPoint_data();
    void gameStateAtTheWinningPoint();
    void laserOutputIndicator();
    void keyboardFocusWarning();
    void aboutNamesVersionAddressAndSettings();
    void slidersShowTheirValueWhileDragged_data();
    void slidersShowTheirValueWhileDragged();

private:
    void Start();
    QLabel* Label(const char* name) { return widget<QLabel>(*window, name); }
    QPushButton* Button(const char* name) { return widget<QPushButton>(*window, name); }
    // A key press reaches the window's key filter through one of its widgets.
    void Press(Qt::Key key) { QTest::keyPress(Button("resetButton"), key); }
    void Click(Qt::Key key)
    {
        QTest::keyClick(Button("resetButton"), key);
        // Apart by more than the Start keys' repeat guard.
        QTest::qWait(150);
    }

    SdkDouble sdk;
    std::unique_ptr<TempWorkDir> dir;
    std::unique_ptr<MainWindow> window;
};

void OperatorAidsTest::init()
{
    QVERIFY2(sdk.isLoaded(), "the SDK test double was not found");
    sdk.reset();
    dir = std::make_unique<TempWorkDir>();
}

void OperatorAidsTest::cleanup()
{
    window.reset();
    dir.reset();
}

void OperatorAidsTest::Start()
{
    window = std::make_unique<MainWindow>();
    window->show();
    QTRY_VERIFY_WITH_TIMEOUT(Label("statusLabel")->text().endsWith(QLatin1String("Started")), 3000);
}

void OperatorAidsTest::gameStateThroughAGame()
{
    WriteKeyboardSettings();
    Start();
    QLabel* state = Label("gameStateLabel");
    QCOMPARE(state->parentWidget(), window->statusBar());
    QCOMPARE(state->text(), QStringLiteral("Hidden"));

    Button("showButton")->click();
    QTRY_COMPARE(state->text(), QStringLiteral("Score board 0 : 0"));
    Click(Qt::Key_S);
    QTRY_COMPARE(state->text(), QStringLiteral("Left serves"));
    // The right paddle leaves the ball's line, so the left player scores.
    Press(Qt::Key_Up);
    Click(Qt::Key_S);
    QTRY_COMPARE(state->text(), QStringLiteral("Rally 0 : 0"));
    QTRY_COMPARE_WITH_TIMEOUT(state->text(), QStringLiteral("Score board 1 : 0"), 15000);
    Click(Qt::Key_L);
    QTRY_COMPARE(state->text(), QStringLiteral("Right serves"));

    // Hiding freezes the game; the label says so rather than the last state.
    Button("showButton")->click();
    QTRY_COMPARE(state->text(), QStringLiteral("Hidden"));
}

void OperatorAidsTest::gameStateAtTheWinningPoint_data()
{
    QTest::addColumn<bool>("leftScores");
    QTest::addColumn<QString>("text");
    QTest::newRow("left wins") << true << QStringLiteral("Left wins 10 : 7");
    QTest::newRow("right wins") << false << QStringLiteral("Right wins 10 : 7");
}

void OperatorAidsTest::gameStateAtTheWinningPoint()
{
    QFETCH(bool, leftScores);
    QFETCH(QString, text);
    WriteKeyboardSettings();
    Start();
    Button("showButton")->click();
    QLabel* state = Label("gameStateLabel");
    QTRY_COMPARE(state->text(), QStringLiteral("Score board 0 : 0"));

    // 9 : 7 and the ball about to pass the paddle of the side that loses.
    Pong& game = MainWindowTestAccess::pong(*window);
    PongState s = PongTestAccess::Get(game);
    s.showScore = false;
    s.ballState = 2;
    s.leftScore = leftScores ? 9 : 7;
    s.rightScore = leftScores ? 7 : 9;
    s.ballX = leftScores ? 31000 : -31000;
    s.ballY = 0;
    s.ballVX = leftScores ? 150.0f : -150.0f;
    s.ballVY = 0.0f;
    (leftScores ? s.rightPaddleY : s.leftPaddleY) = 27000;
    PongTestAccess::Set(game, s);
    QTRY_COMPARE(state->text(), text);

    // A start press clears the winner screen to the 0 : 0 board.
    Click(leftScores ? Qt::Key_S : Qt::Key_L);
    QTRY_COMPARE(state->text(), QStringLiteral("Score board 0 : 0"));
}

void OperatorAidsTest::laserOutputIndicator()
{
    Start();
    QLabel* laser = Label("laserOutputLabel");
    QPushButton* enable = Button("enableButton");
    QVERIFY(!laser->isVisible());

    enable->click();
    QVERIFY(laser->isVisible());
    QCOMPARE(laser->text(), QStringLiteral("LASER OUTPUT ON"));
    enable->click();
    QVERIFY(!laser->isVisible());

    // BEYOND going away switches output off, and the sign with it.
    enable->click();
    QVERIFY(laser->isVisible());
    sdk.setReady(0);
    QTRY_VERIFY_WITH_TIMEOUT(!enable->isChecked(), 2500);
    QVERIFY(!laser->isVisible());
}

void OperatorAidsTest::keyboardFocusWarning()
{
    WriteKeyboardSettings();
    Start();
    QLabel* warning = Label("keyboardFocusLabel");
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    QTRY_VERIFY(!warning->isVisible());

    // Another window takes the keys, as BEYOND or the preview would.
    QWidget other;
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    QTRY_VERIFY(warning->isVisible());
    QCOMPARE(warning->text(), QStringLiteral("Keyboard players: click this window"));

    // No side on the keyboard: no player is left without keys.
    widget<QRadioButton>(*window, "leftXboxRadio")->setChecked(true);
    QVERIFY(warning->isVisible());
    widget<QRadioButton>(*window, "rightXboxRadio")->setChecked(true);
    QVERIFY(!warning->isVisible());
    widget<QRadioButton>(*window, "rightKeyboardRadio")->setChecked(true);
    QVERIFY(warning->isVisible());

    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    QTRY_VERIFY(!warning->isVisible());
}

void OperatorAidsTest::aboutNamesVersionAddressAndSettings()
{
    Start();
    QString title;
    QString text;
    QTimer::singleShot(0, this, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QVERIFY(box);
        title = box->windowTitle();
        text = box->text() + QLatin1Char('\n') + box->informativeText();
        box->accept();
    });
    widget<QAction>(*window, "aboutAction")->trigger();
    QCOMPARE(title, QStringLiteral("About Rallyxon"));
    QVERIFY2(text.contains(QLatin1String("Rallyxon 1.01")), qPrintable(text));
    QVERIFY2(text.contains(QLatin1String(RALLYXON_TEST_UPDATE_BASE_URL)), qPrintable(text));
    QVERIFY2(text.contains(QDir::toNativeSeparators(
                 QFileInfo(dir->filePath(QStringLiteral(".pong"))).absoluteFilePath())),
             qPrintable(text));

    const QStringList menus = [this] {
        QStringList titles;
        for (QAction* action : window->menuBar()->actions())
            titles << action->text();
        return titles;
    }();
    QCOMPARE(menus, (QStringList{"Output", "Devices", "Help"}));
}

void OperatorAidsTest::slidersShowTheirValueWhileDragged_data()
{
    QTest::addColumn<QString>("slider");
    QTest::addColumn<int>("value");
    QTest::newRow("speed") << QStringLiteral("speedSlider") << 25;
    QTest::newRow("left sensitivity") << QStringLiteral("sensLSlider") << 700;
    QTest::newRow("right sensitivity") << QStringLiteral("sensRSlider") << 300;
}

void OperatorAidsTest::slidersShowTheirValueWhileDragged()
{
    QFETCH(QString, slider);
    QFETCH(int, value);
    Start();
    auto* s = widget<QSlider>(*window, qPrintable(slider));
    s->setSliderDown(true);
    QTRY_COMPARE(QToolTip::text(), QString::number(s->value()));
    s->setSliderPosition(value);
    QTRY_COMPARE(QToolTip::text(), QString::number(value));
    s->setSliderDown(false);
    QTRY_VERIFY(!QToolTip::isVisible());
    QCOMPARE(s->value(), value);
}

QTEST_MAIN(OperatorAidsTest)
#include "tst_operatoraids.moc"
