/*
 * Turns a system error number into readable text, through FormatMessageW on Windows and strerror
 * elsewhere.
 */
#include "systemerror.h"

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cstring>
#endif

QString SystemErrorText(unsigned long code)
{
#ifdef Q_OS_WIN
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, DWORD(code), 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    // A length of 0 means the lookup failed, so the bare number is reported; trimmed() drops the
    // message's trailing line break.
    QString message = length ? QString::fromWCharArray(text, int(length)).trimmed()
                             : QStringLiteral("system error %1").arg(code);
    // The system allocated this buffer; message already holds its own copy.
    LocalFree(text);
    return message;
#else
    return QString::fromLocal8Bit(std::strerror(int(code)));
#endif
}
