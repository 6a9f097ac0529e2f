#pragma once

// Windows only, and free of Qt so that it can be compile-checked on its own.
// True when the file carries a valid Authenticode signature that chains to a
// trusted root and whose signing certificate is issued to publisher.
bool AuthenticodeSignedBy(const wchar_t* filePath, const wchar_t* publisher);
