// A small Windows program that a smoke-run script starts beside the program
// under test, in the same Wine session, to act on its windows as a user
// would: find one by its title, press a key in it, click into it, close it.
//
//   windowpoke find TITLE             the client area "x y width height" on screen; exit 1 without the window
//   windowpoke key TITLE VK [MS]      the key with virtual-key code VK (decimal), held MS milliseconds
//   windowpoke click X Y              a left click at screen position X, Y
//   windowpoke close TITLE            asks the window to close, as its close button does
//   windowpoke query-end TITLE        asks the window whether the session may end, as logging off does;
//                                     prints its answer (1 yes, 0 no)
//   windowpoke end TITLE              tells the window that the session ends now
//
// Exit codes: 0 done, 1 no such window, 2 bad arguments.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

namespace {

struct Search
{
    const wchar_t* title;
    HWND found;
};

BOOL CALLBACK matchTitle(HWND window, LPARAM param)
{
    auto* search = reinterpret_cast<Search*>(param);
    if (!IsWindowVisible(window))
        return TRUE;
    wchar_t text[512];
    const int length = GetWindowTextW(window, text, 512);
    if (length > 0 && std::wcscmp(text, search->title) == 0) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

HWND findWindow(const wchar_t* title)
{
    Search search{title, nullptr};
    EnumWindows(matchTitle, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Brings the window to the front, so that keyboard input goes to it.
void activate(HWND window)
{
    SetForegroundWindow(window);
    SetActiveWindow(window);
    SetFocus(window);
    Sleep(100);
}

void sendKey(WORD vk, bool up)
{
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = vk;
    input.ki.wScan = static_cast<WORD>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
    input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    SendInput(1, &input, sizeof input);
}

void sendMouse(DWORD flags)
{
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dwFlags = flags;
    SendInput(1, &input, sizeof input);
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 3)
        return 2;
    const std::wstring command = argv[1];

    if (command == L"click" && argc == 4) {
        SetCursorPos(_wtoi(argv[2]), _wtoi(argv[3]));
        Sleep(50);
        sendMouse(MOUSEEVENTF_LEFTDOWN);
        Sleep(50);
        sendMouse(MOUSEEVENTF_LEFTUP);
        return 0;
    }

    HWND window = findWindow(argv[2]);
    if (!window)
        return 1;

    if (command == L"find" && argc == 3) {
        RECT client{};
        GetClientRect(window, &client);
        POINT origin{0, 0};
        ClientToScreen(window, &origin);
        std::printf("%ld %ld %ld %ld\n", origin.x, origin.y, client.right - client.left,
                    client.bottom - client.top);
        return 0;
    }
    if (command == L"key" && (argc == 4 || argc == 5)) {
        const auto vk = static_cast<WORD>(_wtoi(argv[3]));
        activate(window);
        sendKey(vk, false);
        Sleep(argc == 5 ? static_cast<DWORD>(_wtoi(argv[4])) : 50);
        sendKey(vk, true);
        return 0;
    }
    if (command == L"close" && argc == 3) {
        PostMessageW(window, WM_CLOSE, 0, 0);
        return 0;
    }
    // Sent, not posted, as the system does: the window answers before the call returns.
    if ((command == L"query-end" || command == L"end") && argc == 3) {
        const bool query = command == L"query-end";
        DWORD_PTR answer = 0;
        if (!SendMessageTimeoutW(window, query ? WM_QUERYENDSESSION : WM_ENDSESSION, query ? 0 : TRUE,
                                 ENDSESSION_LOGOFF, SMTO_NORMAL, 10000, &answer))
            return 1;
        if (query)
            std::printf("%d\n", int(answer));
        return 0;
    }
    return 2;
}
