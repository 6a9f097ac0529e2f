/*
 * Keeps settings in memory and stores them in an INI-style text file that several programs may
 * share. Parse and Compose turn text into values and back, for SettingsFile and for the QSettings
 * format alike. Lookups are answered from held, while a storable change goes to held and to
 * pending and starts a timer. Commit then takes the lock file, merges pending into what the disk
 * holds at that moment, replaces the file, reads it back and drops from pending what it finds
 * confirmed. What fails stays pending for a retry, and a confirmed write refreshes the backup from
 * which the constructor restores damaged keys.
 */
#include "settingsfile.h"

#include "controlslog.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>
#include <QSysInfo>
#include <QThread>

#include <algorithm>
#include <optional>
#include <utility>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#include <unistd.h>
#endif
#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

bool IsNameChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

bool IsName(const QByteArray& name)
{
    return !name.isEmpty() && std::all_of(name.begin(), name.end(), IsNameChar);
}

// The casts to uchar matter where char is signed: without them the bytes of a UTF-8 letter would
// be negative, count as below 0x20 and get every accented text refused.
bool HasControl(const QByteArray& text)
{
    for (char c : text)
        if ((uchar(c) < 0x20 && c != '\t') || uchar(c) == 0x7f)
            return true;
    return false;
}

std::optional<QString> Utf8(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    // The decoder converts only when its result becomes a QString, so the type must be spelled out
    // here: with auto, hasError() would be asked before anything was decoded.
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// A value as it stands after "key=", trimmed. Plain text is taken as it is;
// text in double quotes may hold \\ \" \n \r \t. Anything else (a stray
// quote, an unknown escape, control bytes, Qt's "@..." encodings) is refused.
std::optional<QString> DecodeValue(const QByteArray& raw)
{
    if (raw.startsWith('@') || HasControl(raw))
        return std::nullopt;
    if (!raw.startsWith('"')) {
        if (raw.contains('"'))
            return std::nullopt;
        return Utf8(raw);
    }
    // The size test catches a lone quote, which both starts and ends with one.
    if (raw.size() < 2 || !raw.endsWith('"'))
        return std::nullopt;
    QByteArray out;
    const qsizetype end = raw.size() - 1;
    for (qsizetype i = 1; i < end; ++i) {
        const char c = raw[i];
        if (c == '"')
            return std::nullopt;
        if (c != '\\') {
            out += c;
            continue;
        }
        // A backslash may not escape the closing quote. For the four bytes "a\" end is 3 and the
        // backslash sits at 2, so i becomes 3 and the text is refused as unterminated.
        if (++i >= end)
            return std::nullopt;
        switch (raw[i]) {
        case '\\':
            out += '\\';
            break;
        case '"':
            out += '"';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        default:
            return std::nullopt;
        }
    }
    return Utf8(out);
}

// Plain where Qt's own INI reader would read the text back unchanged, quoted
// otherwise; null for text that no line can hold.
std::optional<QByteArray> EncodeValue(const QString& value)
{
    const QByteArray bytes = value.toUtf8();
    // Parse trims around a value, so text with outer blanks has to be quoted to keep them.
    bool plain = !bytes.startsWith('@') && bytes == bytes.trimmed();
    for (char c : bytes) {
        if (c == '\n' || c == '\r' || c == '\t') {
            plain = false;
        } else if (uchar(c) < 0x20 || uchar(c) == 0x7f) {
            return std::nullopt;
        } else if (c == '"' || c == '\\' || c == ',' || c == ';' || c == '=' || c == '#') {
            plain = false;
        }
    }
    if (plain)
        return bytes;
    // Quotes would not help here: Qt's INI reader strips them first and then still takes a leading
    // @ for one of its encodings. Such a value lives in memory only.
    if (bytes.startsWith('@'))
        return std::nullopt;
    QByteArray out = "\"";
    for (char c : bytes) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += c;
        }
    }
    return out + '"';
}

