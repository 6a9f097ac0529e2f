// The preview's picture: drawn as the projector would draw the frame.

#include "boardframe.h"
#include "previewcore.h"
#include "previewview.h"
#include "previewwindow.h"

#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Feeds frames and output switches straight into a PreviewCore and checks what a PreviewView or
// PreviewWindow built on it shows. The picture tests read single pixels, found by Pixel() from
// court coordinates, out of a view of kSide by kSide. Most of them grab the widget unshown, while
// the repaint test shows it and reads the screen. The window tests look at widths, texts, focus
// and colours of the side panel's controls. The widgets go on reading the core after they are
// built, so each test declares the core first and lets it outlive them.
constexpr int kSide = 400;

// Where a court point lands in the square view, y up.
QPoint Pixel(float x, float y)
{
    // Court y grows upwards and image y downwards, hence the swapped subtraction. The result is
    // cut to whole pixels: (0, 20000) lands on (200, 77), (0, -20000) on (200, 322) and (30000, 0)
    // on (383, 199).
    return QPoint(int((x + 32768.0f) / 65535.0f * kSide), int((32767.0f - y) / 65535.0f * kSide));
}

// A red line along the top, a dark move down the right, a green line along
// the bottom: each polyline framed by blanking points, as the game draws.
QList<BeyondPoint> TwoLines()
{
    // The first four points are the red line with its blanking points, the last four the green
    // one; repaintsWhatChanged moves the red line by that index range.
    return {Point(-30000, 20000, 0, 3),         Point(-30000, 20000, 0xFF0000, 1),
            Point(30000, 20000, 0xFF0000, 1),   Point(30000, 20000, 0, 3),
            Point(30000, -20000, 0, 3),         Point(30000, -20000, 0x00FF00, 1),
            Point(-30000, -20000, 0x00FF00, 1), Point(-30000, -20000, 0, 3)};
}

} // namespace

class TestPreviewView : public QObject
{
    Q_OBJECT

private slots:
    // The lit lines must have their own colours, and the move between them, drawn with colour 0,
    // must leave no trace at x 30000.
    void drawsLitMovesOnly();
    // The same frame is painted with output on and then off, without being sent again.
    void dimsWhileOutputDisabled();
    // A frame sent to a zone that is not shown must be kept, so that choosing the zone shows it
    // without another frame.
    void showsChosenZoneOnly();
    // The two rows differ only in whether the new frame arrives before or after the call to
    // Refresh().
    void repaintsWhatChanged_data();
    void repaintsWhatChanged();
    // The colours are chosen by brightness: two that are dim to the eye and a bright one for
    // comparison.
    void darkColoursGlowVisibly_data();
    void darkColoursGlowVisibly();
    void panelKeepsItsWidth();
    void fullScreenToggle();
    void playersKeysWorkNoControl_data();
    void playersKeysWorkNoControl();
    void recordingShownInRed();

private:
    // grab() makes the widget paint itself whole even when it was never shown, so a missing
    // repaint request goes unnoticed here. Format_RGB32 gives all pictures one pixel layout
    // without alpha.
    QImage Picture(PreviewView& view) const
    {
        return view.grab().toImage().convertToFormat(QImage::Format_RGB32);
    }
};

void TestPreviewView::drawsLitMovesOnly()
{
    // With the default options the view shows zone 0, the zone this frame is sent to.
    PreviewCore core(PreviewCore::Options{});
    core.OnOutput(true);
    const QList<BeyondPoint> frame = TwoLines();
    core.OnFrame(0, frame.constData(), int(frame.size()), 0);
    PreviewView view(&core);
    view.resize(kSide, kSide);
    const QImage picture = Picture(view);

    const QColor top = picture.pixelColor(Pixel(0, 20000));
    // The limits leave room for smoothing and glow: the line need not be pure red, but red must
    // clearly lead.
    QVERIFY2(top.red() > 150 && top.green() < 80 && top.blue() < 80, qPrintable(top.name()));
    const QColor bottom = picture.pixelColor(Pixel(0, -20000));
    QVERIFY2(bottom.green() > 150 && bottom.red() < 80, qPrintable(bottom.name()));
    // The dark move and the empty court stay black.
    QCOMPARE(picture.pixelColor(Pixel(30000, 0)), QColor(Qt::black));
    // The middle lies between the two lines, far enough from both that no glow may reach it.
    QCOMPARE(picture.pixelColor(Pixel(0, 0)), QColor(Qt::black));
}

