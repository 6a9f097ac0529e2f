// What the operator window shows and offers beyond its form: the status
// bar's game, laser and keyboard-focus indicators, the Help menu and the
// sliders' value tips, through the real window and its game thread.
#include "aboutbox.h"
#include "contrast.h"
#include "mainwindow.h"
#include "mainwindowtestaccess.h"
#include "pong.h"
#include "pongtestaccess.h"
#include "sdkdouble.h"
#include "settingsfile.h"
#include "statusmessage.h"
#include "tempworkdir.h"

#include <QtTest>
#include <QtWidgets>

#include <memory>

namespace {

// Finds a descendant by object name and type. A missing one ends the whole run through qFatal, so
// callers use the result without a null check. Asking for QWidget accepts a widget of whatever
// kind under that name.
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
    // The relative name puts the file in the current directory. QSettings writes its values out
    // when it goes out of scope at the end of this function, so the tests call it before Start()
    // builds the window.
    QSettings file(QStringLiteral(".pong"), SettingsFile::Format());
    file.setValue(QStringLiteral("ControlModeLeft"), QStringLiteral("KEYBOARD"));
    file.setValue(QStringLiteral("ControlModeRight"), QStringLiteral("KEYBOARD"));
    file.setValue(QStringLiteral("KeyboardStartL"), int(Qt::Key_S));
    file.setValue(QStringLiteral("KeyboardStartR"), int(Qt::Key_L));
    file.setValue(QStringLiteral("KeyboardUpR"), int(Qt::Key_Up));
    file.setValue(QStringLiteral("BallSpeed"), 30);
}

} // namespace

// Each test, and each data row, gets a reset SDK double, a new working directory and, through
// Start(), a new window. The tests act through the window's own widgets, found by object name, and
// read the labels back. What passes through the game thread or the window system is awaited with
// QTRY macros; what must happen within the click itself is checked at once with plain QVERIFY.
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
    void statusMessagesShownWhole_data();
    void statusMessagesShownWhole();
    void statusItemsKeepTheirPlaces();
    void noFocusWarningForTheWindowsOwnPopups();
    void readableInADarkRoom();
    void menusAndListsAreDark();
    void aboutBoxReadable();
    void longPathsBreakAfterSeparators_data();
    void longPathsBreakAfterSeparators();
    void operatorButtonsExplainThemselves();

private:
    void Start();
    // Both sides on the keyboard, the window active, no warning shown.
    void StartFocusedOnKeyboard()
    {
        WriteKeyboardSettings();
        Start();
        window->activateWindow();
        // Activation is granted by the window system some time after the request, and the warning
        // may stay up until then. Tests start only once both have settled.
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        QTRY_VERIFY(!Label("keyboardFocusLabel")->isVisible());
    }
    QLabel* Label(const char* name) { return widget<QLabel>(*window, name); }
    QPushButton* Button(const char* name) { return widget<QPushButton>(*window, name); }
    // A key press reaches the window's key filter through one of its widgets.
    void Press(Qt::Key key) { QTest::keyPress(Button("resetButton"), key); }
    // Sends press and release, whereas Press leaves the key down.
    void Click(Qt::Key key)
    {
        QTest::keyClick(Button("resetButton"), key);
        // Apart by more than the Start keys' repeat guard.
        QTest::qWait(150);
    }

    // Lives as long as the test object and so is shared by all tests, which is why init() resets
    // it. The directory and the window are rebuilt for each test.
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
    // The window goes before the directory, so whatever it still writes while closing finds its
    // working directory in place.
    window.reset();
    dir.reset();
}

void OperatorAidsTest::Start()
{
    window = std::make_unique<MainWindow>();
    window->show();
    // The comparison is case-sensitive and looks at the end of the text: "BEYOND Not started" does
    // not pass, nor does the "Not Started - Please Start BEYOND" message, which ends differently.
    QTRY_VERIFY_WITH_TIMEOUT(Label("statusLabel")->text().endsWith(QLatin1String("Started")), 3000);
}

