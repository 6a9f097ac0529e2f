/*
 * Manages the one folder that downloads are written to, checked in and removed from. Open comes
 * first and must have returned an empty string, because the other methods build on the path and
 * the handle or descriptor it sets. On Unix they reach files relative to that descriptor; on
 * Windows they use full paths, which keep leading to the same folder because the open handle
 * blocks its renaming. A download is created under a random name, written through the caller's
 * QFile, then reopened with Hold or dropped with Remove. RemoveStaleDownloads recognises leftovers
 * by the same name form.
 */
#include "installerfolder.h"

#include "heldfile.h"
#include "systemerror.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QRandomGenerator>
#include <QRegularExpression>

#ifdef Q_OS_WIN
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <string>
#else
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// These free functions have no translation context of their own, so they name one; HeldFile's
// messages use the same context.
QString tr(const char* text)
{
    return QCoreApplication::translate("MainWindow", text);
}

QString FolderRefused(const QString& name, const QString& why)
{
    return tr("The folder \"%1\" cannot be used: %2.").arg(name, why);
}

// 64 random bits in base 36 need at most 13 digits, since 2^64 is about 1.8e19 and 36^13 about
// 1.7e20. IsDownloadName depends on that length and on lower-case digits, so change the two
// together.
QString FreshDownloadName()
{
    return QStringLiteral(".download-") + QString::number(QRandomGenerator::system()->generate64(), 36);
}

#ifdef Q_OS_WIN
std::wstring Native(const QString& path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}
#endif

} // namespace

// Judges the form of the name alone: ".download-3w5e11264sgsf", the largest 64-bit number, passes
// with 13 digits, while ".download-X1" fails for its capital. Whether the entry is a plain file is
// for the caller to check.
bool IsDownloadName(const QString& name)
{
    static const QRegularExpression pattern(QStringLiteral("^\\.download-[0-9a-z]{1,13}$"));
    return pattern.match(name).hasMatch();
}

#ifdef Q_OS_WIN

InstallerFolder::~InstallerFolder()
{
    if (handle)
        CloseHandle(static_cast<HANDLE>(handle));
}