void TestPreviewView::dimsWhileOutputDisabled()
{
    PreviewCore core(PreviewCore::Options{});
    const QList<BeyondPoint> frame = TwoLines();
    // The frame is sent before output is ever switched on. The core has to keep it all the same,
    // since nothing is sent later.
    core.OnFrame(0, frame.constData(), int(frame.size()), 0);
    PreviewView view(&core);
    view.resize(kSide, kSide);
    core.OnOutput(true);
    const int bright = Picture(view).pixelColor(Pixel(0, 20000)).red();
    core.OnOutput(false);
    const int dimmed = Picture(view).pixelColor(Pixel(0, 20000)).red();
    // Dimmed is neither black nor nearly as bright: with bright at 255 the value has to lie
    // between 1 and 126.
    QVERIFY2(dimmed > 0 && dimmed < bright / 2,
             qPrintable(QStringLiteral("%1 -> %2").arg(bright).arg(dimmed)));
}

void TestPreviewView::showsChosenZoneOnly()
{
    PreviewCore::Options options;
    options.zones = 2;
    PreviewCore core(options);
    core.OnOutput(true);
    const QList<BeyondPoint> frame = TwoLines();
    core.OnFrame(1, frame.constData(), int(frame.size()), 0);
    PreviewView view(&core);
    view.resize(kSide, kSide);
    // Zone 0 is shown at first and has received nothing, so the frame of zone 1 must not appear.
    QCOMPARE(Picture(view).pixelColor(Pixel(0, 20000)), QColor(Qt::black));
    core.SetShownZone(1);
    QVERIFY(Picture(view).pixelColor(Pixel(0, 20000)).red() > 150);
    // An empty frame clears the zone, as it darkens the projector.
    core.OnFrame(1, nullptr, 0, 1);
    QCOMPARE(Picture(view).pixelColor(Pixel(0, 20000)), QColor(Qt::black));
}

void TestPreviewView::repaintsWhatChanged_data()
{
    QTest::addColumn<bool>("frameAfterRefresh");
    QTest::newRow("frame, then refresh") << false;
    // The area to paint was chosen for the older frame.
    QTest::newRow("refresh, then a newer frame") << true;
}