void OperatorAidsTest::gameStateThroughAGame()
{
    WriteKeyboardSettings();
    Start();
    QLabel* state = Label("gameStateLabel");
    QVERIFY(window->statusBar()->isAncestorOf(state));
    QCOMPARE(state->text(), QStringLiteral("Hidden"));

    Button("showButton")->click();
    QTRY_COMPARE(state->text(), QStringLiteral("Score board 0 : 0"));
    // The first start press leaves the score board for the serve; the second one, below, puts the
    // ball in play.
    Click(Qt::Key_S);
    QTRY_COMPARE(state->text(), QStringLiteral("Left serves"));
    // The right paddle leaves the ball's line, so the left player scores.
    Press(Qt::Key_Up);
    // Up has been pressed but not released, so the key still counts as held while the ball is
    // under way.
    Click(Qt::Key_S);
    QTRY_COMPARE(state->text(), QStringLiteral("Rally 0 : 0"));
    // The ball crosses the field in real time, hence the long limit compared with the other waits.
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
    // The winner's score comes first on this screen: left 7 and right 9 become "Right wins 10 :
    // 7", while the score board during the game puts the left score first.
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
    // A copy of the running state: only the fields set below change, and the rest go back as they
    // were.
    PongState s = PongTestAccess::Get(game);
    s.showScore = false;
    s.ballState = 2;
    s.leftScore = leftScores ? 9 : 7;
    s.rightScore = leftScores ? 7 : 9;
    // The sign picks the side that loses. For a left win the ball is at x 31000 moving by +150, at
    // height 0, while the right paddle stands at 27000 and cannot reach it; the left score then
    // goes from 9 to 10. For a right win everything is mirrored.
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
    // Checked without waiting: the sign has to appear within the click, not some time after it.
    QVERIFY(laser->isVisible());
    QCOMPARE(laser->text(), QStringLiteral("LASER OUTPUT ON"));
    enable->click();
    QVERIFY(!laser->isVisible());

    // BEYOND going away switches output off, and the sign with it.
    enable->click();
    QVERIFY(laser->isVisible());
    sdk.setReady(0);
    // Nothing is clicked here; the window has to notice by itself that BEYOND is no longer ready,
    // so this one is awaited.
    QTRY_VERIFY_WITH_TIMEOUT(!enable->isChecked(), 2500);
    // No wait again: by the time the button is found unchecked, the sign must already be gone.
    QVERIFY(!laser->isVisible());
}

