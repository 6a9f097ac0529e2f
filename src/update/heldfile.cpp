#include "heldfile.h"

#include "systemerror.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#ifdef Q_OS_WIN
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>
#else
#include <QProcess>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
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

#ifdef Q_OS_WIN

namespace {

bool FileIdentity(HANDLE file, BY_HANDLE_FILE_INFORMATION& info)
{
    return file != INVALID_HANDLE_VALUE && GetFileInformationByHandle(file, &info);
}

bool SameIdentity(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b)
{
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

// True when the image that process was made from is the file open as held.
bool ImageIs(HANDLE process, HANDLE held)
{
    std::vector<wchar_t> image(32768);
    DWORD size = DWORD(image.size());
    if (!QueryFullProcessImageNameW(process, 0, image.data(), &size))
        return false;
    // Attributes only: this open neither conflicts with the held handle nor changes the file.
    const HANDLE opened = CreateFileW(image.data(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    BY_HANDLE_FILE_INFORMATION started = {};
    BY_HANDLE_FILE_INFORMATION expected = {};
    const bool same =
        FileIdentity(opened, started) && FileIdentity(held, expected) && SameIdentity(started, expected);
    if (opened != INVALID_HANDLE_VALUE)
        CloseHandle(opened);
    return same;
}

} // namespace

bool HeldFile::Open(const QString& filePath)
{
    path = QFileInfo(filePath).absoluteFilePath();
    // DELETE access lets the held handle itself rename the file; others may only read it.
    const HANDLE opened =
        CreateFileW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(path).utf16()), GENERIC_READ | DELETE,
                    FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (opened == INVALID_HANDLE_VALUE)
        return false;
    // A reparse point at the file's own name would lead somewhere else: it is opened itself and refused.
    FILE_ATTRIBUTE_TAG_INFO tag = {};
    if (!GetFileInformationByHandleEx(opened, FileAttributeTagInfo, &tag, sizeof(tag)) ||
        (tag.FileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
        CloseHandle(opened);
        return false;
    }
    fd = _open_osfhandle(reinterpret_cast<intptr_t>(opened), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(opened);
        return false;
    }
    handle = opened;
    return reader.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle);
}

bool HeldFile::MarkInUse()
{
    return handle != nullptr;
}

bool HeldFile::RenameTo(const QString& newName)
{
    const QString target = QFileInfo(path).absolutePath() + u'/' + newName;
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
    path = target;
    return true;
}

QString HeldFile::Start()
{
    if (!handle)
        return QCoreApplication::translate("MainWindow", "it is not open");
    // The held handle lets nobody write, rename or delete the file, so its
    // name still leads to it; the process is made suspended and runs only
    // once its image is known to be this very file.
    const std::wstring program = QDir::toNativeSeparators(path).toStdWString();
    std::wstring commandLine = L"\"" + program + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                        CREATE_SUSPENDED | CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup, &process))
        return SystemErrorText(GetLastError());
    QString reason;
    if (ImageIs(process.hProcess, static_cast<HANDLE>(handle))) {
        if (ResumeThread(process.hThread) == DWORD(-1)) {
            reason = SystemErrorText(GetLastError());
            TerminateProcess(process.hProcess, 1);
        }
    } else {
        TerminateProcess(process.hProcess, 1);
        reason = QCoreApplication::translate("MainWindow",
                                             "the program started is not the installer that was checked");
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return reason;
}

#else

bool HeldFile::OpenAt(int folder, const QString& fileName, const QString& displayPath)
{
    path = displayPath;
    dirFd = folder;
    name = fileName;
    fd = ::openat(dirFd < 0 ? AT_FDCWD : dirFd, QFile::encodeName(name).constData(),
                  O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat info = {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        fd = -1;
        return false;
    }
    return reader.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle);
}

bool HeldFile::Open(const QString& filePath)
{
    return OpenAt(-1, filePath, QFileInfo(filePath).absoluteFilePath());
}

bool HeldFile::MarkInUse()
{
    return fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
}

bool HeldFile::RenameTo(const QString& newName)
{
    const int folder = dirFd < 0 ? AT_FDCWD : dirFd;
    const qsizetype slash = name.lastIndexOf(u'/');
    const QString target = slash < 0 ? newName : name.left(slash + 1) + newName;
    if (::renameat(folder, QFile::encodeName(name).constData(), folder,
                   QFile::encodeName(target).constData()) != 0)
        return false;
    name = target;
    path = QFileInfo(path).absolutePath() + u'/' + newName;
    return true;
}

QString HeldFile::Start()
{
    if (fd < 0)
        return QCoreApplication::translate("MainWindow", "it is not open");
        // Through the descriptor: the kernel starts the open file itself,
        // whatever its name leads to by now. The child inherits the descriptor
        // (a script's interpreter opens it again by that name), read-only.
#ifdef Q_OS_LINUX
    const QString program = QStringLiteral("/proc/self/fd/%1").arg(fd);
#else
    const QString program = QStringLiteral("/dev/fd/%1").arg(fd);
#endif
    struct stat info = {};
    if (::fstat(fd, &info) != 0 || ::fchmod(fd, (info.st_mode & 0777) | S_IXUSR) != 0)
        return SystemErrorText(errno);
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags < 0 || ::fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC) != 0)
        return SystemErrorText(errno);
    QProcess process;
    process.setProgram(program);
    const bool started = process.startDetached();
    ::fcntl(fd, F_SETFD, flags);
    if (!started)
        return process.errorString();
    return QString();
}

#endif
