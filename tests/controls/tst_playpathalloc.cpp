// The play paths allocate nothing: a swept knob or a held stick delivers
// hundreds of messages a second.
#include "allocationcounter.h"
#include "controlsfixture.h"

using AllocationCounter::allocations;
using AllocationCounter::counting;

class TestPlayPathAlloc : public QObject
{
    Q_OBJECT

private slots:
    void hookCounts();
    void midiPlay_data();
    void midiPlay();
    void keyPlay();
    void controllerPlay();
};

void TestPlayPathAlloc::hookCounts()
{
    // The hook itself must see what it is meant to catch.
    QVERIFY(AllocationCounter::SeesOperatorNew());
}

void TestPlayPathAlloc::midiPlay_data()
{
    QTest::addColumn<bool>("inbox");
    QTest::newRow("ReadMidiData") << false;
    // The way a driver's messages take: pushed into the window's inbox where
    // the driver emits them, then drained into ReadMidiData. Only the one
    // wake-up of a batch allocates, in the emitting thread, before counting.
    QTest::newRow("through the inbox") << true;
}

void TestPlayPathAlloc::midiPlay()
{
    QFETCH(bool, inbox);
    ControlsFixture f;
    f.writeSettings("[General]\nControlModeLeft=MIDI\nControlModeRight=MIDI\nCC_00=176\nCC_01=7\n"
                    "Start_00=176\nStart_01=7\nCC_10=224\nCC_11=0\n");
    MainWindow& w = f.start();
    f.ui().bitsRCheck->setChecked(true);
    const auto deliver = [&](int play, int d1, int d2, int d3) {
        MidiDevIn& device = play == 0 ? midiInLeft : midiInRight;
        if (!inbox)
            Access::readMidi(w, play, d1, d2, d3);
        else
            emit device.midiReceived(play, uchar(d1), uchar(d2), uchar(d3));
    };
    deliver(0, 0xB0, 7, 0);
    MidiInbox& box = Access::midiInbox(w);
    QCOMPARE(box.isIdle(), !inbox);

    allocations = 0;
    counting = true;
    for (int i = 0; i < 1000; ++i) {
        deliver(0, 0xB0, 7, i & 0x7F); // moves and starts
        deliver(1, 0xE0, i & 0x7F, 0); // 14 bits
        deliver(0, 0xF8, 0, 0);        // nothing learned
    }
    box.drain();
    counting = false;
    QCOMPARE(allocations.load(), 0L);
    QVERIFY(box.isIdle());
    QCOMPARE(box.wakeUps(), quint64(inbox ? 1 : 0));
    QCOMPARE(box.dropped(), quint64(0));
    QCOMPARE(f.speed(0), (999 & 0x7F) - 64);
    QCOMPARE(f.speed(1), (999 & 0x7F) - 64);
    // The wake-up still posted finds nothing left to deliver.
    f.settle();
    QCOMPARE(f.speed(0), (999 & 0x7F) - 64);
}

void TestPlayPathAlloc::keyPlay()
{
    ControlsFixture f;
    f.writeSettings("[General]\nControlModeRight=KEYBOARD\nKeyboardUpR=87\nKeyboardDownR=83\n"
                    "KeyboardStartR=32\n");
    f.start();
    QWidget* target = f.ui().centralwidget;
    QKeyEvent up(QEvent::KeyPress, Qt::Key_W, Qt::NoModifier);
    QKeyEvent down(QEvent::KeyPress, Qt::Key_S, Qt::NoModifier);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_S, Qt::NoModifier);
    QKeyEvent start(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier);
    QKeyEvent other(QEvent::KeyPress, Qt::Key_Q, Qt::NoModifier);
    for (QKeyEvent* event : {&up, &start})
        Access::filter(*f.window, target, event);

    allocations = 0;
    counting = true;
    for (int i = 0; i < 1000; ++i) {
        for (QKeyEvent* event : {&up, &down, &release, &start, &other})
            Access::filter(*f.window, target, event);
    }
    counting = false;
    QCOMPARE(allocations.load(), 0L);
    QCOMPARE(f.speed(1), 0);
}

void TestPlayPathAlloc::controllerPlay()
{
    ControlsFixture f(1);
    f.start();
    f.useController(0, 1);
    f.useController(1, 1);
    CXBOXController* pad = Access::controllers(*f.window).at(0);

    // Emitted in the game thread, the handlers (whose context is the game)
    // run at once, so only their own work is counted.
    long counted = -1;
    QMetaObject::invokeMethod(
        &f.pong(),
        [&] {
            emit pad->controllerXbox(ctrlLeftThumbX, 1000);
            emit pad->buttonXbox(btnA, true);
            allocations = 0;
            counting = true;
            for (int i = 0; i < 1000; ++i) {
                emit pad->controllerXbox(ctrlLeftThumbX, SHORT(i * 32));
                emit pad->controllerXbox(ctrlRightThumbY, SHORT(-i * 32));
                emit pad->buttonXbox(btnA, (i & 1) != 0);
            }
            counting = false;
            counted = allocations.load();
        },
        Qt::BlockingQueuedConnection);
    QCOMPARE(counted, 0L);
    QCOMPARE(f.speed(0), 999 * 32 / 512);
}

QTEST_MAIN(TestPlayPathAlloc)
#include "tst_playpathalloc.moc"