void OperatorAidsTest::keyboardFocusWarning()
{
    StartFocusedOnKeyboard();
    // A failed QVERIFY inside the helper returns only from the helper. Without this check the test
    // would carry on with a window that never became active.
    if (QTest::currentTestFailed())
        return;
    QLabel* warning = Label("keyboardFocusLabel");

    // Another window takes the keys, as BEYOND or the preview would.
    QWidget other;
    // A widget without a parent is a window of its own, so activating it takes the keyboard focus
    // from the main window even within one application.
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    QTRY_VERIFY(warning->isVisible());
    QCOMPARE(warning->text(), QStringLiteral("Keyboard players: click this window"));

    // No side on the keyboard: no player is left without keys.
    widget<QRadioButton>(*window, "leftXboxRadio")->setChecked(true);
    // The right side is still on the keyboard at this point, so one remaining keyboard player is
    // enough to keep the warning.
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
    // Triggering the action blocks in the box's modal loop until the box closes. The reading is
    // therefore queued beforehand and runs inside that loop.
    QTimer::singleShot(0, this, [&] {
        auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        QVERIFY(box);
        title = box->windowTitle();
        // The texts as shown, the lines of a long path joined again.
        for (const QLabel* label : box->findChildren<QLabel*>())
            text += label->text().remove(QLatin1Char('\n')) + QLatin1Char('\n');
        // Ends the modal loop, which lets trigger() return with title and text filled in.
        box->accept();
    });
    widget<QAction>(*window, "aboutAction")->trigger();
    QCOMPARE(title, QStringLiteral("About Rallyxon"));
    QVERIFY2(text.contains(QLatin1String("Rallyxon 1.01")), qPrintable(text));
    QVERIFY2(text.contains(QLatin1String(RALLYXON_TEST_UPDATE_BASE_URL)), qPrintable(text));
    // The box shows the path with the platform's separators, so the expected path is converted as
    // well.
    QVERIFY2(text.contains(QDir::toNativeSeparators(
                 QFileInfo(dir->filePath(QStringLiteral(".pong"))).absoluteFilePath())),
             qPrintable(text));

    // Every menu and item has its mnemonic, and none is taken twice in one menu.
    const QStringList menus = [this] {
        QStringList titles;
        for (QAction* action : window->menuBar()->actions())
            titles << action->text();
        return titles;
    }();
    QCOMPARE(menus, (QStringList{"&Output", "&Devices", "&Help"}));
    // The search is recursive, so submenus are checked along with the menus on the bar.
    const QList<QMenu*> popups = window->menuBar()->findChildren<QMenu*>();
    QVERIFY(!popups.isEmpty());
    for (const QMenu* menu : popups) {
        // A new set for each menu: the same letter may serve in two different menus.
        QSet<QChar> taken;
        for (const QAction* action : menu->actions()) {
            if (action->isSeparator())
                continue;
            const qsizetype at = action->text().indexOf(QLatin1Char('&'));
            // Fails for a text without an ampersand and for one that ends with it, so reading the
            // character after it stays within the text.
            QVERIFY2(at >= 0 && at + 1 < action->text().size(), qPrintable(action->text()));
            // Compared in lower case, because mnemonics ignore case: "&Output" and an "&open" in
            // the same menu would collide.
            const QChar key = action->text().at(at + 1).toLower();
            QVERIFY2(!taken.contains(key), qPrintable(action->text()));
            taken.insert(key);
        }
    }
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
    // Emits sliderPressed as a mouse press on the handle would. The tip has to show the present
    // value now, before the handle has moved.
    s->setSliderDown(true);
    QTRY_COMPARE(QToolTip::text(), QString::number(s->value()));
    // Moves the handle while it is held down, which is a drag: sliderMoved is emitted and the tip
    // must follow.
    s->setSliderPosition(value);
    QTRY_COMPARE(QToolTip::text(), QString::number(value));
    s->setSliderDown(false);
    QTRY_VERIFY(!QToolTip::isVisible());
    // Letting go keeps the dragged value and takes away only the tip.
    QCOMPARE(s->value(), value);
}

void OperatorAidsTest::statusMessagesShownWhole_data()
{
    QTest::addColumn<int>("width"); // of the window; 0 as built
    QTest::addColumn<QString>("message");
    const QString refusal = QStringLiteral("Up is already learned for Right Up");
    const QString longer = QStringLiteral("Settings could not be written: /home/operator/shows/2026/winter "
                                          "gala/.pong.lock is held by another program");
    // Each message is tried at both widths, since a text that fits in a wide window can still be
    // cut in one as built.
    QTest::newRow("refusal, as built") << 0 << refusal;
    QTest::newRow("refusal, 1800 px") << 1800 << refusal;
    QTest::newRow("long, as built") << 0 << longer;
    QTest::newRow("long, 1800 px") << 1800 << longer;
}

// A message is on screen, in full, beside the permanent items.
void OperatorAidsTest::statusMessagesShownWhole()
{
    QFETCH(int, width);
    QFETCH(QString, message);
    WriteKeyboardSettings();
    Start();
    if (width > 0)
        window->resize(width, window->height());
    // Laser output is on so that its sign takes up room in the status bar, leaving the message
    // less space.
    Button("enableButton")->click();
    QVERIFY(Label("laserOutputLabel")->isVisible());
    window->statusBar()->showMessage(message, 5000);
    QCoreApplication::processEvents();
    VERIFY_STATUS_SHOWN(*window, message);
    window->statusBar()->clearMessage();
    // The message is shown in a label of its own, so clearing the status bar has to empty that
    // label too.
    QCOMPARE(Label("statusMessageLabel")->text(), QString());
}