// Gives text for whole numbers, booleans and strings; other types, such as doubles and lists, have
// no stored form. The type itself is not stored: an int 5 comes back as the string "5" in the next
// run, so callers must convert what they read.
std::optional<QString> ValueText(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Bool:
    case QMetaType::QString:
        return value.toString();
    default:
        return std::nullopt;
    }
}

// Everything reaches the disk, or false. A buffered device reports a full
// disk only when it is flushed, and a save file commits the truncated text
// unless the failure is seen first.
bool WriteWhole(QIODevice& device, const QByteArray& text)
{
    if (device.write(text) != text.size())
        return false;
    auto* file = qobject_cast<QFileDevice*>(&device);
    if (!file)
        return true;
    // Flushing hands Qt's buffer to the system, and only then can fsync push it to the disk.
    // EINVAL and EROFS mean that the file does not support syncing, which is not taken as a failed
    // write.
    if (!file->flush())
        return false;
#ifdef Q_OS_UNIX
    if (file->handle() >= 0 && ::fsync(file->handle()) != 0 && errno != EINVAL && errno != EROFS)
        return false;
#endif
    return true;
}

QString DeviceName(QIODevice& device)
{
    if (auto* file = qobject_cast<QFileDevice*>(&device))
        return file->fileName();
    return QStringLiteral("settings");
}

// Caps the list so that a badly damaged file cannot flood the log: 23 lines give the first 20
// numbers and " and 3 more".
QString LineList(const QList<int>& lines)
{
    constexpr int kShown = 20;
    QStringList numbers;
    for (int i = 0; i < lines.size() && i < kShown; ++i)
        numbers << QString::number(lines[i]);
    QString text = numbers.join(QStringLiteral(", "));
    if (lines.size() > kShown)
        text += QStringLiteral(" and %1 more").arg(lines.size() - kShown);
    return text;
}

SettingsFile::Parsed ReadLogged(QIODevice& device)
{
    SettingsFile::Parsed parsed = SettingsFile::Parse(device.readAll());
    if (!parsed.ignoredLines.isEmpty())
        qCDebug(lcControls).noquote()
            << QStringLiteral("Settings file %1: line %2 ignored (not a plain key=value line)")
                   .arg(DeviceName(device), LineList(parsed.ignoredLines));
    return parsed;
}

// Reports success even when lines were ignored, so QSettings loads the readable values instead of
// treating the whole file as a format error.
bool ReadDevice(QIODevice& device, QSettings::SettingsMap& map)
{
    const SettingsFile::Parsed parsed = ReadLogged(device);
    for (auto it = parsed.values.begin(); it != parsed.values.end(); ++it)
        map.insert(it.key(), it.value());
    return true;
}

bool WriteDevice(QIODevice& device, const QSettings::SettingsMap& map)
{
    return WriteWhole(device, SettingsFile::Compose(map));
}

// A lock file as QLockFile writes it starts with its owner's process number.
bool HasOwner(const QByteArray& content)
{
    const qsizetype end = content.indexOf('\n');
    // A lock without a line break is taken whole. An empty one names no owner, which is the state
    // between creating the file and filling it.
    const QByteArray pid = content.left(end < 0 ? content.size() : end).trimmed();
    if (pid.isEmpty())
        return false;
    for (char c : pid)
        if (c < '0' || c > '9')
            return false;
    return true;
}

std::optional<QByteArray> ReadSome(const QString& path, qint64 limit)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.read(limit);
}

// The name a line starts with, empty when it starts with none.
QByteArray LeadingName(const QByteArray& line)
{
    qsizetype end = 0;
    while (end < line.size() && IsNameChar(line[end]))
        ++end;
    return line.left(end);
}

// Whether the process that wrote a lock on this machine still runs. A process
// of another user counts as running: it cannot be signalled, but it is there.
bool ProcessRunning(qint64 pid)
{
#ifdef Q_OS_UNIX
    // Signal 0 delivers nothing and only tests for existence. The pid > 0 test comes first because
    // kill() takes zero and negative numbers for process groups.
    return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
#elif defined(Q_OS_WIN)
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
    if (!process)
        return GetLastError() == ERROR_ACCESS_DENIED;
    DWORD code = 0;
    // Opening the process is no proof that it runs: Windows keeps an ended one openable while
    // someone holds a handle to it, so the exit code decides.
    const bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    CloseHandle(process);
    return running;
#else
    Q_UNUSED(pid);
    // Without a way to ask, the owner counts as running, so its lock is reported as held rather
    // than as left behind.
    return true;
#endif
}

