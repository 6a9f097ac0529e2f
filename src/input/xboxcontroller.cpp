/*
 * Turns polled gamepad state into change signals. Construction queues FirstLoad, which moves the
 * object into a worker thread and starts a repeating timer there; each tick runs CheckStates while
 * the polling flag is set. CheckStates compares fresh reads with the last reported values and
 * emits only differences. isConnected, getState and vibrate bypass all this and query the platform
 * in the caller's thread.
 */
#include "xboxcontroller.h"

#include <cstdlib>
#include <utility>

namespace {

struct ButtonSource
{
    buttonList button;
    std::uint16_t mask; // 0: a trigger
};

// In the order in which each poll reads them.
constexpr ButtonSource kButtons[] = {
    {btnDpadUp, XInputCode::DpadUp},
    {btnDpadDown, XInputCode::DpadDown},
    {btnDpadLeft, XInputCode::DpadLeft},
    {btnDpadRight, XInputCode::DpadRight},
    {btnA, XInputCode::A},
    {btnB, XInputCode::B},
    {btnX, XInputCode::X},
    {btnY, XInputCode::Y},
    {btnLeftThumb, XInputCode::LeftThumb},
    {btnRightThumb, XInputCode::RightThumb},
    {btnLeftShoulder, XInputCode::LeftShoulder},
    {btnRightShoulder, XInputCode::RightShoulder},
    {btnStart, XInputCode::Start},
    {btnBack, XInputCode::Back},
    {btnLeftTrigger, 0},
    {btnRightTrigger, 0},
};

constexpr controllerList kAxes[] = {ctrlLeftThumbX, ctrlLeftThumbY, ctrlRightThumbX, ctrlRightThumbY};

// Triggers have no threshold: a byte of 1 already counts as pressed. Other buttons test their bit,
// so wButtons 0x1001 reads as both A and DpadUp.
bool pressedIn(const XINPUT_GAMEPAD& pad, const ButtonSource& source)
{
    if (source.button == btnLeftTrigger)
        return pad.bLeftTrigger != 0;
    if (source.button == btnRightTrigger)
        return pad.bRightTrigger != 0;
    return (pad.wButtons & source.mask) != 0;
}

SHORT axisIn(const XINPUT_GAMEPAD& pad, controllerList axis)
{
    switch (axis) {
    case ctrlLeftThumbX:
        return pad.sThumbLX;
    case ctrlLeftThumbY:
        return pad.sThumbLY;
    case ctrlRightThumbX:
        return pad.sThumbRX;
    case ctrlRightThumbY:
        return pad.sThumbRY;
    }
    return 0;
}

} // namespace

SHORT DeadZoned(SHORT raw)
{
    // The cut is not rescaled: 2999 gives 0, while 3000 and -3000 pass unchanged, so the value
    // jumps at the edge.
    return std::abs(static_cast<int>(raw)) < kThumbDeadZone ? SHORT(0) : raw;
}

CXBOXController::CXBOXController(int number, QObject* parent)
    : QObject(parent), userIndex(static_cast<std::uint32_t>(number - 1)), platform(currentXInputPlatform())
{
    // Signals leave the worker thread, and queued delivery to receivers in other threads needs
    // these argument types registered.
    qRegisterMetaType<buttonList>("buttonList");
    qRegisterMetaType<controllerList>("controllerList");
    qRegisterMetaType<SHORT>("SHORT");
    QTimer::singleShot(0, this, &CXBOXController::FirstLoad);
}

CXBOXController::~CXBOXController()
{
    polling.store(false, std::memory_order_release);
    // The clock goes in its own thread, while that thread still runs.
    if (workerThread && workerThread->isRunning())
        QMetaObject::invokeMethod(
            this, [this] { delete std::exchange(pollTimer, nullptr); }, Qt::BlockingQueuedConnection);
    // The quit runs directly only in the thread that created workerThread, so destroy the
    // controller there; elsewhere it would be queued and the wait below could block.
    emit killThread();
    if (workerThread) {
        workerThread->wait();
        // Its deferred deletion may never run once the event loop has ended.
        delete workerThread.data();
    }
}

void CXBOXController::FirstLoad()
{
    if (workerThread)
        return;
    workerThread = new QThread();
    // Named before it starts, so debuggers and sanitizer reports show it.
    workerThread->setObjectName(QStringLiteral("Pad %1").arg(userIndex));
    connect(this, &CXBOXController::killThread, workerThread.data(), &QThread::quit);
    connect(workerThread.data(), &QThread::finished, workerThread.data(), &QObject::deleteLater);
    // Qt refuses to move an object that has a parent, so this relies on a null parent.
    moveToThread(workerThread.data());
    workerThread->start(QThread::InheritPriority);
    // Queued, since the object now belongs to the worker: the timer must be created and started in
    // the thread that runs it.
    QMetaObject::invokeMethod(this, [this] {
        pollTimer = new QTimer(this);
        pollTimer->setInterval(10);
        connect(pollTimer, &QTimer::timeout, this, [this] {
            if (polling.load(std::memory_order_acquire))
                CheckStates();
        });
        pollTimer->start();
    });
}

void CXBOXController::start()
{
    polling.store(true, std::memory_order_release);
}

void CXBOXController::stop()
{
    // The timer keeps ticking and the last reported values stay, so a button released while
    // stopped is reported at the first poll after start.
    polling.store(false, std::memory_order_release);
}

bool CXBOXController::isConnected()
{
    // A state of its own: padState belongs to the polling thread.
    XINPUT_STATE state{};
    return platform->getState(userIndex, &state) == XInputCode::Success;
}

XINPUT_STATE CXBOXController::getState()
{
    XINPUT_STATE state{};
    platform->getState(userIndex, &state);
    return state;
}

std::uint32_t CXBOXController::vibrate(unsigned short left, unsigned short right)
{
    XINPUT_VIBRATION vibration{};
    vibration.wLeftMotorSpeed = left;
    vibration.wRightMotorSpeed = right;
    return platform->setState(userIndex, &vibration);
}

void CXBOXController::CheckStates()
{
    // Each input comes from a read of its own, so an unplugged pad reads as
    // released buttons and centred sticks.
    for (const ButtonSource& source : kButtons) {
        // Cleared because the result code is ignored; otherwise a failed read could repeat the
        // previous one's values.
        padState = {};
        platform->getState(userIndex, &padState);
        const bool pressed = pressedIn(padState.Gamepad, source);
        if (pressed != buttonStates[source.button]) {
            buttonStates[source.button] = pressed;
            emit buttonXbox(source.button, pressed);
        }
    }
    for (const controllerList axis : kAxes) {
        padState = {};
        platform->getState(userIndex, &padState);
        // Filtered before comparing, so jitter from 120 to -80 stays 0 and emits nothing.
        const SHORT value = DeadZoned(axisIn(padState.Gamepad, axis));
        if (value != axisValues[axis]) {
            axisValues[axis] = value;
            emit controllerXbox(axis, value);
        }
    }
}