QString InstallerFolder::Open(const QString& name)
{
    path = QDir::currentPath() + u'/' + name;
    const std::wstring native = Native(path);
    // An existing name is no error yet, even if it is a file or a link; the attributes read from
    // the opened handle settle that below.
    if (!CreateDirectoryW(native.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        return FolderRefused(name, SystemErrorText(GetLastError()));
    // Held open without sharing deletion, nobody can rename it or put
    // something else in its place while it is used.
    const HANDLE opened =
        CreateFileW(native.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (opened == INVALID_HANDLE_VALUE)
        return FolderRefused(name, SystemErrorText(GetLastError()));
    // Asked of the handle and not of the path, so the answer describes the very object now held.
    // The open did not follow a reparse point, so a link shows its own attributes here and not
    // those of its target.
    FILE_ATTRIBUTE_TAG_INFO tag = {};
    QString refused;
    if (!GetFileInformationByHandleEx(opened, FileAttributeTagInfo, &tag, sizeof(tag)))
        refused = FolderRefused(name, SystemErrorText(GetLastError()));
    else if (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        refused = FolderRefused(name, tr("it is a link (a reparse point), which could lead anywhere"));
    else if (!(tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        refused = FolderRefused(name, tr("a file of that name is in the way"));
    // The destructor closes only an accepted folder's handle; a refused one is closed here and the
    // member stays null.
    if (refused.isEmpty())
        handle = opened;
    else
        CloseHandle(opened);
    return refused;
}

int InstallerFolder::RemoveStaleDownloads()
{
    int removed = 0;
    WIN32_FIND_DATAW found = {};
    const HANDLE search = FindFirstFileW(Native(path + QStringLiteral("/.download-*")).c_str(), &found);
    // This is also the result when no name matches, so an empty folder simply counts as 0.
    if (search == INVALID_HANDLE_VALUE)
        return 0;
    do {
        // The search pattern only narrows the listing: it also finds names such as
        // ".download-notes.txt", which the full form rules out because of its second dot.
        const QString name = QString::fromWCharArray(found.cFileName);
        if (!IsDownloadName(name) ||
            (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
            continue;
        // A file that a running download holds is open without shared deletion: this fails for it.
        if (DeleteFileW(Native(FilePath(name)).c_str()))
            ++removed;
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return removed;
}

QString InstallerFolder::NameBlocked(const QString& fileName) const
{
    // A failed query counts as free, which covers the usual case that nothing has this name yet.
    const DWORD attributes = GetFileAttributesW(Native(FilePath(fileName)).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return tr("A folder named \"%1\" is in the way of the installer.").arg(fileName);
    return QString();
}

// Only a name already taken leads to another of the 16 attempts; other failures end the search at
// once. On success file owns the open handle and fileName is set; on failure fileName keeps its
// old value.
QString InstallerFolder::CreateDownload(QFile& file, QString& fileName)
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QString candidate = FreshDownloadName();
        // Not shared at all: it cannot be read, changed or removed by anyone while it is written.
        const HANDLE created = CreateFileW(Native(FilePath(candidate)).c_str(), GENERIC_READ | GENERIC_WRITE,
                                           0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (created == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS)
                continue;
            return tr("The installer cannot be saved: %1").arg(SystemErrorText(GetLastError()));
        }
        // Ownership moves in steps: the descriptor takes over the handle, then file takes over the
        // descriptor. Each failure closes the current owner first and deletes afterwards, because
        // a file opened without sharing cannot be deleted while it is open.
        const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(created), _O_BINARY);
        if (fd < 0) {
            CloseHandle(created);
            DeleteFileW(Native(FilePath(candidate)).c_str());
            return tr("The installer cannot be saved.");
        }
        if (!file.open(fd, QIODevice::ReadWrite | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
            _close(fd);
            DeleteFileW(Native(FilePath(candidate)).c_str());
            return tr("The installer cannot be saved: %1").arg(file.errorString());
        }
        fileName = candidate;
        return QString();
    }
    return tr("The installer cannot be saved: no free name for the download.");
}

// The QFile from CreateDownload must be closed first: it shares nothing, so a second open fails
// while it lasts.
bool InstallerFolder::Hold(const QString& fileName, HeldFile& held) const
{
    return held.Open(FilePath(fileName));
}

void InstallerFolder::Remove(const QString& fileName) const
{
    DeleteFileW(Native(FilePath(fileName)).c_str());
}

#else

InstallerFolder::~InstallerFolder()
{
    if (fd >= 0)
        ::close(fd);
}

QString InstallerFolder::Open(const QString& name)
{
    path = QDir::currentPath() + u'/' + name;
    // The system calls get the relative name, resolved against the working directory; the absolute
    // path serves messages.
    const QByteArray native = QFile::encodeName(name);
    // Made private: nobody else may put anything into it.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return FolderRefused(name, SystemErrorText(errno));
    // Refusing a link or a non-directory within the open itself leaves no gap between a check and
    // the use.
    fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // Saved because the lstat below may overwrite errno.
        const int error = errno;
        struct stat info = {};
        // This lookup only words the message, as the open has already failed. It precedes the
        // ENOTDIR test because opening a link with these flags can give ENOTDIR too, which would
        // then be reported as a file.
        if (::lstat(native.constData(), &info) == 0 && S_ISLNK(info.st_mode))
            return FolderRefused(name, tr("it is a link, which could lead anywhere"));
        if (error == ENOTDIR)
            return FolderRefused(name, tr("a file of that name is in the way"));
        return FolderRefused(name, SystemErrorText(error));
    }
    struct stat info = {};
    if (::fstat(fd, &info) != 0)
        return FolderRefused(name, SystemErrorText(errno));
    // Mode 0700 applies only to a folder that mkdir has just made, so an existing one must pass
    // the owner and mode tests. After a refusal here fd stays open until the destructor closes it.
    if (info.st_uid != ::geteuid())
        return FolderRefused(name, tr("it belongs to another user"));
    // Reading by others is allowed: 0755 passes, while 0775 is refused for its group write bit.
    if (info.st_mode & (S_IWGRP | S_IWOTH))
        return FolderRefused(name,
                             tr("other users can write to it (make it private: chmod 700 %1)").arg(name));
    return QString();
}

int InstallerFolder::RemoveStaleDownloads()
{
    // fdopendir takes over its descriptor and closedir closes it, so the listing gets its own and
    // fd stays usable. Opening "." afresh also gives it a separate read position, so each call
    // lists from the start.
    const int listing = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0)
        return 0;
    DIR* dir = ::fdopendir(listing);
    if (!dir) {
        ::close(listing);
        return 0;
    }
    // Names are gathered before anything is unlinked, so the folder does not change under readdir.
    // They are kept as raw bytes, so unlinkat gets exactly the name that was listed.
    QList<QByteArray> names;
    while (const dirent* entry = ::readdir(dir)) {
        if (IsDownloadName(QFile::decodeName(entry->d_name)))
            names.append(QByteArray(entry->d_name));
    }
    ::closedir(dir);

    int removed = 0;
    for (const QByteArray& name : names) {
        // Without O_NONBLOCK, opening a FIFO of such a name would wait for a writer.
        const int file = ::openat(fd, name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (file < 0)
            continue;
        // The conditions run left to right with the unlink last, so it happens only once the lock
        // is obtained. HeldFile::MarkInUse takes the same lock, which spares a file held for
        // starting as well.
        struct stat info = {};
        // A download in progress holds its lock: only files that nobody uses go.
        if (::fstat(file, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
            ::flock(file, LOCK_EX | LOCK_NB) == 0 && ::unlinkat(fd, name.constData(), 0) == 0)
            ++removed;
        ::close(file);
    }
    return removed;
}

QString InstallerFolder::NameBlocked(const QString& fileName) const
{
    struct stat info = {};
    if (::fstatat(fd, QFile::encodeName(fileName).constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return QString();
    if (S_ISDIR(info.st_mode))
        return tr("A folder named \"%1\" is in the way of the installer.").arg(fileName);
    // A link may stay, because the later rename replaces the link itself. A FIFO, socket or device
    // is refused.
    if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode))
        return tr("Something that is not a file, named \"%1\", is in the way of the installer.")
            .arg(fileName);
    return QString();
}

QString InstallerFolder::CreateDownload(QFile& file, QString& fileName)
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QString candidate = FreshDownloadName();
        // O_EXCL fails for any existing entry, a link included, so success means that this call
        // made the file, readable and writable by its owner alone.
        const int created = ::openat(fd, QFile::encodeName(candidate).constData(),
                                     O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (created < 0) {
            if (errno == EEXIST)
                continue;
            return tr("The installer cannot be saved: %1").arg(SystemErrorText(errno));
        }
        // In use while open: the cleanup of an interrupted download leaves it alone.
        ::flock(created, LOCK_EX | LOCK_NB);
        if (!file.open(created, QIODevice::ReadWrite | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
            ::close(created);
            ::unlinkat(fd, QFile::encodeName(candidate).constData(), 0);
            return tr("The installer cannot be saved: %1").arg(file.errorString());
        }
        // The lock belongs to the open file and ends when file closes it. To keep the download
        // protected after that, the held file needs its own MarkInUse.
        fileName = candidate;
        return QString();
    }
    return tr("The installer cannot be saved: no free name for the download.");
}

bool InstallerFolder::Hold(const QString& fileName, HeldFile& held) const
{
    // HeldFile stores this descriptor's number without duplicating it and uses it again in
    // RenameTo, so this object must outlive held.
    return held.OpenAt(fd, fileName, FilePath(fileName));
}

void InstallerFolder::Remove(const QString& fileName) const
{
    ::unlinkat(fd, QFile::encodeName(fileName).constData(), 0);
}

#endif