// Labels that come and go, and texts that change, move nothing beside them.
void OperatorAidsTest::statusItemsKeepTheirPlaces()
{
    WriteKeyboardSettings();
    Start();
    const char* names[] = {"statusLabel", "gameStateLabel", "statusMessageLabel", "laserOutputLabel",
                           "keyboardFocusLabel"};
    // Positions are relative to the window, so moving the window itself makes no difference. Size
    // is recorded too: a label that grows in place counts as a change.
    const auto places = [&] {
        QList<QRect> rects;
        for (const char* name : names) {
            QLabel* label = Label(name);
            rects << QRect(label->mapTo(window.get(), QPoint(0, 0)), label->size());
        }
        return rects;
    };
    QCoreApplication::processEvents();
    const QList<QRect> before = places();

    // From here on every one of the five labels changes: the laser sign and focus warning appear,
    // the message is filled, and the game state and status texts are replaced.
    Button("enableButton")->click();
    Button("showButton")->click();
    window->statusBar()->showMessage(QStringLiteral("W is already learned for Left Up"));
    // Set directly on the label, which gives the long text while the double still reports BEYOND
    // as running.
    Label("statusLabel")
        ->setText(QStringLiteral("BEYOND Not Started - Please Start BEYOND build 1614 or above"));
    QWidget other;
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    QTRY_VERIFY(Label("keyboardFocusLabel")->isVisible());
    QTRY_COMPARE(Label("gameStateLabel")->text(), QStringLiteral("Score board 0 : 0"));
    QCoreApplication::processEvents();
    QCOMPARE(places(), before);

    Button("enableButton")->click();
    window->statusBar()->clearMessage();
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    QTRY_VERIFY(!Label("keyboardFocusLabel")->isVisible());
    QCoreApplication::processEvents();
    // The same places again after the sign, the message and the warning have gone, while the game
    // state and the long status text remain.
    QCOMPARE(places(), before);
}

// The window's menu, a combo box's list and a context menu take the keys
// for a moment and give them back: that is no lost focus to warn about.
void OperatorAidsTest::noFocusWarningForTheWindowsOwnPopups()
{
    StartFocusedOnKeyboard();
    if (QTest::currentTestFailed())
        return;
    QLabel* warning = Label("keyboardFocusLabel");

    // Waits until the popup is open and is the active one, then looks ten times, 10 ms apart. A
    // single look could miss a warning that comes up with a short delay.
    const auto stillQuiet = [&](QWidget* popup, const char* what) {
        QTRY_VERIFY2(popup->isVisible(), what);
        QTRY_VERIFY2(QApplication::activePopupWidget() == popup, what);
        for (int i = 0; i < 10; ++i) {
            QTest::qWait(10);
            QVERIFY2(!warning->isVisible(), what);
        }
    };
    // The first menu on the bar, which is Output. It is opened with popup(), which returns at
    // once, so the test can go on while the menu is open.
    QMenu* devices = window->menuBar()->actions().first()->menu();
    devices->popup(window->mapToGlobal(QPoint(10, 10)));
    stillQuiet(devices, "menu");
    devices->close();

    auto* zones = widget<QComboBox>(*window, "zoneComboBox");
    zones->showPopup();
    // A combo box keeps its list inside a separate popup window, and that window, not the view, is
    // what activePopupWidget() returns.
    stillQuiet(zones->view()->window(), "combo list");
    zones->hidePopup();

    QPushButton* learn = Button("learnStartL");
    // Emitting the signal stands for a right click on the button at that point.
    emit learn->customContextMenuRequested(QPoint(5, 5));
    QMenu* forget = nullptr;
    // The assignment is intended: QTRY_VERIFY evaluates the expression repeatedly, so the pointer
    // is filled by the attempt that finds the menu. The extra parentheses mark it as deliberate
    // for the compiler.
    QTRY_VERIFY((forget = window->findChild<QMenu*>(QStringLiteral("learnButtonMenu"))));
    stillQuiet(forget, "context menu");
    forget->close();

    // Another application's window is a lost focus, as before.
    QWidget other;
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    QTRY_VERIFY(warning->isVisible());
}