// This machine's name as QLockFile writes it into its files.
QString LockHostName()
{
#ifdef Q_OS_WIN
    return qEnvironmentVariable("COMPUTERNAME");
#else
    return QSysInfo::machineHostName();
#endif
}

// A lock file's owner that still runs: "process 1234", with the host when it
// is another one; empty when the lock names none or a process that ended here.
QString LiveOwner(QLockFile& lock)
{
    qint64 pid = 0;
    QString host;
    QString app;
    if (!lock.getLockInfo(&pid, &host, &app))
        return {};
    // A process number means nothing on another machine, so an owner there is taken as live
    // without a check.
    if (!host.isEmpty() && host.compare(LockHostName(), Qt::CaseInsensitive) != 0)
        return QStringLiteral("process %1 on %2").arg(pid).arg(host);
    return ProcessRunning(pid) ? QStringLiteral("process %1").arg(pid) : QString();
}

// A value's text as a line can hold it, or none.
std::optional<QString> StorableText(const QString& key, const QVariant& value)
{
    // Sends the value through Compose and Parse, so the rules for writing and reading decide
    // together what is storable, the key's form included. The result is also a common form for
    // comparing: int 5 and string "5" both give "5".
    QSettings::SettingsMap one;
    one.insert(key, value);
    const SettingsFile::Parsed back = SettingsFile::Parse(SettingsFile::Compose(one));
    if (!back.values.contains(key))
        return std::nullopt;
    return back.values.value(key);
}
} // namespace

// Reads line by line and goes on after a bad line, noting it. Names come out as "group/key":
// "up=5" below "[Keys]" becomes "Keys/up", and below "[General]" just "up". When a key occurs
// twice the later line wins. Trimming each line also takes the carriage return of Windows line
// ends.
SettingsFile::Parsed SettingsFile::Parse(const QByteArray& text)
{
    Parsed parsed;
    QByteArray group; // empty: top level
    qsizetype pos = text.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    int number = 0;
    // Notes which key a bad line probably held, since RestoreFromBackup brings back just that key.
    // "speed 12" below "[Keys]" is filed as "Keys/speed"; a line that starts with no name
    // character sets unnamedDamage, which widens the restore.
    const auto damaged = [&](const QByteArray& line) {
        parsed.ignoredLines << number;
        const QByteArray name = LeadingName(line);
        if (name.isEmpty())
            parsed.unnamedDamage = true;
        else
            parsed.damagedNames.insert(QString::fromLatin1(group.isEmpty() ? name : group + '/' + name));
    };
    while (pos < text.size()) {
        qsizetype end = text.indexOf('\n', pos);
        if (end < 0)
            end = text.size();
        const QByteArray line = text.mid(pos, end - pos).trimmed();
        pos = end + 1;
        ++number;
        if (line.isEmpty() || line.startsWith(';') || line.startsWith('#'))
            continue;
        if (line.startsWith('[')) {
            const QByteArray name = line.mid(1, line.size() - 2);
            if (line.endsWith(']') && IsName(name))
                group = name == "General" ? QByteArray() : name;
            else
                parsed.ignoredLines << number; // a header holds no value
            continue;
        }
        // Splits at the first equals sign, so "a=b=c" is key "a" with value "b=c". A line without
        // one gives -1 and a line without a key gives 0; both count as damaged.
        const qsizetype eq = line.indexOf('=');
        const QByteArray key = line.left(eq).trimmed();
        const std::optional<QString> value =
            eq > 0 && IsName(key) ? DecodeValue(line.mid(eq + 1).trimmed()) : std::nullopt;
        if (!value) {
            damaged(line);
            continue;
        }
        const QByteArray name = group.isEmpty() ? key : group + '/' + key;
        parsed.values.insert(QString::fromLatin1(name), *value);
    }
    return parsed;
}

