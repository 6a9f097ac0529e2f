// Feeds arbitrary bytes to the version notes reader. Beyond the sanitizers it
// checks that every result is one the update check knows how to act on.
#include "installermanifest.h"
#include "versionnotes.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// Aborts instead of using assert, so the checks also hold in builds with NDEBUG and a failure
// stops the fuzzer on the offending input.
void Require(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char*>(data), qsizetype(size));
    // The same bytes as a manifest: whatever is accepted is well formed.
    if (const std::optional<InstallerManifest> manifest = ParseInstallerManifest(body))
        Require(IsVersionText(manifest->version) && manifest->size >= 0 && manifest->sha256.size() == 32 &&
                body.endsWith('\n'));

    const VersionNotes result = ReadVersionNotes(body);
    // Latin-1 turns each byte into one character, so the substring checks below work for arbitrary
    // bytes, including invalid UTF-8.
    const QString text = QString::fromLatin1(body);
    const bool hasSeparator = body.contains(kNotesSeparator);

    switch (result.outcome) {
    case VersionNotes::Outcome::NoSeparator:
        Require(!hasSeparator);
        Require(result.version.isEmpty() && result.notes.isEmpty());
        return 0;
    case VersionNotes::Outcome::ParseError:
        // Without a separator, only a body over the size limit may end as a parse error.
        Require(hasSeparator || body.size() > kMaxNotesFileSize);
        Require(result.version.isEmpty() && result.notes.isEmpty());
        return 0;
    case VersionNotes::Outcome::UpToDate:
        Require(result.hundredths == appVersion);
        break;
    case VersionNotes::Outcome::Older:
        Require(result.hundredths < appVersion);
        break;
    case VersionNotes::Outcome::Newer:
        Require(result.hundredths > appVersion);
        Require(!result.notes.contains(u'='));
        Require(text.contains(result.notes));
        {
            const NotesPreview preview = PreviewNotes(result.notes);
            Require(result.notes.startsWith(preview.text));
            // As the preview is a prefix, its length settles the flag: 10 of 25 characters must
            // report a cut, 25 of 25 must not.
            Require(preview.cut == (preview.text.size() < result.notes.size()));
        }
        break;
    default:
        std::abort();
    }
    Require(hasSeparator);
    // Digits and exactly one dot, nothing else.
    Require(result.version.count(u'.') == 1 && !result.version.startsWith(u'.') &&
            !result.version.endsWith(u'.'));
    // With the dot rule above, "1.25" passes while ".5", "5." and "1.2.3" abort.
    for (const QChar c : result.version)
        Require(c == u'.' || (c >= u'0' && c <= u'9'));
    Require(text.contains(result.version));
    if (result.outcome != VersionNotes::Outcome::Newer)
        Require(result.notes.isEmpty());

    bool ok = false;
    const float value = result.version.toFloat(&ok);
    // toFloat gives infinity on overflow, so a version with 40 nonzero digits before its dot must
    // never get here. Underflow gives 0 with ok false, which passes here but aborts below for a
    // newer version.
    Require(std::isfinite(value));
    if (result.outcome == VersionNotes::Outcome::Newer) {
        Require(ok);
        const QString path = InstallerRelativePath(result.version);
        // An empty path is an accepted result. Otherwise the single slash after the folder means
        // the version text added no further directory level.
        if (!path.isEmpty())
            Require(path.startsWith(QLatin1String(kInstallerFolder) + u'/') && path.count(u'/') == 1 &&
                    !path.contains(u'\\'));
    }
    return 0;
}