void OperatorAidsTest::readableInADarkRoom()
{
    WriteKeyboardSettings();
    Start();
    Button("enableButton")->click();
    window->statusBar()->showMessage(QStringLiteral("W is already learned for Left Up"));
    // Takes the focus only to bring up the keyboard warning, so that its text can be measured with
    // the others.
    QWidget other;
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    QTRY_VERIFY(Label("keyboardFocusLabel")->isVisible());
    QCoreApplication::processEvents();

    // Texts at least 4.5 : 1 against what is behind them.
    const char* texts[] = {
        "statusLabel", "gameStateLabel", "statusMessageLabel", "laserOutputLabel",  "keyboardFocusLabel",
        "learnStartL", "learnUpL",       "learnDownL",         "leftKeyboardRadio", "rightXboxRadio",
        "bitsRCheck",  "enableButton",   "showButton",         "label_4",           "menubar"};
    for (const char* name : texts) {
        QWidget* w = widget<QWidget>(*window, name);
        const double ratio = TextContrast(OnScreen(w));
        // 4.5 : 1 is also the minimum WCAG sets for text of normal size.
        QVERIFY2(ratio >= 4.5, qPrintable(QStringLiteral("%1: %2 : 1").arg(QLatin1String(name)).arg(ratio)));
    }
    // The red status line too, once the application has gone.
    sdk.setReady(0);
    // The red text appears only after the window has noticed the loss of BEYOND, so it cannot be
    // measured together with the texts above.
    QTRY_VERIFY_WITH_TIMEOUT(Label("statusLabel")->text().contains(QLatin1String("Not Started")), 3000);
    QCoreApplication::processEvents();
    const double red = TextContrast(OnScreen(Label("statusLabel")));
    QVERIFY2(red >= 4.5, qPrintable(QString::number(red)));

    // The checked radio's dot against the ring's inside, and the ring against the window.
    auto* radio = widget<QRadioButton>(*window, "leftKeyboardRadio");
    QVERIFY(radio->isChecked());
    QStyleOptionButton option;
    option.initFrom(radio);
    // Asks the style where it draws the ring, so the test does not depend on a fixed indicator
    // size.
    const QRect indicator = radio->style()->subElementRect(QStyle::SE_RadioButtonIndicator, &option, radio);
    const QImage pixels = OnScreen(radio);
    // Along the row through the centre: the dot, then the darkest pixel
    // between dot and ring, then the ring's brightest.
    const QPoint centre = indicator.center();
    // Widget coordinates are used directly as image coordinates, which requires one image pixel
    // for each unit of the widget.
    const QColor dot = pixels.pixelColor(centre);
    QColor inside = dot;
    int x = centre.x();
    // Walks right from the centre and keeps the darkest pixel. A rise of up to 0.05 in luminance
    // is passed over as shading; a larger one means the ring has begun. With 0.80, 0.40, 0.02,
    // 0.03, 0.30 the inside is 0.02, the 0.03 is ignored and the walk stops at 0.30.
    for (; x <= indicator.right() + 2 && x < pixels.width(); ++x) {
        const QColor c = pixels.pixelColor(x, centre.y());
        if (RelativeLuminance(c) < RelativeLuminance(inside))
            inside = c;
        else if (RelativeLuminance(c) > RelativeLuminance(inside) + 0.05)
            break;
    }
    QColor ring = inside;
    // Goes on from where the first walk stopped, so the bright dot cannot be mistaken for the
    // ring.
    for (; x <= indicator.right() + 2 && x < pixels.width(); ++x) {
        const QColor c = pixels.pixelColor(x, centre.y());
        if (RelativeLuminance(c) > RelativeLuminance(ring))
            ring = c;
    }
    // The widget's top left corner lies outside the ring and shows the window's own colour.
    const QColor behind = pixels.pixelColor(0, 0);
    // Graphical parts of a control need 3 : 1 under WCAG, less than text does.
    QVERIFY2(ContrastRatio(dot, inside) >= 3.0,
             qPrintable(QStringLiteral("dot %1 on %2").arg(dot.name(), inside.name())));
    QVERIFY2(ContrastRatio(ring, behind) >= 3.0,
             qPrintable(QStringLiteral("ring %1 on %2").arg(ring.name(), behind.name())));
}