void TestPreviewView::repaintsWhatChanged()
{
    QFETCH(bool, frameAfterRefresh);
    PreviewCore core(PreviewCore::Options{});
    core.OnOutput(true);
    PreviewView view(&core);
    view.resize(kSide, kSide);
    // This test needs a window really on the screen, because partial repaints only happen there.
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // What the window shows, not a fresh paint as grab() would make.
    const auto shown = [&view] {
        // Runs the paint events that Refresh() has queued, as the screen would otherwise still
        // hold the older picture.
        QCoreApplication::processEvents();
        return view.screen()->grabWindow(view.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    };
    const QList<BeyondPoint> before = TwoLines();
    core.OnFrame(0, before.constData(), int(before.size()), 0);
    view.Refresh();
    // The first frame must be on the screen before the second is sent, or there would be no older
    // picture to erase.
    QVERIFY(shown().pixelColor(Pixel(0, 20000)).red() > 150);

    // The red line moves from the top to the middle, the green one stays.
    QList<BeyondPoint> after = before;
    // Points 0 to 3 are the red line with its blanking points, so it moves as a whole and no
    // slanted line appears.
    for (int i = 0; i < 4; ++i)
        after[i].y = 0;
    if (frameAfterRefresh) {
        // Nothing has changed yet at this point, so this call can only choose an area from the
        // older frame. No further Refresh() follows the new frame.
        view.Refresh();
        core.OnFrame(0, after.constData(), int(after.size()), 1);
    } else {
        core.OnFrame(0, after.constData(), int(after.size()), 1);
        view.Refresh();
    }
    // A part the first paint could not reach follows in the next pass of
    // the event loop.
    QTRY_VERIFY(shown().pixelColor(Pixel(0, 0)).red() > 150);
    // The line's old place must have been erased, and the green line, which did not change, must
    // have survived the partial repaint.
    const QImage picture = shown();
    QCOMPARE(picture.pixelColor(Pixel(0, 20000)), QColor(Qt::black));
    QVERIFY(picture.pixelColor(Pixel(0, -20000)).green() > 150);
}

void TestPreviewView::darkColoursGlowVisibly_data()
{
    QTest::addColumn<quint32>("colour");
    QTest::newRow("the ball's deep blue") << quint32(0x0030FF);
    // qGray weighs red by 11/32, so 0x400000 itself comes to 64 * 11 / 32 = 22. Its glow can reach
    // the 40 asked for below only if it is drawn brighter than the colour sent.
    QTest::newRow("dark red") << quint32(0x400000);
    QTest::newRow("bright yellow") << quint32(0xFFFF00);
}

void TestPreviewView::darkColoursGlowVisibly()
{
    QFETCH(quint32, colour);
    PreviewCore core(PreviewCore::Options{});
    core.OnOutput(true);
    const QList<BeyondPoint> frame = {Point(-30000, 0, 0, 3), Point(-30000, 0, colour, 1),
                                      Point(30000, 0, colour, 1), Point(30000, 0, 0, 3)};
    core.OnFrame(0, frame.constData(), int(frame.size()), 0);
    PreviewView view(&core);
    view.resize(kSide, kSide);
    const QImage picture = Picture(view);

    // Just off the line, inside its glow: bright enough to see on black,
    // and still of the line's hue.
    const QColor glow = picture.pixelColor(Pixel(0, 0) + QPoint(0, 2));
    QVERIFY2(qGray(glow.rgb()) >= 40, qPrintable(glow.name()));
    // The strongest channel stands for the hue. For 0x0030FF it is 255 and picks blue, for
    // 0x400000 it is 64 and picks red. Yellow has red and green level; red is asked first, so the
    // glow's green may equal its red but not exceed it.
    const int strongest = std::max({(colour >> 16) & 0xFF, (colour >> 8) & 0xFF, colour & 0xFF});
    const int channel = (colour & 0xFF) == quint32(strongest)           ? glow.blue()
                        : ((colour >> 16) & 0xFF) == quint32(strongest) ? glow.red()
                                                                        : glow.green();
    QCOMPARE(channel, std::max({glow.red(), glow.green(), glow.blue()}));
    // The frame's own colours are not touched.
    QCOMPARE(core.Frame()[1].color, colour);
}

void TestPreviewView::panelKeepsItsWidth()
{
    PreviewCore core(PreviewCore::Options{});
    PreviewWindow window(&core);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Both widths are taken before the long file name appears. A label that asked for more room
    // would widen the panel and narrow the picture.
    const int width = window.SidePanel()->width();
    const int pictureWidth = window.findChild<PreviewView*>()->width();

    QTemporaryDir dir;
    const QString path =
        dir.filePath(QStringLiteral("a-recording-with-a-rather-long-name-that-needs-room-of-its-own.ild"));
    QString error;
    QVERIFY(core.StartRecording(path, 0, &error));
    core.OnOutput(true);
    const QList<BeyondPoint> board = BoardFrame(0);
    core.OnFrame(0, board.constData(), int(board.size()), 0);
    // Controls are found by type and position: the recording's text is the panel's last label,
    // Record its first button and Full screen its last. A control added at either end would shift
    // these lookups.
    auto* label = window.SidePanel()->findChildren<QLabel*>().last();
    QTRY_VERIFY(label->text().contains(QLatin1String("1 frames, 0:0")));
    QCoreApplication::processEvents();
    QCOMPARE(window.SidePanel()->width(), width);
    QCOMPARE(window.findChild<PreviewView*>()->width(), pictureWidth);

    // Stopped with the Record button: frame count and duration stay shown.
    auto* record = window.SidePanel()->findChildren<QPushButton*>().first();
    // The caption proves that the first button is the Record button in its running state, so the
    // click stops the recording instead of starting one.
    QCOMPARE(record->text(), QStringLiteral("Stop recording"));
    record->click();
    QVERIFY(label->text().startsWith(QLatin1String("Recorded 1 frames (0:0")));
    QCoreApplication::processEvents();
    QCOMPARE(window.SidePanel()->width(), width);
}

void TestPreviewView::fullScreenToggle()
{
    PreviewCore core(PreviewCore::Options{});
    PreviewWindow window(&core);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* button = window.SidePanel()->findChildren<QPushButton*>().last();
    QCOMPARE(button->text(), QStringLiteral("Full screen"));

    // F11 goes to the window and the way back through the button, so both ways must keep the same
    // state and caption. The state may change later than the request, hence the waits.
    QTest::keyClick(&window, Qt::Key_F11);
    QTRY_VERIFY(window.isFullScreen());
    QCOMPARE(button->text(), QStringLiteral("Leave full screen"));
    button->click();
    QTRY_VERIFY(!window.isFullScreen());
    QCOMPARE(button->text(), QStringLiteral("Full screen"));
}

void TestPreviewView::playersKeysWorkNoControl_data()
{
    QTest::addColumn<int>(
        "tabs"); // Tab presses before the players' keys: 0 leaves the focus where a click put it
    QTest::newRow("after a click on the picture") << 0;
    QTest::newRow("zone list reached by Tab") << 1;
    QTest::newRow("Record button reached by Tab") << 2;
}

// The preview in front by mistake: a player's Down, Space or letter keys
// change neither the zone nor start a recording.
void TestPreviewView::playersKeysWorkNoControl()
{
    QFETCH(int, tabs);
    PreviewCore::Options options;
    // Several zones are needed: with a single one the list could not move, and the Down key would
    // prove nothing.
    options.zones = 3;
    PreviewCore core(options);
    PreviewWindow window(&core);
    window.show();
    window.activateWindow();
    // Qt reports a focus widget only for the active window, so being exposed is not enough here.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    auto* zones = window.SidePanel()->findChild<QComboBox*>();
    auto* record = window.SidePanel()->findChildren<QPushButton*>().first();
    // A click on a control does not take the focus from the picture.
    for (QWidget* control : std::initializer_list<QWidget*>{zones, record})
        QCOMPARE(control->focusPolicy(), Qt::TabFocus);
    QTest::mouseClick(window.findChild<PreviewView*>(), Qt::LeftButton);
    QCOMPARE(QApplication::focusWidget(), window.findChild<PreviewView*>());
    for (int i = 0; i < tabs; ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    // Each Tab goes to whatever holds the focus by then. This final holder then gets the players'
    // keys, and must still have the focus at the end.
    QWidget* focused = QApplication::focusWidget();
    QCOMPARE(focused, tabs == 0   ? static_cast<QWidget*>(window.findChild<PreviewView*>())
                      : tabs == 1 ? static_cast<QWidget*>(zones)
                                  : static_cast<QWidget*>(record));

    // Two Downs against one Up do not cancel out: a list that obeyed them would go 0, 1, 2, 1.
    // Space normally presses a focused button, which matters in the Record row.
    for (Qt::Key key :
         {Qt::Key_Down, Qt::Key_Down, Qt::Key_Up, Qt::Key_Space, Qt::Key_S, Qt::Key_L, Qt::Key_End})
        QTest::keyClick(focused, key);
    QCoreApplication::processEvents();
    QCOMPARE(core.ShownZone(), 0);
    QCOMPARE(zones->currentIndex(), 0);
    QVERIFY(!core.Recording());
    QVERIFY(!QApplication::activeModalWidget());
    QCOMPARE(QApplication::focusWidget(), focused);
}

void TestPreviewView::recordingShownInRed()
{
    PreviewCore core(PreviewCore::Options{});
    PreviewWindow window(&core);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTemporaryDir dir;
    QString error;
    QVERIFY(core.StartRecording(dir.filePath(QStringLiteral("game.ild")), 0, &error));
    auto* label = window.SidePanel()->findChildren<QLabel*>().last();
    QTRY_VERIFY(label->text().startsWith(QLatin1String("Recording ")));
    const QImage picture = label->grab().toImage();
    bool red = false;
    // Stops at the first clearly red pixel. White, grey or black text cannot pass, since red must
    // exceed 180 while green and blue stay below 60.
    for (int y = 0; y < picture.height() && !red; ++y) {
        for (int x = 0; x < picture.width() && !red; ++x) {
            const QColor c = picture.pixelColor(x, y);
            red = c.red() > 180 && c.green() < 60 && c.blue() < 60;
        }
    }
    QVERIFY2(red, "no red pixel in the recording's text");
    // Closes the file while its directory still exists: dir is declared after core and would be
    // removed first at the end of the test.
    QVERIFY(core.StopRecording());
}

// Widgets need a QApplication, which the guiless main of the recording test does not create.
QTEST_MAIN(TestPreviewView)
#include "tst_previewview.moc"
