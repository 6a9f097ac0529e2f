/*
 * Converts a fixed-size UTF-16 field to UTF-8 in two passes: one finds the text's length, the
 * other joins surrogate pairs into code points and encodes each.
 */
#include "utf16name.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool isHighSurrogate(char32_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool isLowSurrogate(char32_t unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

void appendUtf8(std::string& out, char32_t code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

} // namespace

std::string utf8FromUtf16Field(const char16_t* field, std::size_t capacity)
{
    std::string out;
    if (!field)
        return out;
    std::size_t length = 0;
    while (length < capacity && field[length] != 0)
        ++length;
    // Three bytes per unit is the worst case: a surrogate pair takes four bytes for its two units.
    out.reserve(length * 3);
    for (std::size_t i = 0; i < length; ++i) {
        const char32_t unit = field[i];
        // The bound keeps the look-ahead inside the text when a pair was cut at the end.
        if (isHighSurrogate(unit) && i + 1 < length && isLowSurrogate(field[i + 1])) {
            // For example D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, encoded as F0 9F 98
            // 80. The extra increment below skips the low half.
            appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (char32_t(field[i + 1]) - 0xDC00));
            ++i;
        } else if (isHighSurrogate(unit) || isLowSurrogate(unit)) {
            appendUtf8(out, kReplacement);
        } else {
            appendUtf8(out, unit);
        }
    }
    return out;
}
