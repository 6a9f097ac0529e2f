/*
 * Reads Esc from Windows raw input on a thread of its own, so a press gets through while the GUI
 * thread is busy. The constructor starts the thread and waits only for its id; the thread then
 * makes a message-only window, registers the keyboard for it and pumps messages. The destructor
 * ends that pump with WM_QUIT and joins the thread.
 */
#include "escapewatch.h"

#include "applog.h"

#include <QDebug>

#include <atomic>
#include <future>
#include <thread>
#include <utility>

#include <windows.h>

namespace {

// A window of this process has the keyboard: Esc pressed into another
// program is none of ours.
bool OursInFront()
{
    HWND front = GetForegroundWindow();
    DWORD process = 0;
    return front != nullptr && GetWindowThreadProcessId(front, &process) != 0 &&
           process == GetCurrentProcessId();
}

// Key-up events carry RI_KEY_BREAK and are dropped. A held key repeats its key-down, so one long
// press can return true many times.
bool IsEscapePress(LPARAM handle)
{
    RAWINPUT input{};
    UINT size = sizeof(input);
    if (GetRawInputData(reinterpret_cast<HRAWINPUT>(handle), RID_INPUT, &input, &size,
                        sizeof(RAWINPUTHEADER)) == UINT(-1))
        return false;
    return input.header.dwType == RIM_TYPEKEYBOARD && input.data.keyboard.VKey == VK_ESCAPE &&
           (input.data.keyboard.Flags & RI_KEY_BREAK) == 0;
}

} // namespace

struct EscapeWatch::Impl
{
    // Set before the thread starts and not changed after, so the thread calls it without a lock.
    std::function<void()> pressed;
    std::thread thread;
    DWORD threadId = 0;
    std::atomic<bool> watching{false};

    void Run(std::promise<DWORD>& started)
    {
        // The thread's message queue exists before anyone may post to it.
        MSG message;
        PeekMessageW(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
        // Releases the constructor before the keyboard is registered, so Watching() may still be
        // false just after construction.
        started.set_value(GetCurrentThreadId());

        HINSTANCE module = GetModuleHandleW(nullptr);
        WNDCLASSW type{};
        type.lpfnWndProc = DefWindowProcW;
        type.hInstance = module;
        type.lpszClassName = L"RallyxonEscapeWatch";
        if (!RegisterClassW(&type) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
            qCWarning(lcApp) << "Esc watch: no window class, error" << GetLastError();
            return;
        }
        HWND window = CreateWindowExW(0, type.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                      module, nullptr);
        if (!window) {
            qCWarning(lcApp) << "Esc watch: no message window, error" << GetLastError();
            return;
        }
        // Also while another window of this program, or none, has the focus.
        RAWINPUTDEVICE keyboard{0x01, 0x06, RIDEV_INPUTSINK, window};
        if (RegisterRawInputDevices(&keyboard, 1, sizeof(keyboard))) {
            watching = true;
        } else {
            qCWarning(lcApp) << "Esc watch: keyboard input not readable, error" << GetLastError();
        }
        // The null window filter lets in WM_QUIT, which is posted to the thread and not to a
        // window. It makes GetMessageW return 0; an error returns -1, and both end the loop.
        while (GetMessageW(&message, nullptr, 0, 0) > 0) {
            if (message.message == WM_INPUT && IsEscapePress(message.lParam) && OursInFront())
                pressed();
            // WM_INPUT's default handling frees what the system kept for it.
            DispatchMessageW(&message);
        }
        watching = false;
        keyboard.dwFlags = RIDEV_REMOVE;
        // RIDEV_REMOVE fails unless the target window is null.
        keyboard.hwndTarget = nullptr;
        RegisterRawInputDevices(&keyboard, 1, sizeof(keyboard));
        DestroyWindow(window);
    }
};

EscapeWatch::EscapeWatch(std::function<void()> pressed) : impl(std::make_unique<Impl>())
{
    impl->pressed = std::move(pressed);
    std::promise<DWORD> started;
    std::future<DWORD> id = started.get_future();
    impl->thread = std::thread([this, &started] { impl->Run(started); });
    impl->threadId = id.get();
}

EscapeWatch::~EscapeWatch()
{
    // If Run has already returned after a failed setup, the post has no effect and join returns at
    // once.
    PostThreadMessageW(impl->threadId, WM_QUIT, 0, 0);
    impl->thread.join();
}

bool EscapeWatch::Watching() const
{
    return impl->watching;
}
