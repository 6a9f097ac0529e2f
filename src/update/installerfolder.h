#pragma once

#include <QFile>
#include <QString>

class HeldFile;

// The folder below the working directory that downloaded installers go to.
// It is checked once and then only used through what was opened: where
// others can write, a path looked up again could lead elsewhere.
//
// On Unix the folder must be the user's own and writable by nobody else (a
// missing one is made private), and every file in it is reached through the
// folder's descriptor. On Windows it must be a real folder, not a reparse
// point that could lead anywhere.
class InstallerFolder
{
public:
    InstallerFolder() = default;
    InstallerFolder(const InstallerFolder&) = delete;
    InstallerFolder& operator=(const InstallerFolder&) = delete;
    ~InstallerFolder();

    // Opens (creating) the folder name below the working directory. Empty, or
    // why the folder cannot be used, for the operator.
    QString Open(const QString& name);

    // The folder's absolute path, for messages.
    const QString& Path() const { return path; }
    QString FilePath(const QString& fileName) const { return path + u'/' + fileName; }

    // Removes the ".download-*" files that an interrupted earlier download
    // left, when they are ours and no program has them open. Returns how many.
    int RemoveStaleDownloads();

    // Why fileName cannot take the installer (a folder in its place, say),
    // or empty when it is free or a file that may be replaced.
    QString NameBlocked(const QString& fileName) const;

    // Creates a fresh ".download-*" file, open for reading and writing in
    // file, which nobody else can have reached; marked as in use for as long
    // as it is open. Empty, or why not.
    QString CreateDownload(QFile& file, QString& fileName);

    // Opens fileName read-only, never through a link, into held.
    bool Hold(const QString& fileName, HeldFile& held) const;

    // Removes fileName (a download that is not kept).
    void Remove(const QString& fileName) const;

#ifndef Q_OS_WIN
    int Descriptor() const
    {
        return fd;
    }
#endif

private:
    QString path;
#ifdef Q_OS_WIN
    void* handle = nullptr; // the folder, held against renaming
#else
    int fd = -1;
#endif
};

// Whether name is one that CreateDownload gives.
bool IsDownloadName(const QString& name);
