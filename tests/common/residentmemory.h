#pragma once

// Resident memory of a running process, for the tests and tools that watch a
// long run for growth.

#include <QByteArray>
#include <QFile>
#include <QString>

// kB, from /proc; -1 where there is no such file or line.
inline qint64 ResidentKb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}
