#include "heldfile.h"

#include <QDir>
#include <QFileInfo>

#ifdef Q_OS_WIN
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstring>
#include <vector>
#else
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#endif

HeldFile::~HeldFile()
{
    reader.close();
    if (fd >= 0) {
#ifdef Q_OS_WIN
        _close(fd); // closes the handle too
#else
        ::close(fd);
#endif
    }
}

bool HeldFile::Open(const QString& filePath)
{
    path = QFileInfo(filePath).absoluteFilePath();
#ifdef Q_OS_WIN
    // DELETE access lets the held handle itself rename the file; others may only read it.
    const HANDLE opened =
        CreateFileW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(path).utf16()), GENERIC_READ | DELETE,
                    FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (opened == INVALID_HANDLE_VALUE)
        return false;
    fd = _open_osfhandle(reinterpret_cast<intptr_t>(opened), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(opened);
        return false;
    }
    handle = opened;
#else
    fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
#endif
    return reader.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle);
}

bool HeldFile::RenameTo(const QString& to)
{
    const QString target = QFileInfo(to).absoluteFilePath();
#ifdef Q_OS_WIN
    const std::wstring name = QDir::toNativeSeparators(target).toStdWString();
    const size_t nameBytes = name.size() * sizeof(wchar_t);
    std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + nameBytes);
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = TRUE;
    info->RootDirectory = nullptr;
    info->FileNameLength = DWORD(nameBytes);
    std::memcpy(info->FileName, name.data(), nameBytes);
    if (!SetFileInformationByHandle(handle, FileRenameInfo, info, DWORD(buffer.size())))
        return false;
#else
    if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(target).constData()) != 0)
        return false;
#endif
    path = target;
    return true;
}