// No white menu, menu bar or list in a dark room.
void OperatorAidsTest::menusAndListsAreDark()
{
    Start();
    const auto darkAndReadable = [](QWidget* w, const char* what) {
        const QImage pixels = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
        // Letters cover less area than what is behind them, so the most frequent colour is the
        // background.
        const QColor background = MostFrequentColour(pixels);
        // Relative luminance runs from 0 for black to 1 for white. At 0.05 white text would still
        // reach 1.05 / 0.10, or 10.5 : 1, but dim text might not, so the contrast is measured
        // separately.
        QVERIFY2(RelativeLuminance(background) < 0.05,
                 qPrintable(QStringLiteral("%1 on %2").arg(QLatin1String(what), background.name())));
        const double ratio = TextContrast(pixels);
        QVERIFY2(ratio >= 4.5, qPrintable(QStringLiteral("%1: %2 : 1").arg(QLatin1String(what)).arg(ratio)));
    };
    darkAndReadable(window->menuBar(), "menu bar");

    QMenu* devices = window->menuBar()->actions().first()->menu();
    devices->popup(window->mapToGlobal(QPoint(10, 10)));
    QTRY_VERIFY(devices->isVisible());
    darkAndReadable(devices, "menu");
    devices->close();

    auto* zones = widget<QComboBox>(*window, "zoneComboBox");
    zones->showPopup();
    // The list has to be on screen before it is grabbed, or its final size and colours may not be
    // settled.
    QTRY_VERIFY(zones->view()->isVisible());
    darkAndReadable(zones->view()->window(), "combo list");
    zones->hidePopup();

    emit Button("learnCCL")->customContextMenuRequested(QPoint(5, 5));
    QMenu* forget = nullptr;
    QTRY_VERIFY((forget = window->findChild<QMenu*>(QStringLiteral("learnButtonMenu"))));
    QTRY_VERIFY(forget->isVisible());
    darkAndReadable(forget, "context menu");
    forget->close();
}

// The About box: readable, and the address and the path each on lines of
// their own.
void OperatorAidsTest::aboutBoxReadable()
{
    Start();
    // Problems are collected rather than verified on the spot: a failing QVERIFY would leave the
    // lambda before accept(), and the modal box would stay open with trigger() waiting for it.
    QStringList problems;
    bool seen = false;
    QTimer::singleShot(0, this, [&] {
        auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!box) {
            problems << QStringLiteral("no box");
            return;
        }
        seen = true;
        QCoreApplication::processEvents();
        for (QLabel* label : box->findChildren<QLabel*>()) {
            // A label without text, or one not shown, has no contrast to measure.
            if (label->text().isEmpty() || !label->isVisible())
                continue;
            const double ratio = TextContrast(OnScreen(label));
            if (ratio < 4.5)
                problems << QStringLiteral("%1 : 1 for \"%2\"").arg(ratio).arg(label->text());
            // Shown whole: the label never wraps or cuts its lines.
            for (const QString& line : label->text().split(QLatin1Char('\n'))) {
                // Measures each line in the label's own font against the room inside the label.
                // The text is already split at its newlines, so each piece has to fit by itself.
                if (label->fontMetrics().horizontalAdvance(line) > label->contentsRect().width())
                    problems << QStringLiteral("\"%1\" is cut").arg(line);
            }
        }
        box->accept();
    });
    widget<QAction>(*window, "aboutAction")->trigger();
    // An empty problem list proves nothing unless the box was found and looked at.
    QVERIFY(seen);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QStringLiteral("; "))));
}

