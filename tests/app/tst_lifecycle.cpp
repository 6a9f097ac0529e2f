// Start-up and shutdown of the main window: what it reads from ".pong", what
// it writes back, and that bad settings files do no harm.
#include "badbey.h"
#include "mainwindow.h"
#include "mainwindowtestaccess.h"
#include "pong.h"
#include "settingsfile.h"
#include "settingskeys.h"
#include "tempworkdir.h"

#include <QtTest>
#include <QtWidgets>

#include <csignal>

namespace {

// Writes the bytes as they are, without QSettings or SettingsFile in between, so that malformed
// content reaches the window unchanged. An existing file is replaced.
void writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), content.size());
}

// The value on disk now, invalid when the file lacks it.
QVariant storedValue(const QString& key)
{
    // The relative path resolves in the current working directory, as the window's own settings
    // do, so a test needs a live TempWorkDir when it calls this.
    QFile file(QStringLiteral(".pong"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Parsing the bytes directly shows what has reached the disk, where a QSettings object could
    // answer from values held in memory.
    const QMap<QString, QString> values = SettingsFile::Parse(file.readAll()).values;
    // An invalid result tells a missing key from an empty value; toInt() alone would give 0 for
    // both.
    return values.contains(key) ? QVariant(values.value(key)) : QVariant();
}

// Finds a child by type and object name. A missing one ends the whole test program with its name
// in the message, so callers can use the result without a null check.
template <typename T> T* widget(QWidget& w, const char* name)
{
    T* child = w.findChild<T*>(QString::fromLatin1(name));
    if (!child)
        qFatal("no widget %s", name);
    return child;
}

// Builds the window and lets its first load run, as the event loop would.
std::unique_ptr<MainWindow> startWindow()
{
    auto w = std::make_unique<MainWindow>();
    w->show();
    // The window does its first load from the event loop, not in its constructor. Without this
    // pass the tests would see the form's own values instead of the stored ones.
    QCoreApplication::processEvents();
    return w;
}

} // namespace

// A typical test prepares ".pong", starts a window, looks at its widgets, destroys it and then
// reads the file again, because the destructor is what saves. There is no init or cleanup: each
// test declares its TempWorkDir before the window. Locals are destroyed in reverse order, so even
// when a failed check returns early the window still saves into its own directory.
class TestLifecycle : public QObject
{
    Q_OBJECT

private slots:
    void startWithoutSettingsFile()
    {
        TempWorkDir dir;
        auto w = std::make_unique<MainWindow>();
        // Looked at before the event loop runs: the first load processes
        // events, and once the game's own first load (100 ms on) has run
        // the label shows the connection.
        auto* status = widget<QLabel>(*w, "statusLabel");
        // The form places this label in its grid; the window's constructor has moved it to the
        // status bar by now.
        QCOMPARE(status->parentWidget(), w->statusBar());
        QCOMPARE(status->text(), QStringLiteral("BEYOND Not started"));
        QCOMPARE(status->styleSheet(), QString());

        w->show();
        QCoreApplication::processEvents();
        QCOMPARE(widget<QSlider>(*w, "speedSlider")->value(), 20);
        QCOMPARE(widget<QSlider>(*w, "sensLSlider")->value(), 512);
        QCOMPARE(widget<QSlider>(*w, "sensRSlider")->value(), 512);
        QVERIFY(widget<QRadioButton>(*w, "leftXboxRadio")->isChecked());
        QVERIFY(widget<QRadioButton>(*w, "rightXboxRadio")->isChecked());

        // Destroying the window creates the file, although no setting was changed.
        w.reset();
        QVERIFY(QFile::exists(dir.filePath(QStringLiteral(".pong"))));
        QCOMPARE(storedValue(QStringLiteral("SensL")).toInt(), 512);
        QCOMPARE(storedValue(QStringLiteral("SensR")).toInt(), 512);
    }

    void storedValuesAreClamped_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("speed");
        QTest::addColumn<int>("sensL");
        QTest::addColumn<int>("sensR");
        QTest::newRow("in range") << QByteArray("[General]\nBallSpeed=25\nSensL=300\nSensR=700\n") << 25
                                  << 300 << 700;
        // 769 is just one above the upper limit and has to come back as 768.
        QTest::newRow("too high") << QByteArray("[General]\nBallSpeed=50\nSensL=1000\nSensR=769\n") << 30
                                  << 768 << 768;
        QTest::newRow("too low") << QByteArray("[General]\nBallSpeed=5\nSensL=0\nSensR=-40\n") << 10 << 256
                                 << 256;
        // Text that is no integer converts to 0, and that is then clamped to the minimum: 10 and
        // 256, not the defaults 20 and 512 of a missing key. "1e3" counts as such text too, as an
        // integer conversion takes no exponent.
        QTest::newRow("not numbers") << QByteArray("[General]\nBallSpeed=fast\nSensL=\nSensR=1e3\n") << 10
                                     << 256 << 256;
    }
    void storedValuesAreClamped()
    {
        QFETCH(QByteArray, file);
        QFETCH(int, speed);
        QFETCH(int, sensL);
        QFETCH(int, sensR);
        TempWorkDir dir;
        writeFile(dir.filePath(QStringLiteral(".pong")), file);
        auto w = startWindow();
        QCOMPARE(widget<QSlider>(*w, "speedSlider")->value(), speed);
        QCOMPARE(widget<QSlider>(*w, "sensLSlider")->value(), sensL);
        QCOMPARE(widget<QSlider>(*w, "sensRSlider")->value(), sensR);
        // Clamped values are stored back at once, before any exit.
        QTRY_COMPARE_WITH_TIMEOUT(storedValue(QStringLiteral("BallSpeed")).toInt(), speed, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(storedValue(QStringLiteral("SensL")).toInt(), sensL, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(storedValue(QStringLiteral("SensR")).toInt(), sensR, 10000);
        // Looks again after the exit, since the save made there must not bring the unclamped
        // values back.
        w.reset();
        QCOMPARE(storedValue(QStringLiteral("SensL")).toInt(), sensL);
        QCOMPARE(storedValue(QStringLiteral("SensR")).toInt(), sensR);
    }

    // Only the exact strings "MIDI" and "XBOX" select those modes; anything else falls back to the
    // keyboard. That differs from a file without the key, which leaves both sides on Xbox.
    void controlModeStrings_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("left");
        QTest::addColumn<QString>("right");
        QTest::newRow("MIDI") << "MIDI"
                              << "leftMidiRadio"
                              << "rightMidiRadio";
        QTest::newRow("XBOX") << "XBOX"
                              << "leftXboxRadio"
                              << "rightXboxRadio";
        QTest::newRow("KEYBOARD") << "KEYBOARD"
                                  << "leftKeyboardRadio"
                                  << "rightKeyboardRadio";
        QTest::newRow("midi") << "midi"
                              << "leftKeyboardRadio"
                              << "rightKeyboardRadio";
        QTest::newRow("Xbox") << "Xbox"
                              << "leftKeyboardRadio"
                              << "rightKeyboardRadio";
        QTest::newRow("empty") << ""
                               << "leftKeyboardRadio"
                               << "rightKeyboardRadio";
        // The leading blank has to survive both writing and reading; if it were trimmed, the row
        // would select MIDI.
        QTest::newRow("spaces") << " MIDI"
                                << "leftKeyboardRadio"
                                << "rightKeyboardRadio";
    }
    void controlModeStrings()
    {
        QFETCH(QString, stored);
        QFETCH(QString, left);
        QFETCH(QString, right);
        TempWorkDir dir;
        {
            // The settings format itself does the writing here, so an empty value or a leading
            // blank is encoded the way the reader expects. The end of the scope flushes the file.
            QSettings file(QStringLiteral(".pong"), SettingsFile::Format());
            file.setValue(QStringLiteral("ControlModeLeft"), stored);
            file.setValue(QStringLiteral("ControlModeRight"), stored);
        }
        auto w = startWindow();
        QVERIFY(w->findChild<QRadioButton*>(left)->isChecked());
        QVERIFY(w->findChild<QRadioButton*>(right)->isChecked());
    }

    // The rows above store the same mode for both sides, so mixed-up keys would go unnoticed
    // there. Two different modes reveal them.
    void eachSideReadsItsOwnMode()
    {
        TempWorkDir dir;
        writeFile(dir.filePath(QStringLiteral(".pong")),
                  "[General]\nControlModeLeft=MIDI\nControlModeRight=KEYBOARD\n");
        auto w = startWindow();
        QVERIFY(widget<QRadioButton>(*w, "leftMidiRadio")->isChecked());
        QVERIFY(widget<QRadioButton>(*w, "rightKeyboardRadio")->isChecked());
    }

    void settingsFileFollowsWorkingDirectory()
    {
        TempWorkDir first;
        writeFile(first.filePath(QStringLiteral(".pong")), "[General]\nSensL=300\n");
        // The directory made last is the current one, so the window has to load 700 and not 300.
        TempWorkDir second;
        writeFile(second.filePath(QStringLiteral(".pong")), "[General]\nSensL=700\n");

        auto w = startWindow();
        QCOMPARE(widget<QSlider>(*w, "sensLSlider")->value(), 700);
        widget<QSlider>(*w, "sensLSlider")->setValue(650);
        w.reset();

        // Read by its full path, as the relative name now leads to the second directory. The 300
        // must be untouched by the window's save.
        QSettings firstFile(first.filePath(QStringLiteral(".pong")), SettingsFile::Format());
        QCOMPARE(firstFile.value(QStringLiteral("SensL")).toInt(), 300);
        QCOMPARE(storedValue(QStringLiteral("SensL")).toInt(), 650);
    }

    // Whatever the file holds, the window starts, and the keys it can read
    // survive the rewrite at exit.
    void malformedSettingsFile_data()
    {
        // Each row holds CC_00=176 and CC_01=7 in readable form next to the damage, before it,
        // after it or on both sides. Those two values are what malformedSettingsFile looks for
        // after the rewrite.
        QTest::addColumn<QByteArray>("file");
        QTest::newRow("junk lines") << QByteArray(
            "[General]\nCC_00=176\ngarbage\n=novalue\n\xff\xfe\x01\x02\nCC_01=7\n");
        // Here the two keys come before any section header and must be read all the same.
        QTest::newRow("unterminated section") << QByteArray("CC_00=176\nCC_01=7\n[Gen\nSensR=300\n");
        QTest::newRow("nul bytes") << QByteArray("[General]\nCC_00=176\nCC_01=7\n\0\0\0BallSpeed=\0\n", 40);
        // Both numbers are beyond the range of an int, so the conversion fails and the sliders
        // must still end up within their limits.
        QTest::newRow("huge numbers")
            << QByteArray("[General]\nCC_00=176\nCC_01=7\nSensL=99999999999999999999\n"
                          "BallSpeed=-99999999999999999999\n");
        QTest::newRow("long line") << QByteArray("[General]\nCC_00=176\nCC_01=7\nSensR=") +
                                          QByteArray(200000, '9') + "\n";
        QTest::newRow("quoted and escaped")
            << QByteArray("[General]\nCC_00=176\nCC_01=7\nControlModeLeft=\"MI\\\nDI\n"
                          "SensL=@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\xff)\n");
        // The quote is never closed. The lines after it must still count as keys of their own and
        // not as part of its value.
        QTest::newRow("stray quote before the keys")
            << QByteArray("[General]\nControlModeLeft=\"MIDI\nBallSpeed=25\nCC_00=176\nSensL=300\nCC_01=7\n");
        QByteArray garbage;
        // 131 is odd, so 256 steps in a row give each byte value once. The 4096 bytes hold all of
        // them 16 times, line breaks, quotes and brackets included.
        for (int i = 0; i < 4096; ++i)
            garbage += char(i * 131 % 256);
        QTest::newRow("4 KB of garbage before the keys") << garbage + "\n[General]\nCC_00=176\nCC_01=7\n";
        // Decoded, this list of lists would exhaust the stack.
        QTest::newRow("nested variant") << "[General]\nCC_00=176\nSensL=@Variant(" +
                                               QByteArray("\\0\\0\\0\\t\\0\\0\\0\\x1").repeated(200000) +
                                               "\\0\\0\\0\\x2\\0\\0\\0\\0)\nCC_01=7\n";
    }
    void malformedSettingsFile()
    {
        QFETCH(QByteArray, file);
        TempWorkDir dir;
        writeFile(dir.filePath(QStringLiteral(".pong")), file);
        auto w = startWindow();
        // The rows lead to different slider values, so only the valid ranges are checked.
        const int speed = widget<QSlider>(*w, "speedSlider")->value();
        QVERIFY(speed >= 10 && speed <= 30);
        const int sens = widget<QSlider>(*w, "sensLSlider")->value();
        QVERIFY(sens >= 256 && sens <= 768);
        w.reset();
        QCOMPARE(storedValue(QStringLiteral("CC_00")).toInt(), 176);
        QCOMPARE(storedValue(QStringLiteral("CC_01")).toInt(), 7);
        // What could not be read is gone, not folded into another value.
        QFile written(dir.filePath(QStringLiteral(".pong")));
        QVERIFY(written.open(QIODevice::ReadOnly));
        // The window's own output has to parse without a single ignored line.
        QCOMPARE(SettingsFile::Parse(written.readAll()).ignoredLines, QList<int>());
    }

    void settingsFileThatCannotBeOpened()
    {
        TempWorkDir dir;
        // A directory with the file's name makes every attempt to open the settings fail, for
        // reading as well as for writing.
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral(".pong")));
        auto w = startWindow();
        QCOMPARE(widget<QSlider>(*w, "speedSlider")->value(), 20);
        QCOMPARE(widget<QSlider>(*w, "sensLSlider")->value(), 512);
        w.reset();
        // The window must neither remove the directory nor replace it with a file.
        QVERIFY(QFileInfo(dir.filePath(QStringLiteral(".pong"))).isDir());
    }

    // A store that a queued event makes while the destructor drains the event
    // loop must neither touch a freed object nor be lost.
    void lateStoreDuringShutdownIsKept()
    {
        TempWorkDir dir;
        auto w = startWindow();
        MainWindow* raw = w.get();
        // The call stays queued until the destructor processes events. By then reset() has already
        // cleared w, hence the raw pointer. With the window as context Qt would drop the call once
        // the object is gone, so finding 176 in the file shows that it ran in time.
        QMetaObject::invokeMethod(
            raw, [raw] { MainWindowTestAccess::store(*raw, SettingsKeys::CC_00, 176); },
            Qt::QueuedConnection);
        w.reset();
        QCOMPARE(storedValue(QStringLiteral("CC_00")).toInt(), 176);
        // The regular save took place too, and the late store did not replace it.
        QCOMPARE(storedValue(QStringLiteral("SensL")).toInt(), 512);
    }

    // A missing-library report that arrives while the window is being
    // destroyed opens no box: the window is already on its way out.
    void requestExitDuringShutdownDoesNothing_data()
    {
        QTest::addColumn<bool>("queuedBefore");
        QTest::newRow("signal during the final event processing") << false;
        QTest::newRow("call queued before the shutdown") << true;
    }
    void requestExitDuringShutdownDoesNothing()
    {
        QFETCH(bool, queuedBefore);
        TempWorkDir dir;
        auto w = startWindow();
        bool boxShown = false;
        // Timers also fire inside the nested event loop of a modal box. Should a box open, it is
        // noted and dismissed, and the test fails instead of hanging.
        QTimer poll;
        poll.setInterval(5);
        connect(&poll, &QTimer::timeout, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                boxShown = true;
                box->button(QMessageBox::Ok)->click();
            }
        });
        poll.start();
        if (queuedBefore) {
            // Posted now but delivered only when the destructor processes events, as nothing
            // before w.reset() runs the event loop.
            QMetaObject::invokeMethod(w.get(), "RequestExit", Qt::QueuedConnection);
        } else {
            BadBey* binding = MainWindowTestAccess::pong(*w).Binding();
            // Nothing here waits out the 10 ms, so the signal can come only while the destructor
            // is processing events. With binding as context the timer does nothing if that object
            // is destroyed first.
            QTimer::singleShot(10, binding, [binding] { emit binding->reqExit(); });
        }
        w.reset();
        QVERIFY(!boxShown);
        QCOMPARE(storedValue(QStringLiteral("SensL")).toInt(), 512);
    }