// Leaves out, without a report, each entry that no line can hold; StorableText relies on that to
// find them. Both maps are sorted, so equal values give equal bytes.
QByteArray SettingsFile::Compose(const QSettings::SettingsMap& values)
{
    QMap<QByteArray, QByteArray> sections; // section name -> its lines
    for (auto it = values.begin(); it != values.end(); ++it) {
        const QByteArray name = it.key().toLatin1();
        const qsizetype slash = name.indexOf('/');
        const QByteArray section = slash < 0 ? QByteArray("General") : name.left(slash);
        const QByteArray key = slash < 0 ? name : name.mid(slash + 1);
        // Characters outside Latin-1 became question marks above and fail the name test here.
        // "General/x" is refused because Parse would read it back as plain "x".
        if (!IsName(section) || !IsName(key) || (slash >= 0 && section == "General"))
            continue;
        const std::optional<QString> text = ValueText(it.value());
        const std::optional<QByteArray> encoded = text ? EncodeValue(*text) : std::nullopt;
        if (!encoded)
            continue;
        sections[section] += key + '=' + *encoded + '\n';
    }
    QByteArray out;
    // take() removes the section as it is written, so the loop below does not write it again.
    if (sections.contains("General"))
        out += "[General]\n" + sections.take("General");
    for (auto it = sections.begin(); it != sections.end(); ++it) {
        if (!out.isEmpty())
            out += '\n';
        out += '[' + it.key() + "]\n" + it.value();
    }
    return out;
}

QSettings::Format SettingsFile::Format()
{
    // Registered once per process, because QSettings has room for a limited number of custom
    // formats.
    static const QSettings::Format format =
        QSettings::registerFormat(QStringLiteral("pong"), &ReadDevice, &WriteDevice, Qt::CaseSensitive);
    return format;
}

// Removes a lock file that names no owner, as a crash right after its creation leaves it. It goes
// only if two reads 50 ms apart are equal and both without an owner; one that is being filled
// differs in the second read and stays.
void SettingsFile::ClearStaleLock(const QString& lockPath)
{
    const QFileInfo info(lockPath);
    if (!info.isFile())
        return;
    const std::optional<QByteArray> first = ReadSome(lockPath, 4096);
    if (!first || HasOwner(*first))
        return; // an owner that died is recognised by QLockFile itself, at once
    // A live writer fills its lock within microseconds of creating it.
    QThread::msleep(50);
    const std::optional<QByteArray> second = ReadSome(lockPath, 4096);
    if (!second || *second != *first || HasOwner(*second))
        return;
    if (QFile::remove(lockPath))
        qCDebug(lcControls).noquote() << QStringLiteral("Stale lock file %1 removed").arg(lockPath);
}

SettingsFile::SettingsFile(const QString& path, QObject* parent) : QObject(parent), path(path)
{
    ClearStaleLock(lockPath());
    // The timers are set up before the file is read, because RestoreFromBackup may already call
    // Schedule.
    commitTimer.setSingleShot(true);
    commitTimer.setInterval(kCoalesceMs);
    connect(&commitTimer, &QTimer::timeout, this, [this] { Commit(); });
    retryTimer.setSingleShot(true);
    retryTimer.setInterval(kRetryMs);
    connect(&retryTimer, &QTimer::timeout, this, [this] { Commit(); });

    // Read without the lock: writers replace the file whole, so it is seen
    // before or after a write, never in between.
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        const Parsed parsed = ReadLogged(file);
        for (auto it = parsed.values.begin(); it != parsed.values.end(); ++it)
            held.insert(it.key(), it.value());
        RestoreFromBackup(&parsed);
    } else if (QFileInfo::exists(path)) {
        qCDebug(lcControls).noquote()
            << QStringLiteral("Settings file %1 cannot be read: %2").arg(path, file.errorString());
        RestoreFromBackup(nullptr);
    }
    TakePresence();
}

SettingsFile::~SettingsFile()
{
    // Nobody is left to show a failure; it is logged.
    const QSignalBlocker quiet(this);
    if (!Commit())
        qCWarning(lcControls).noquote() << QStringLiteral("Settings lost at exit (%1): %2")
                                               .arg(lastError, pending.keys().join(QStringLiteral(", ")));
}