void OperatorAidsTest::longPathsBreakAfterSeparators_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("names"); // width of a line, in widths of "abcdefgh/"
    const QString path = QStringLiteral("C:\\Users\\operator\\shows-2026\\winter.gala\\.pong");
    const QString address = QStringLiteral("https://updates.kestrivo.invalid");
    // Width 0 leaves no room at all and forces one name to a line; 100 is wide enough for either
    // text to stay on a single line.
    for (int names : {0, 1, 2, 3, 100}) {
        QTest::addRow("path, %d", names) << path << names;
        QTest::addRow("address, %d", names) << address << names;
    }
    QTest::newRow("no separator") << QStringLiteral("(none)") << 1;
}

// Hyphens, dots and letters never end a line, only separators do; a line
// holds as much as fits, and a name wider than a line stays whole.
void OperatorAidsTest::longPathsBreakAfterSeparators()
{
    QFETCH(QString, text);
    QFETCH(int, names);
    const QFontMetrics metrics(QApplication::font());
    // Measured in the same font that is handed to the split, so the widths in the data rows hold
    // for whatever font the platform provides.
    const int width = names * metrics.horizontalAdvance(QStringLiteral("abcdefgh/"));
    const QStringList lines = AboutBox::SplitAtSeparators(text, metrics, width);
    // Joined with nothing between them, the lines must give back the text exactly: no character is
    // dropped, added or moved.
    QCOMPARE(lines.join(QString()), text);
    const auto separator = [](QChar c) { return c == QLatin1Char('/') || c == QLatin1Char('\\'); };
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString& line = lines[i];
        QVERIFY(!line.isEmpty());
        if (i + 1 < lines.size()) {
            QVERIFY2(separator(line.back()), qPrintable(line));
            // The next line's first name did not fit here.
            const QString next = lines[i + 1];
            // Finds the end of the next line's first name. For "Users\operator\" it stops at 5,
            // and left(6) gives "Users\"; had that still fitted on the current line, the break
            // came too early. With no separator left, the whole rest is taken.
            qsizetype end = 0;
            while (end < next.size() && !separator(next[end]))
                ++end;
            QVERIFY(metrics.horizontalAdvance(line + next.left(end + 1)) > width);
        }
        // Too wide only when it is a single name.
        const qsizetype inner = line.size() - (separator(line.back()) ? 1 : 0);
        // The separator at the end belongs to the name and is left out of the search. "Users\"
        // counts as a single name and may exceed the width; "Users\operator\" has a separator
        // inside, could have been broken there, and so must fit.
        const bool singleName = std::none_of(line.begin(), line.begin() + inner, separator);
        QVERIFY2(metrics.horizontalAdvance(line) <= width || singleName, qPrintable(line));
    }
    if (names == 100)
        QCOMPARE(lines.size(), 1);
}

void OperatorAidsTest::operatorButtonsExplainThemselves()
{
    Start();
    // Buttons, a combo box and a slider are looked up alike as QWidget, since the tool tip is all
    // that is needed. The name doubles as the failure message.
    for (const char* name : {"enableButton", "showButton", "resetButton", "zoneComboBox", "speedSlider"})
        QVERIFY2(!widget<QWidget>(*window, name)->toolTip().isEmpty(), name);
}

// Real widgets need a QApplication, which this macro creates before running the tests.
QTEST_MAIN(OperatorAidsTest)
#include "tst_operatoraids.moc"
