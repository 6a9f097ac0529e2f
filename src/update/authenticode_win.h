#pragma once

// Windows only, and free of Qt so that it can be compile-checked on its own.
// True when the file open as fileHandle (a HANDLE; filePath names it for the
// system's messages) carries a valid Authenticode signature that chains to a
// trusted root, whose signing certificate is issued to publisher and, when
// publisherKeySha256 (32 bytes) is given, whose public key (DER
// SubjectPublicKeyInfo) has that SHA-256. The handle is what is checked, so
// the caller keeps it open, unshared for writing, while it relies on the result.
bool AuthenticodeSignedBy(void* fileHandle, const wchar_t* filePath, const wchar_t* publisher,
                          const unsigned char* publisherKeySha256);
