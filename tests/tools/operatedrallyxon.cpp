// The whole application with a scripted operator, for the tests and
// measurements that need the game shown: whenever BEYOND is connected it
// selects the first zone, shows the game and enables the output, as the
// operator would after every (re)connection. With --play both paddles
// follow the ball and serve, so the game keeps going. With --keyboard the
// players do what the README's keyboard quick start says: both sides are
// switched to Keyboard, Start, Up and Down are learned for each side through
// the learn buttons, and they then play with those keys, sent into the window
// as key presses. With --dac the ".pong" chooses a network DAC, which no
// BEYOND connection announces: the operator shows the game and enables the
// output once the window is up.
//
// Prints one line per status change ("status connected <ms>" or "status
// disconnected <ms>", on the monotonic clock that other processes share)
// and, when ended by SIGTERM or SIGINT,
// a summary of how long the game thread kept work waiting (probes posted to
// it every 2 ms) and of its resident memory.

#include "mainwindow.h"
#include "mainwindowtestaccess.h"
#include "pong.h"
#include "pongtestaccess.h"
#include "residentmemory.h"
#include "signalwatcher.h"
#include "ui_mainwindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <functional>

namespace {

// Filled in the game thread by the probes.
std::atomic<int64_t> probes{0};
std::atomic<int64_t> probesOver1ms{0};
std::atomic<int64_t> slowestProbeNs{0};

void Say(const char* text)
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::printf("%s %lld\n", text, static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000);
    std::fflush(stdout);
}

