#pragma once

#include <QFile>
#include <QString>

// A downloaded installer, opened once for its checks and held open until it
// has been started, so that what is started is what was checked. On Windows
// the handle shares neither writing nor deleting; elsewhere the file is
// opened without following a link and started through its descriptor.
class HeldFile
{
public:
    HeldFile() = default;
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;
    ~HeldFile();

    bool Open(const QString& path);
#ifndef Q_OS_WIN
    // Opens name inside the folder open as dirFd (which must outlive this);
    // displayPath names it in messages.
    bool OpenAt(int dirFd, const QString& name, const QString& displayPath);
#endif
    // Reads the file through the held handle, from its start.
    QFile& Reader()
    {
        return reader;
    }
    // The Windows HANDLE, or nullptr elsewhere.
    void* NativeHandle() const
    {
        return handle;
    }
    const QString& Path() const
    {
        return path;
    }

    // Marks the file as in use, so that the cleanup of interrupted downloads
    // leaves it alone (Windows: the open handle already does).
    bool MarkInUse();

    // Gives the file the name newName in its folder at once, replacing what
    // is there (a link there is itself replaced, never followed); on Windows
    // through the held handle, which stays open.
    bool RenameTo(const QString& newName);

    // Starts the held file as a separate process (no arguments, this
    // program's working directory) from the handle itself, never by looking
    // its name up again. Empty, or why it could not be started (a phrase).
    QString Start();

private:
    QString path;
    QFile reader;
    int fd = -1;
    void* handle = nullptr;
#ifndef Q_OS_WIN
    int dirFd = -1; // -1: name is relative to the working directory
    QString name;   // relative to dirFd
#endif
};
