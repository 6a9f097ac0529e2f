#pragma once

#include <QString>
#include <QtGlobal>

// The program's log: every message of Qt's logger, from any thread, also goes
// to a file a user can send ("rallyxon.log" beside ".pong"), with the time,
// its category and its level. The file is kept under a size: when it would
// grow past it, it becomes the one previous copy (".1") and a new one starts
// with the session's first lines, so that a flood cannot rotate them away.
//
// A message repeated (same category, level and text) within a minute of its
// first is written once; how many more came follows as one line
// ("... 1840 more like this in the last minute: <text>") when the minute is
// over and the next message comes, or when the log closes. The repeats go
// neither to the file nor to the previous handler. Fatal messages always go.
namespace LogFile {

inline constexpr char kFileName[] = "rallyxon.log";
inline constexpr qint64 kDefaultMaxBytes = 1024 * 1024;
inline constexpr int kRepeatWindowMs = 60000;

// Starts copying messages into `path`; false (and messages go on only to
// where they went before) when the file cannot be opened. Messages still go
// to the previous handler as well. `repeatWindowMs` is for tests.
bool Install(const QString& path, qint64 maxBytes = kDefaultMaxBytes, int repeatWindowMs = kRepeatWindowMs);
// Stops copying and closes the file.
void Uninstall();
// The file being written, empty when none.
QString Path();

} // namespace LogFile
