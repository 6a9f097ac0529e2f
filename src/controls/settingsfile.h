#pragma once

#include <QByteArray>
#include <QList>
#include <QLockFile>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariant>

#include <memory>
#include <optional>

// The settings file on disk and the program's values from it.
//
// The file is read and written by our own INI reader and writer: only plain
// one-line values are taken (Qt's encoded "@Variant(...)" forms, which can
// nest deep enough to exhaust the stack, never are), and a line that cannot
// be read costs that line alone.
//
// Several programs may use one file (two windows started in one folder). Each
// write therefore takes the file as it is on disk at that moment and changes
// only the keys this program changed, under the lock "<file>.lock" that
// QSettings also takes, so a program whose settings still go through QSettings
// keeps out of the way. The lock is waited for briefly: a lock that cannot be
// taken (held, left behind where it cannot be removed, a folder of that name)
// fails the write, the changes stay pending and are tried again shortly.
//
// After every write that reads back right a last good copy ("<file>.bak") is
// kept; at start the keys whose lines in the file are damaged are taken from
// there. A missing file or a missing key gives the defaults.
class SettingsFile : public QObject
{
    Q_OBJECT

public:
    // What the reader makes of a file's text.
    struct Parsed
    {
        // "key" for [General] (or before any section), "Section/key" otherwise.
        QMap<QString, QString> values;
        // 1-based numbers of the lines that were not taken.
        QList<int> ignoredLines;
        // The names that lines not taken start with, as "key" or "Section/key";
        // a damaged line that starts with no name adds none.
        QSet<QString> damagedNames;
        // Some damaged line starts with no name.
        bool unnamedDamage = false;
    };
    static Parsed Parse(const QByteArray& text);
    // The file's text for these values: [General] first, plain values where
    // they can be, quoted ones otherwise. Values of other types are left out.
    static QByteArray Compose(const QSettings::SettingsMap& values);
    // A QSettings format that reads and writes through Parse and Compose.
    static QSettings::Format Format();

    // Removes a lock file that no process can have written: QLockFile writes
    // its owner right after creating it, so one still empty (or unreadable)
    // after a short look is what a crash left, and waiting for it to age
    // would stall writes for half a minute.
    static void ClearStaleLock(const QString& lockPath);

    // The longest a write waits for the lock, so that a held lock never
    // stalls the window.
    static constexpr int kLockWaitMs = 40;
    // Changes are written together this long after the first of them.
    static constexpr int kCoalesceMs = 200;
    // A failed write is tried again after this long.
    static constexpr int kRetryMs = 2000;

    // Opens the file (relative to the current directory) and reads it.
    explicit SettingsFile(const QString& path, QObject* parent = nullptr);
    // Tries once more to write what is pending.
    ~SettingsFile() override;

    // The program's values, with QSettings' names. A change is written
    // shortly, from the event loop; a value set to what is held already is no
    // change.
    QVariant value(const QString& key, const QVariant& defaultValue = QVariant()) const;
    bool contains(const QString& key) const;
    QStringList allKeys() const;
    void setValue(const QString& key, const QVariant& value);
    void remove(const QString& key);
    // Removes every key this program holds.
    void clear();
    QString fileName() const { return path; }

    // A value this program took as its default for a missing key: held as
    // that, and written only where the file still lacks the key, so that it
    // never overwrites what another program has stored meanwhile.
    void fill(const QString& key, const QVariant& value);

    // Writes what is pending now. True when nothing is left pending.
    bool Commit();
    bool HasPending() const { return !pending.isEmpty(); }
    QStringList PendingKeys() const { return pending.keys(); }
    // Why the last write failed; empty once a write has succeeded.
    QString LastError() const { return lastError; }
    // Another running program that had this file open when this one opened
    // it ("process 1234"), or empty.
    QString OtherUser() const { return otherUser; }

    QString backupPath() const { return path + QStringLiteral(".bak"); }
    QString lockPath() const { return path + QStringLiteral(".lock"); }
    // Held for as long as a program has the file open.
    QString presencePath() const { return path + QStringLiteral(".inuse"); }

signals:
    // Every failed write, with its reason; it is tried again after kRetryMs.
    void writeFailed(const QString& reason);
    // A write succeeded after one or more had failed.
    void writeRecovered();

private:
    // One pending change: the text to store, or none for a removal.
    struct Change
    {
        std::optional<QString> text;
        bool onlyIfAbsent = false;
    };
    void Schedule();
    // Writes the pending changes; the keys that did not reach the disk, and
    // the reason, when some did not.
    QStringList WritePending(QString& reason);
    QString LockFailure(QLockFile& lock);
    // From the file's own reading, or null when it exists but cannot be read.
    void RestoreFromBackup(const Parsed* onDisk);
    void RefreshBackup(const QByteArray& text);
    void TakePresence();

    QString path;
    QMap<QString, QVariant> held;
    QMap<QString, Change> pending;
    QTimer commitTimer;
    QTimer retryTimer;
    QString lastError;
    // A lock file without an owner, as it looked at the last failed write.
    std::optional<QByteArray> ownerlessLock;
    std::unique_ptr<QLockFile> presence;
    QString otherUser;
};