// Answers from memory. What another program stores after construction is merged into the file by
// WritePending but does not show up here.
QVariant SettingsFile::value(const QString& key, const QVariant& defaultValue) const
{
    return held.value(key, defaultValue);
}

bool SettingsFile::contains(const QString& key) const
{
    return held.contains(key);
}

QStringList SettingsFile::allKeys() const
{
    return held.keys();
}

void SettingsFile::setValue(const QString& key, const QVariant& value)
{
    const std::optional<QString> text = StorableText(key, value);
    const auto old = held.constFind(key);
    // Compares stored forms, not variants, so setting 5 over a "5" read from the file queues no
    // write. An old value without a stored form never equals the new text.
    if (old != held.cend() && text && StorableText(key, *old) == text)
        return;
    held.insert(key, value);
    if (!text) {
        qCDebug(lcControls).noquote()
            << QStringLiteral("Setting %1 is kept for this run only: no line can hold it").arg(key);
        // An earlier change still waiting is dropped as well, so the disk keeps the value it has.
        pending.remove(key);
        return;
    }
    pending.insert(key, Change{text, false});
    Schedule();
}

// Supplies a value for a key that is missing. The change is marked onlyIfAbsent, so if another
// program has stored the key by the time of the commit, its value stays on disk. A key already
// held is set in the ordinary way.
void SettingsFile::fill(const QString& key, const QVariant& value)
{
    if (held.contains(key)) {
        setValue(key, value);
        return;
    }
    held.insert(key, value);
    if (const std::optional<QString> text = StorableText(key, value)) {
        pending.insert(key, Change{text, true});
        Schedule();
    }
}

void SettingsFile::remove(const QString& key)
{
    if (!held.remove(key))
        return;
    // A change without text means that the key is to be deleted from the file.
    pending.insert(key, Change{std::nullopt, false});
    Schedule();
}

void SettingsFile::clear()
{
    // Works on a copy of the keys, because remove() alters held during the loop. Keys that only
    // the disk knows are not touched.
    const QStringList keys = held.keys();
    for (const QString& key : keys)
        remove(key);
}

// A running timer is not restarted: a steady stream of changes would otherwise push the write
// ahead of itself for as long as it lasts.
void SettingsFile::Schedule()
{
    if (!commitTimer.isActive())
        commitTimer.start();
}

// Writes what is pending now and returns true if nothing remains. A non-empty lastError marks that
// the last try failed, so writeRecovered goes out once, on the first success after a failure.
bool SettingsFile::Commit()
{
    commitTimer.stop();
    retryTimer.stop();
    if (pending.isEmpty())
        return true;
    QString reason;
    const QStringList failed = WritePending(reason);
    if (failed.isEmpty()) {
        if (!lastError.isEmpty()) {
            qCDebug(lcControls).noquote() << QStringLiteral("Settings written to %1 again").arg(path);
            lastError.clear();
            emit writeRecovered();
        }
        if (!otherUser.isEmpty())
            TakePresence(); // the other program may have ended
        return true;
    }
    // The same reason is logged once in a row, but writeFailed is emitted at every failed try.
    if (reason != lastError)
        qCDebug(lcControls).noquote()
            << QStringLiteral("Settings could not be written to %1 (%2); %3 stay pending")
                   .arg(path, reason, failed.join(QStringLiteral(", ")));
    lastError = reason;
    retryTimer.start();
    emit writeFailed(reason);
    return false;
}

