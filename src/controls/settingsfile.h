#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSettings>
#include <QString>
#include <QTimer>

// The settings file on disk. The program's values go through one QSettings
// object, but the file is read and written by our own INI reader and writer:
// only plain one-line values are taken (Qt's encoded "@Variant(...)" forms,
// which can nest deep enough to exhaust the stack, never are), a line that
// cannot be read costs that line alone, and a write that does not reach the
// disk leaves the previous file in place. After every write that reads back
// right, a last good copy ("<file>.bak") is kept, and a file that is found
// empty or missing keys at start takes them from there.
class SettingsFile : public QObject
{
public:
    // What the reader makes of a file's text.
    struct Parsed
    {
        // "key" for [General] (or before any section), "Section/key" otherwise.
        QMap<QString, QString> values;
        // 1-based numbers of the lines that were not taken.
        QList<int> ignoredLines;
    };
    static Parsed Parse(const QByteArray& text);
    // The file's text for these values: [General] first, plain values where
    // they can be, quoted ones otherwise. Values of other types are left out.
    static QByteArray Compose(const QSettings::SettingsMap& values);
    // The QSettings format that reads and writes through Parse and Compose.
    static QSettings::Format Format();

    // Removes a lock file that no process can have written: QLockFile writes
    // its owner right after creating it, so one still empty (or unreadable)
    // after a short look is what a crash left, and waiting for it to age
    // would stall the first write for half a minute.
    static void ClearStaleLock(const QString& lockPath);

    // Opens the file (relative to the current directory), clears a stale
    // lock and restores keys from the last good copy.
    explicit SettingsFile(const QString& path);
    // Writes what is pending, then releases the settings object.
    ~SettingsFile() override;

    QSettings* settings() const { return store; }

    // A value changed: it is written and checked shortly, from the event loop.
    void Changed();
    // Writes what is pending now and reads the file back. True when the file
    // holds exactly the program's values; then the last good copy follows it.
    bool Commit();

    QString backupPath() const { return path + QStringLiteral(".bak"); }

private:
    void RestoreFromBackup();
    void RefreshBackup(const QByteArray& text);

    QString path;
    QSettings* store = nullptr;
    QTimer commitTimer;
    bool failureLogged = false;
};
