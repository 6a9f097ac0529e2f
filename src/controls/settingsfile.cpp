#include "settingsfile.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>
#include <QThread>

#include <optional>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <unistd.h>
#endif

namespace {

bool IsName(const QByteArray& name)
{
    if (name.isEmpty())
        return false;
    for (char c : name)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
    return true;
}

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

bool ReadDevice(QIODevice& device, QSettings::SettingsMap& map)
{
    const SettingsFile::Parsed parsed = SettingsFile::Parse(device.readAll());
    for (auto it = parsed.values.begin(); it != parsed.values.end(); ++it)
        map.insert(it.key(), it.value());
    if (!parsed.ignoredLines.isEmpty())
        qDebug().noquote() << QStringLiteral("Settings file %1: line %2 ignored (not a plain key=value line)")
                                  .arg(DeviceName(device), LineList(parsed.ignoredLines));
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

} // namespace

SettingsFile::Parsed SettingsFile::Parse(const QByteArray& text)
{
    Parsed parsed;
    QByteArray group; // empty: top level
    qsizetype pos = text.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    int number = 0;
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
                parsed.ignoredLines << number;
            continue;
        }
        const qsizetype eq = line.indexOf('=');
        const QByteArray key = line.left(eq).trimmed();
        const std::optional<QString> value =
            eq > 0 && IsName(key) ? DecodeValue(line.mid(eq + 1).trimmed()) : std::nullopt;
        if (!value) {
            parsed.ignoredLines << number;
            continue;
        }
        const QByteArray name = group.isEmpty() ? key : group + '/' + key;
        parsed.values.insert(QString::fromLatin1(name), *value);
    }
    return parsed;
}

QByteArray SettingsFile::Compose(const QSettings::SettingsMap& values)
{
    QMap<QByteArray, QByteArray> sections; // section name -> its lines
    for (auto it = values.begin(); it != values.end(); ++it) {
        const QByteArray name = it.key().toLatin1();
        const qsizetype slash = name.indexOf('/');
        const QByteArray section = slash < 0 ? QByteArray("General") : name.left(slash);
        const QByteArray key = slash < 0 ? name : name.mid(slash + 1);
        if (!IsName(section) || !IsName(key) || (slash >= 0 && section == "General"))
            continue;
        const std::optional<QString> text = ValueText(it.value());
        const std::optional<QByteArray> encoded = text ? EncodeValue(*text) : std::nullopt;
        if (!encoded)
            continue;
        sections[section] += key + '=' + *encoded + '\n';
    }
    QByteArray out;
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
    static const QSettings::Format format =
        QSettings::registerFormat(QStringLiteral("pong"), &ReadDevice, &WriteDevice, Qt::CaseSensitive);
    return format;
}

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
        qDebug().noquote() << QStringLiteral("Stale lock file %1 removed").arg(lockPath);
}

SettingsFile::SettingsFile(const QString& path) : path(path)
{
    ClearStaleLock(path + QStringLiteral(".lock"));
    store = new QSettings(path, Format());
    commitTimer.setSingleShot(true);
    commitTimer.setInterval(200);
    connect(&commitTimer, &QTimer::timeout, this, [this] { Commit(); });
    RestoreFromBackup();
}

SettingsFile::~SettingsFile()
{
    Commit();
    delete store;
}

void SettingsFile::Changed()
{
    if (!commitTimer.isActive())
        commitTimer.start();
}

bool SettingsFile::Commit()
{
    commitTimer.stop();
    store->sync();

    QSettings::SettingsMap held;
    const QStringList keys = store->allKeys();
    for (const QString& key : keys)
        held.insert(key, store->value(key));
    const QByteArray wanted = Compose(held);

    QFile file(path);
    const bool exists = file.exists();
    QByteArray onDisk;
    const bool readable = file.open(QIODevice::ReadOnly);
    if (readable)
        onDisk = file.readAll();
    const bool good =
        (readable || (!exists && held.isEmpty())) && Parse(onDisk).values == Parse(wanted).values;
    if (!good) {
        if (!failureLogged)
            qDebug().noquote() << QStringLiteral(
                                      "Settings could not be written to %1, it keeps its last contents")
                                      .arg(path);
        failureLogged = true;
        // Marked pending again, so that the next write tries them all.
        for (auto it = held.begin(); it != held.end(); ++it)
            store->setValue(it.key(), it.value());
        return false;
    }
    failureLogged = false;
    if (!held.isEmpty())
        RefreshBackup(onDisk);
    return true;
}

void SettingsFile::RestoreFromBackup()
{
    QFile backup(backupPath());
    if (!backup.open(QIODevice::ReadOnly))
        return;
    const Parsed saved = Parse(backup.readAll());
    QStringList restored;
    for (auto it = saved.values.begin(); it != saved.values.end(); ++it) {
        if (!store->contains(it.key())) {
            store->setValue(it.key(), it.value());
            restored << it.key();
        }
    }
    if (restored.isEmpty())
        return;
    qDebug().noquote() << QStringLiteral("Settings file %1 lacked %2; taken from %3")
                              .arg(path, restored.join(QStringLiteral(", ")), backupPath());
    Changed();
}

void SettingsFile::RefreshBackup(const QByteArray& text)
{
    if (ReadSome(backupPath(), text.size() + 1) == text)
        return;
    // Uncommitted, the save file leaves the previous copy as it was.
    QSaveFile backup(backupPath());
    if (!backup.open(QIODevice::WriteOnly) || !WriteWhole(backup, text) || !backup.commit())
        qDebug().noquote() << QStringLiteral("Last good copy %1 could not be written").arg(backupPath());
}