// Returns the keys that are not confirmed on disk and puts the cause in reason. The lock is held
// from the first read to the read-back and is released by its destructor on every return, so no
// other writer that honours it can change the file in between.
QStringList SettingsFile::WritePending(QString& reason)
{
    QLockFile lock(lockPath());
    if (!lock.tryLock(kLockWaitMs)) {
        reason = LockFailure(lock);
        // An empty reason: a lock without an owner was cleared just now.
        if (!reason.isEmpty() || !lock.tryLock(0)) {
            if (reason.isEmpty())
                reason = QStringLiteral("%1 cannot be taken").arg(lockPath());
            return pending.keys();
        }
    }
    ownerlessLock.reset();

    QFile file(path);
    QByteArray onDisk;
    const bool existed = QFileInfo::exists(path);
    if (existed) {
        // Giving up matters here: going on with empty text would replace the file by the pending
        // changes alone and lose every other key.
        if (!file.open(QIODevice::ReadOnly)) {
            reason = QStringLiteral("%1 cannot be read: %2").arg(path, file.errorString());
            return pending.keys();
        }
        onDisk = file.readAll();
        file.close();
    }
    const Parsed disk = Parse(onDisk);
    QMap<QString, QString> merged = disk.values;
    // With a=1 and b=2 on disk, a set to 3, b removed and c filled with 9, merged is a=3 and c=9.
    // Had the disk held c=7 already, 7 would stay.
    for (auto it = pending.cbegin(); it != pending.cend(); ++it) {
        if (!it->text)
            merged.remove(it.key());
        else if (!it->onlyIfAbsent || !merged.contains(it.key()))
            merged.insert(it.key(), *it->text);
    }

    QByteArray written = onDisk;
    // Ignored lines force a rewrite even when no value changed, which clears them from the file.
    // Comment lines go too, since Compose writes values only. If nothing differs, the changes are
    // checked against the text already read.
    if (merged != disk.values || !disk.ignoredLines.isEmpty() || (!existed && !merged.isEmpty())) {
        QSettings::SettingsMap map;
        for (auto it = merged.cbegin(); it != merged.cend(); ++it)
            map.insert(it.key(), it.value());
        const QByteArray text = Compose(map);
        // Uncommitted, the save file leaves the previous file as it was.
        QSaveFile save(path);
        if (!save.open(QIODevice::WriteOnly)) {
            reason = QStringLiteral("%1 cannot be replaced: %2").arg(path, save.errorString());
            return pending.keys();
        }
        if (!WriteWhole(save, text) || !save.commit()) {
            reason = QStringLiteral("%1 cannot be written: %2").arg(path, save.errorString());
            save.cancelWriting();
            return pending.keys();
        }
        // Read back while the lock is held: what differs now was not written.
        QFile back(path);
        if (!back.open(QIODevice::ReadOnly)) {
            reason = QStringLiteral("%1 cannot be read back: %2").arg(path, back.errorString());
            return pending.keys();
        }
        written = back.readAll();
    }

    const QMap<QString, QString> found = Parse(written).values;
    QStringList failed;
    for (auto it = pending.begin(); it != pending.end();) {
        const QString& key = it.key();
        // Compared with merged, not with the change itself: a fill that yielded to a value on disk
        // is settled too. A removal is confirmed when both maps lack the key.
        if (found.contains(key) == merged.contains(key) && found.value(key) == merged.value(key)) {
            it = pending.erase(it);
        } else {
            failed << key;
            ++it;
        }
    }
    if (!failed.isEmpty()) {
        reason = QStringLiteral("%1 reads back without %2").arg(path, failed.join(QStringLiteral(", ")));
        return failed;
    }
    // Reached only when every change is confirmed. Settings that are now empty do not overwrite
    // the last copy that held something.
    if (!merged.isEmpty())
        RefreshBackup(written);
    return {};
}