// A key press or release as the keyboard gives it to the window's widget
// that has the focus.
void SendKey(QWidget* fallback, int key, bool press)
{
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : fallback;
    QKeyEvent event(press ? QEvent::KeyPress : QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

struct SideKeys
{
    QPushButton* learnStart;
    QPushButton* learnUp;
    QPushButton* learnDown;
    int start, up, down;
};

// The two keyboard players: they learn their keys, then keep their paddle
// under the ball and press Start now and then.
class KeyboardPlayers : public QObject
{
public:
    KeyboardPlayers(Ui::MainWindow* form, Pong* pong) : form(form), pong(pong)
    {
        sides[0] = {form->learnStartL, form->learnUpL, form->learnDownL, Qt::Key_S, Qt::Key_W, Qt::Key_X};
        sides[1] = {form->learnStartR, form->learnUpR, form->learnDownR, Qt::Key_L, Qt::Key_Up, Qt::Key_Down};
    }

    // Each step a moment after the last, as a person would click and type.
    void Learn()
    {
        QList<std::function<void()>> steps;
        // The operator clicks into the window first, so that it has the keys.
        steps << [this] { form->centralwidget->window()->activateWindow(); } <<
            [this] { form->leftKeyboardRadio->click(); } << [this] { form->rightKeyboardRadio->click(); };
        for (const SideKeys& side : sides) {
            for (auto [button, key] :
                 {std::pair{side.learnStart, side.start}, std::pair{side.learnUp, side.up},
                  std::pair{side.learnDown, side.down}}) {
                // Structured bindings are captured through copies: clang 14
                // cannot capture them by name.
                steps << [b = button] { b->click(); };
                steps << [this, k = key] {
                    SendKey(form->centralwidget, k, true);
                    SendKey(form->centralwidget, k, false);
                };
            }
        }
        for (int i = 0; i < steps.size(); ++i)
            QTimer::singleShot(300 + 150 * i, this, steps[i]);
        QTimer::singleShot(300 + 150 * int(steps.size()), this, [this] { Play(); });
    }

private:
    void Play()
    {
        connect(&playTimer, &QTimer::timeout, this, [this] {
            const PongState state = PongTestAccess::Get(*pong);
            Follow(0, state.ballY - state.leftPaddleY);
            Follow(1, state.ballY - state.rightPaddleY);
            // Start presses far enough apart to count each.
            if (++tick % 12 == 0) {
                for (const SideKeys& side : sides) {
                    SendKey(form->centralwidget, side.start, true);
                    SendKey(form->centralwidget, side.start, false);
                }
            }
        });
        playTimer.start(30);
    }

    void Follow(int side, int32_t distance)
    {
        const int wanted = distance > 1500 ? sides[side].up : distance < -1500 ? sides[side].down : 0;
        if (wanted == held[side])
            return;
        if (held[side] != 0)
            SendKey(form->centralwidget, held[side], false);
        if (wanted != 0)
            SendKey(form->centralwidget, wanted, true);
        held[side] = wanted;
    }

    Ui::MainWindow* form;
    Pong* pong;
    SideKeys sides[2];
    int held[2] = {0, 0};
    int tick = 0;
    QTimer playTimer;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const bool play = app.arguments().contains(QStringLiteral("--play"));
    const bool keyboard = app.arguments().contains(QStringLiteral("--keyboard"));
    const bool dac = app.arguments().contains(QStringLiteral("--dac"));

    MainWindow window;
    window.show();
    Ui::MainWindow* form = &MainWindowTestAccess::ui(window);
    Pong* pong = &MainWindowTestAccess::pong(window);

    QObject::connect(pong, &Pong::beyCoStatus, &window, [form](BeyondState state) {
        // Runs after the window's own RefreshBeyondStatus, connected first.
        if (state != BeyondConnected) {
            Say("status disconnected");
            return;
        }
        if (form->zoneComboBox->count() > 1)
            form->zoneComboBox->setCurrentIndex(1);
        if (!form->showButton->isChecked())
            form->showButton->click();
        if (!form->enableButton->isChecked())
            form->enableButton->click();
        Say("status connected");
    });

    if (dac) {
        QTimer::singleShot(500, &window, [form] {
            if (!form->showButton->isChecked())
                form->showButton->click();
            if (!form->enableButton->isChecked())
                form->enableButton->click();
            Say("status dac output");
        });
    }

    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, &window, [pong] {
        // Until its first load the game lives in the GUI thread.
        if (pong->thread() == QThread::currentThread())
            return;
        QElapsedTimer posted;
        posted.start();
        QMetaObject::invokeMethod(
            pong,
            [posted] {
                const int64_t ns = posted.nsecsElapsed();
                probes.fetch_add(1);
                if (ns > 1'000'000)
                    probesOver1ms.fetch_add(1);
                int64_t slowest = slowestProbeNs.load();
                while (ns > slowest && !slowestProbeNs.compare_exchange_weak(slowest, ns)) {
                }
            },
            Qt::QueuedConnection);
    });
    probe.start(2);

    QTimer autopilot;
    if (play) {
        QObject::connect(&autopilot, &QTimer::timeout, pong, [pong] {
            const PongState state = PongTestAccess::Get(*pong);
            const auto follow = [&](int side, int32_t paddleY) {
                pong->SetPaddleSpeed(side, std::clamp((state.ballY - paddleY) / 6, -250, 250));
            };
            follow(0, state.leftPaddleY);
            follow(1, state.rightPaddleY);
            pong->PressStart(0);
            pong->PressStart(1);
        });
        autopilot.start(30);
    }

    KeyboardPlayers players(form, pong);
    if (keyboard)
        players.Learn();

    const qint64 memoryAtStart = ResidentKb(QCoreApplication::applicationPid());
    qint64 memoryAfterWarmUp = -1;
    QTimer::singleShot(5000, &window, [&memoryAfterWarmUp] {
        memoryAfterWarmUp = ResidentKb(QCoreApplication::applicationPid());
    });

    SignalWatcher watcher;
    QObject::connect(&watcher, &SignalWatcher::terminationRequested, &window, &QWidget::close);
    const int result = app.exec();
    probe.stop();
    autopilot.stop();

    std::printf("probes: %lld\nprobes over 1 ms: %lld\nslowest probe us: %lld\n"
                "resident kB at start: %lld\nresident kB after 5 s: %lld\nresident kB at end: %lld\n",
                static_cast<long long>(probes.load()), static_cast<long long>(probesOver1ms.load()),
                static_cast<long long>(slowestProbeNs.load() / 1000), memoryAtStart, memoryAfterWarmUp,
                ResidentKb(QCoreApplication::applicationPid()));
    std::fflush(stdout);
    return result;
}
