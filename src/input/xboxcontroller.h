#pragma once

// Game-controller poller: reads one controller every 10 ms in a thread of its
// own and reports each change of a button or stick axis as a signal.

#include "xinputplatform.h"

#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <array>
#include <atomic>
#include <memory>

// The numbers are stored in the settings file: never renumber.
enum buttonList {
    btnA = 0,
    btnB = 1,
    btnX = 2,
    btnY = 3,
    btnStart = 4,
    btnBack = 5,
    btnDpadUp = 6,
    btnDpadDown = 7,
    btnDpadLeft = 8,
    btnDpadRight = 9,
    btnLeftTrigger = 10,
    btnRightTrigger = 11,
    btnLeftThumb = 12,
    btnRightThumb = 13,
    btnLeftShoulder = 14,
    btnRightShoulder = 15,
};

enum controllerList {
    ctrlLeftThumbX = 0,
    ctrlLeftThumbY = 1,
    ctrlRightThumbX = 2,
    ctrlRightThumbY = 3,
};

Q_DECLARE_METATYPE(buttonList)
Q_DECLARE_METATYPE(controllerList)

// Magnitudes below this read as 0.
constexpr int kThumbDeadZone = 3000;
// An axis value after the dead zone; 16-bit, so -32768 stays as it is.
SHORT DeadZoned(SHORT raw);

class CXBOXController : public QObject
{
    Q_OBJECT
public:
    // number: the controller number 1 to 4 shown to the operator.
    CXBOXController(int number, QObject* parent = nullptr);
    ~CXBOXController() override;

    // From the GUI thread: polling every 10 ms runs between start and stop.
    // Its clock runs in the poller's own thread, so that a GUI thread kept
    // busy never delays a poll (a blackout button is matched there).
    void start();
    void stop();

    // One state query; used right after construction, before the poller has
    // its thread.
    bool isConnected();
    XINPUT_STATE getState();
    std::uint32_t vibrate(unsigned short left, unsigned short right);

    std::uint32_t UserIndex() const { return userIndex; }
    bool isPolling() const { return polling.load(std::memory_order_acquire); }
    // The worker thread once FirstLoad has run, null before.
    QThread* WorkerThread() const { return workerThread.data(); }

public slots:
    void FirstLoad();
    void CheckStates();

signals:
    void killThread();
    void buttonXbox(buttonList index, bool pressed);
    void controllerXbox(controllerList index, SHORT val);

private:
    // Worker thread only.
    XINPUT_STATE padState{};
    // Set and cleared by start and stop; the clock polls only while it is set.
    std::atomic<bool> polling{false};
    // Worker thread only: made there at the first load, deleted there before
    // the thread ends.
    QTimer* pollTimer = nullptr;
    QPointer<QThread> workerThread;
    std::uint32_t userIndex;
    // Worker thread only: the last reported values.
    std::array<bool, 16> buttonStates{};
    std::array<SHORT, 4> axisValues{};
    // Fixed at construction, so the polling thread never sees it change.
    const std::shared_ptr<XInputPlatform> platform;
};
