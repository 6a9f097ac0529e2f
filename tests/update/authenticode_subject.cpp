// The small program that the Authenticode and update tests sign. Started as
// an installer, it leaves "installer-ran" in its working directory, holding
// the path of its own image (UTF-16), so a test sees which file ran.
#include <windows.h>

int main()
{
    wchar_t image[32768];
    const DWORD length = GetModuleFileNameW(nullptr, image, sizeof(image) / sizeof(image[0]));
    const HANDLE marker = CreateFileW(L"installer-ran", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (marker == INVALID_HANDLE_VALUE)
        return 1;
    DWORD written = 0;
    WriteFile(marker, image, length * sizeof(wchar_t), &written, nullptr);
    CloseHandle(marker);
    return 0;
}
