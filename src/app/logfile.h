#pragma once

#include <QString>
#include <QtGlobal>

// The program's log: every message of Qt's logger, from any thread, also goes
// to a file a user can send ("rallyxon.log" beside ".pong"), with the time,
// its category and its level. The file is kept under a size: when it would
// grow past it, it becomes the one previous copy (".1") and a new one starts.
namespace LogFile {

inline constexpr char kFileName[] = "rallyxon.log";
inline constexpr qint64 kDefaultMaxBytes = 1024 * 1024;

// Starts copying messages into `path`; false (and messages go on only to
// where they went before) when the file cannot be opened. Messages still go
// to the previous handler as well.
bool Install(const QString& path, qint64 maxBytes = kDefaultMaxBytes);
// Stops copying and closes the file.
void Uninstall();
// The file being written, empty when none.
QString Path();

} // namespace LogFile
