#pragma once

// Device names that a platform hands over as UTF-16 in a fixed-size field
// (the Windows multimedia library's product names), turned into the UTF-8
// that the MIDI layer reads. Free of Qt and of the system headers, so that
// the conversion is tested on every platform.

#include <cstddef>
#include <string>

// The text up to the first zero or `capacity` units, whichever comes first.
// An unpaired surrogate (a name cut in the middle of a pair, or a damaged
// one) becomes U+FFFD; everything else is kept as it is.
std::string utf8FromUtf16Field(const char16_t* field, std::size_t capacity);