// Says why tryLock just failed, or returns empty text after deleting an ownerless lock, which
// tells the caller to try once more. The lock must be asked directly after the failed try, since
// error() describes the latest one.
QString SettingsFile::LockFailure(QLockFile& lock)
{
    const QString name = lockPath();
    const QFileInfo info(name);
    if (info.isDir())
        return QStringLiteral("%1 is a folder, not a lock file").arg(name);
    if (lock.error() == QLockFile::PermissionError)
        return QStringLiteral("no permission to create %1").arg(name);
    if (!info.exists())
        return QStringLiteral("%1 cannot be created").arg(name);
    const QString owner = LiveOwner(lock);
    if (!owner.isEmpty())
        return QStringLiteral("%1 is held by %2").arg(name, owner);
    qint64 pid = 0;
    if (lock.getLockInfo(&pid, nullptr, nullptr))
        return QStringLiteral("%1 was left by process %2, which has ended, and cannot be removed")
            .arg(name)
            .arg(pid);

    // No owner written: one left like that since the last try is what a
    // crash between creating and filling it left behind.
    std::optional<QByteArray> seen = ReadSome(name, 4096);
    // The time of change tells one ownerless lock from the next: two empty files have equal
    // content, but one created since the last try has another time and is not removed.
    if (seen)
        seen->append(info.lastModified().toString(Qt::ISODateWithMs).toLatin1());
    // Without the test of seen, two empty optionals would be equal and a lock that cannot be read
    // would be deleted.
    if (seen && ownerlessLock == seen && QFile::remove(name)) {
        qCDebug(lcControls).noquote() << QStringLiteral("Lock file %1 without an owner removed").arg(name);
        ownerlessLock.reset();
        return {};
    }
    ownerlessLock = seen;
    return QStringLiteral("%1 names no owner").arg(name);
}

// Brings back keys that the file lost to damage; null stands for a file that could not be read at
// all. A key missing from an undamaged file counts as removed and is not restored.
void SettingsFile::RestoreFromBackup(const Parsed* onDisk)
{
    QFile backup(backupPath());
    if (!backup.open(QIODevice::ReadOnly))
        return;
    const Parsed saved = Parse(backup.readAll());
    // A damaged line that names no key of the copy may have held any of its
    // keys that the file now lacks.
    bool unnamed = !onDisk || onDisk->unnamedDamage;
    if (onDisk)
        for (const QString& name : onDisk->damagedNames)
            unnamed = unnamed || !saved.values.contains(name);
    QStringList restored;
    for (auto it = saved.values.cbegin(); it != saved.values.cend(); ++it) {
        // A value still readable in the file wins over the copy. onDisk may be null here, but
        // unnamed is then true and it is not touched.
        if (held.contains(it.key()) || !(unnamed || onDisk->damagedNames.contains(it.key())))
            continue;
        held.insert(it.key(), it.value());
        // What another program stores meanwhile is newer than the copy.
        pending.insert(it.key(), Change{it.value(), true});
        restored << it.key();
    }
    if (restored.isEmpty())
        return;
    qCDebug(lcControls).noquote() << QStringLiteral("Settings file %1: %2 damaged; taken from %3")
                                         .arg(path, restored.join(QStringLiteral(", ")), backupPath());
    Schedule();
}

void SettingsFile::RefreshBackup(const QByteArray& text)
{
    // One byte more than needed is read, so a longer copy that starts with the same text still
    // differs: for 100 bytes of text and a copy of 150, 101 are compared. A missing copy differs
    // as well.
    if (ReadSome(backupPath(), text.size() + 1) == text)
        return;
    // Uncommitted, the save file leaves the previous copy as it was.
    QSaveFile backup(backupPath());
    if (!backup.open(QIODevice::WriteOnly) || !WriteWhole(backup, text) || !backup.commit())
        qCDebug(lcControls).noquote()
            << QStringLiteral("Last good copy %1 could not be written").arg(backupPath());
}

// Holds a second lock file, apart from the one for writing, to notice other programs that use the
// same settings. Failing to get it blocks nothing: otherUser names the owner, and Commit tries
// again after a successful write.
void SettingsFile::TakePresence()
{
    if (presence && presence->isLocked())
        return;
    presence = std::make_unique<QLockFile>(presencePath());
    // Only an owner that ended frees it, however long the other one runs.
    presence->setStaleLockTime(0);
    if (presence->tryLock(0)) {
        otherUser.clear();
        return;
    }
    // The earlier name is kept for comparison, so the same other program is logged once and not
    // after every commit.
    const QString before = std::exchange(otherUser, LiveOwner(*presence));
    if (!otherUser.isEmpty() && otherUser != before)
        qCDebug(lcControls).noquote()
            << QStringLiteral("Settings file %1 is in use by %2 as well").arg(path, otherUser);
}
