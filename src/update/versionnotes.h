#pragma once

#include "rallyxonversion.h"

#include <QByteArray>
#include <QString>

// The line that encloses each entry of the published version notes.
inline constexpr char kNotesSeparator[] = "===========================================";

// What the version notes file says about the newest published version.
struct VersionNotes
{
    enum class Outcome {
        NoSeparator, // nothing usable came back: "Cannot connect to Website"
        ParseError,  // "Cannot parse Version file"
        UpToDate,    // "Software up to date"
        Older,       // "Living in the future?"
        Newer,       // a newer version is published
    };

    Outcome outcome = Outcome::NoSeparator;
    QString version;    // the version text exactly as written (set from UpToDate on)
    int hundredths = 0; // the version in hundredths (set from UpToDate on)
    QString notes;      // release notes of the newer version (Newer only)
};

// Largest version notes file that is read; a larger one is refused as
// unparsable rather than held in memory and shown.
inline constexpr qsizetype kMaxNotesFileSize = 64 * 1024;

// Reads the newest entry of a version notes file, byte by byte as Latin-1,
// and compares it with currentVersion (hundredths).
VersionNotes ReadVersionNotes(const QByteArray& body, int currentVersion = appVersion);

// The start of the release notes that the question box shows in its text,
// short enough that the box and its buttons stay on screen; cut says that
// the rest was left out (the box then carries the whole notes as details).
struct NotesPreview
{
    QString text;
    bool cut = false;
};
NotesPreview PreviewNotes(const QString& notes, int maxLines = 12, qsizetype maxChars = 600);

// The debug line that reports an outcome other than Newer.
const char* VersionNotesLogLine(VersionNotes::Outcome outcome);

// Folder below the working directory that receives downloaded installers.
inline constexpr char kInstallerFolder[] = "sw_fw";

// "sw_fw/Rallyxon_v" + version + "_setup.exe", or empty when the version text
// would make it name anything but a file directly inside "sw_fw".
QString InstallerRelativePath(const QString& version);
