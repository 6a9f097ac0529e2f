/*
 * Turns a manifest's bytes into a version, a size and a hash, or into nothing when they stray from
 * the fixed form. Lines are matched to keys by position, and each value's characters are checked
 * before it is converted, so the lenient Qt conversions never see bad input.
 */
#include "installermanifest.h"

#include <QList>

namespace {

// Empty text passes, so callers test the length themselves.
bool AllOf(const QByteArray& text, bool (*accept)(char))
{
    for (const char c : text)
        if (!accept(c))
            return false;
    return true;
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsHexDigit(char c)
{
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The value of "key=value", or nothing when line is not that.
std::optional<QByteArray> Field(const QByteArray& line, const char* key)
{
    const QByteArray prefix = QByteArray(key) + '=';
    if (!line.startsWith(prefix))
        return std::nullopt;
    return line.mid(prefix.size());
}

} // namespace

std::optional<InstallerManifest> ParseInstallerManifest(const QByteArray& text)
{
    if (text.size() > kMaxManifestSize || !text.endsWith('\n'))
        return std::nullopt;
    // The last line feed is cut off first, as split would otherwise add an empty fourth element.
    // An extra blank line therefore gives four and is refused.
    const QList<QByteArray> lines = text.first(text.size() - 1).split('\n');
    if (lines.size() != 3)
        return std::nullopt;

    const std::optional<QByteArray> version = Field(lines.at(0), "version");
    const std::optional<QByteArray> size = Field(lines.at(1), "size");
    const std::optional<QByteArray> sha256 = Field(lines.at(2), "sha256");
    if (!version || !size || !sha256)
        return std::nullopt;

    InstallerManifest manifest;
    manifest.version = QString::fromLatin1(*version);
    if (!IsVersionText(manifest.version))
        return std::nullopt;
    // 18 digits always fit a qint64.
    if (size->isEmpty() || size->size() > 18 || !AllOf(*size, IsDigit))
        return std::nullopt;
    manifest.size = size->toLongLong();
    if (sha256->size() != 64 || !AllOf(*sha256, IsHexDigit))
        return std::nullopt;
    // fromHex skips characters that are not hexadecimal, so without the check above a damaged hash
    // could come out short.
    manifest.sha256 = QByteArray::fromHex(*sha256);
    return manifest;
}

bool IsVersionText(const QString& text)
{
    // This is the first dot; a second one fails the digit loop. "1.02" passes, while ".5", "1."
    // and "1.0.2" do not.
    const qsizetype dot = text.indexOf(u'.');
    if (dot <= 0 || dot == text.size() - 1)
        return false;
    for (qsizetype i = 0; i < text.size(); ++i)
        if (i != dot && !(text.at(i) >= u'0' && text.at(i) <= u'9'))
            return false;
    return true;
}
