#pragma once

#include <QFile>
#include <QString>

// A downloaded installer, opened once for its checks and held open until it
// has been started. On Windows the handle shares neither writing nor
// deleting, so what is started is what was checked; elsewhere the file is
// opened without following a link.
class HeldFile
{
public:
    HeldFile() = default;
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;
    ~HeldFile();

    bool Open(const QString& path);
    // Reads the file through the held handle, from its start.
    QFile& Reader() { return reader; }
    // The Windows HANDLE, or nullptr elsewhere.
    void* NativeHandle() const { return handle; }
    const QString& Path() const { return path; }

    // Gives the file the name to at once, replacing what is there (a link
    // there is itself replaced, never followed); on Windows through the held
    // handle, which stays open.
    bool RenameTo(const QString& to);

private:
    QString path;
    QFile reader;
    int fd = -1;
    void* handle = nullptr;
};
