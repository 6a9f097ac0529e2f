#include "versionnotes.h"

#include "installermanifest.h"

#include <QDir>
#include <QFileInfo>

#include <climits>
#include <cmath>

namespace {

bool IsHeadFiller(QChar c)
{
    return c == u'=' || c == u'\r' || c == u'\n' || c == u'V';
}

bool IsLineBreak(QChar c)
{
    return c == u'\r' || c == u'\n';
}

// The version text as hundredths, rounded half away from zero in single
// precision. False when the number is not finite or its hundredfold does not
// fit an int: such a text is malformed, not a version.
bool ToHundredths(const QString& text, int& hundredths)
{
    bool ok = false;
    float value = text.toFloat(&ok);
    if (!ok && !std::isinf(value))
        value = 0.0f; // no number at all reads as 0
    if (!std::isfinite(value))
        return false;
    const float scaled = value * 100.0f;
    const float rounded = std::round(scaled);
    // Floats this large are whole numbers spaced far apart, so the bounds are exact.
    if (!(rounded >= static_cast<float>(INT_MIN) && rounded < -static_cast<float>(INT_MIN)))
        return false;
    hundredths = static_cast<int>(rounded);
    return true;
}

} // namespace

VersionNotes ReadVersionNotes(const QByteArray& body, int currentVersion)
{
    VersionNotes result;
    if (body.size() > kMaxNotesFileSize) {
        result.outcome = VersionNotes::Outcome::ParseError;
        return result;
    }
    const QString text = QString::fromLatin1(body);
    const QLatin1String separator(kNotesSeparator);

    const qsizetype first = text.indexOf(separator);
    if (first < 0) {
        result.outcome = VersionNotes::Outcome::NoSeparator;
        return result;
    }
    // One character on, so a run longer than a separator is found as a second one.
    const qsizetype second = text.indexOf(separator, first + 1);
    if (second < 0) {
        result.outcome = VersionNotes::Outcome::ParseError;
        return result;
    }

    qsizetype start = first;
    while (start < text.size() && IsHeadFiller(text.at(start)))
        ++start;
    qsizetype end = text.indexOf(u' ', start);
    if (end < 0)
        end = text.size();
    if (end >= second) {
        result.outcome = VersionNotes::Outcome::ParseError;
        return result;
    }
    const QString version = text.mid(start, end - start);

    int hundredths = 0;
    if (!IsVersionText(version) || !ToHundredths(version, hundredths)) {
        result.outcome = VersionNotes::Outcome::ParseError;
        return result;
    }
    result.version = version;
    result.hundredths = hundredths;
    if (hundredths == currentVersion) {
        result.outcome = VersionNotes::Outcome::UpToDate;
        return result;
    }
    if (hundredths < currentVersion) {
        result.outcome = VersionNotes::Outcome::Older;
        return result;
    }

    qsizetype pos = end;
    while (pos < text.size() && !IsLineBreak(text.at(pos)))
        ++pos;
    while (pos < text.size() && IsLineBreak(text.at(pos)))
        ++pos;
    qsizetype notesEnd = text.indexOf(u'=', pos);
    if (notesEnd < 0)
        notesEnd = text.size();
    result.notes = text.mid(pos, notesEnd - pos);
    result.outcome = VersionNotes::Outcome::Newer;
    return result;
}

constexpr qsizetype kMaxPreviewWord = 80;

NotesPreview PreviewNotes(const QString& notes, int maxLines, qsizetype maxChars)
{
    NotesPreview preview;
    int lines = 0;
    qsizetype word = 0;
    qsizetype end = 0;
    // A word longer than kMaxPreviewWord cannot be wrapped and would widen the box.
    while (end < notes.size() && end < maxChars && lines < maxLines) {
        const QChar c = notes.at(end);
        if (!c.isSpace() && word == kMaxPreviewWord)
            break;
        if (c == u'\n')
            ++lines;
        word = c.isSpace() ? 0 : word + 1;
        ++end;
    }
    preview.text = notes.left(end);
    preview.cut = end < notes.size();
    return preview;
}

const char* VersionNotesLogLine(VersionNotes::Outcome outcome)
{
    switch (outcome) {
    case VersionNotes::Outcome::NoSeparator:
        return "Cannot connect to Website";
    case VersionNotes::Outcome::ParseError:
        return "Cannot parse Version file";
    case VersionNotes::Outcome::UpToDate:
        return "Software up to date";
    case VersionNotes::Outcome::Older:
        return "Living in the future?";
    case VersionNotes::Outcome::Newer:
        break;
    }
    return "";
}

QString InstallerRelativePath(const QString& version)
{
    const QString name = QStringLiteral("Rallyxon_v") + version + QStringLiteral("_setup.exe");
    if (version.contains(u'/') || version.contains(u'\\') || version.contains(u':') ||
        version.contains(QChar(0)))
        return QString();
    const QString relative = QLatin1String(kInstallerFolder) + u'/' + name;
    if (QDir::cleanPath(relative) != relative || QFileInfo(relative).fileName() != name)
        return QString();
    return relative;
}