#ifdef Q_OS_UNIX
    // Ctrl+C or a service manager's SIGTERM closes the window as its close
    // button does, a box waiting for the operator included.
    void quitSignalClosesTheWindow_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::addColumn<bool>("boxOpen");
        QTest::newRow("SIGINT") << SIGINT << false;
        QTest::newRow("SIGTERM") << SIGTERM << false;
        QTest::newRow("SIGHUP") << SIGHUP << false;
        QTest::newRow("SIGTERM over the missing-library box") << SIGTERM << true;
    }
    void quitSignalClosesTheWindow()
    {
        QFETCH(int, signalNumber);
        QFETCH(bool, boxOpen);
        TempWorkDir dir;
        auto w = startWindow();
        // Differs from the default 512, so the comparison after the exit proves a real save.
        widget<QSlider>(*w, "sensLSlider")->setValue(300);
        // The delay lets the signal arrive while an event loop is running: the one of QTRY_VERIFY,
        // or the box's own when RequestExit has opened one.
        QTimer::singleShot(20, [&] { ::raise(signalNumber); });
        if (boxOpen)
            QMetaObject::invokeMethod(w.get(), "RequestExit"); // returns once the box is gone
        QTRY_VERIFY(!w->isVisible());
        // Closing the window must take the open box along, though nobody has pressed its button.
        QVERIFY(!QApplication::activeModalWidget());
        w.reset();
        QCOMPARE(storedValue(QStringLiteral("SensL")).toInt(), 300);
        // The handlers go with the window: the next one installs its own.
        auto next = startWindow();
        // Without a newly installed handler the default action of these signals would end the test
        // program here.
        QTimer::singleShot(20, [&] { ::raise(signalNumber); });
        QTRY_VERIFY(!next->isVisible());
    }

    // Settings that cannot be written never hold up a close from outside:
    // no box waits for an operator who may not be there.
    void quitSignalNeverWaitsOnTheSettings()
    {
        TempWorkDir dir;
        // A directory under this name stands in the way of the lock, so the settings cannot be
        // saved.
        QVERIFY(QDir().mkdir(QStringLiteral(".pong.lock")));
        auto w = startWindow();
        widget<QSlider>(*w, "sensLSlider")->setValue(300);
        QTimer::singleShot(20, [] { ::raise(SIGTERM); });
        QTRY_VERIFY(!w->isVisible());
        QVERIFY(!QApplication::activeModalWidget());
        w.reset();
        // Confirms that the save really was blocked; otherwise the test would have shown nothing
        // about a failing one.
        QVERIFY(!storedValue(QStringLiteral("SensL")).isValid());
    }
#endif

    void requestExitTellsTheOperatorAndCloses()
    {
        TempWorkDir dir;
        auto w = startWindow();
        QVERIFY(w->isVisible());
        QString title, text;
        // RequestExit returns only after the box has closed, so the look at the box is scheduled
        // beforehand and runs within the box's event loop. If there is no box, title and text stay
        // empty and the comparisons below fail.
        QTimer::singleShot(50, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            title = box->windowTitle();
            text = box->text();
            QCOMPARE(box->icon(), QMessageBox::Critical);
            QCOMPARE(box->parent(), nullptr);
            box->button(QMessageBox::Ok)->click();
        });
        QMetaObject::invokeMethod(w.get(), "RequestExit");
        QCOMPARE(title, QStringLiteral("BEYOND DLL Not Found"));
        QCOMPARE(text, QStringLiteral("BEYOND DLL was not Found, the program will exit"));
        QVERIFY(!w->isVisible());
        w.reset();
        // Leaving because of the missing library still saves the settings.
        QCOMPARE(storedValue(QStringLiteral("SensR")).toInt(), 512);
    }
};

QTEST_MAIN(TestLifecycle)
#include "tst_lifecycle.moc"
