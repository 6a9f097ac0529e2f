/*
 * Decides whether an open file carries an Authenticode signature by a given publisher.
 * WinVerifyTrust checks the signature and its chain and keeps its findings in state data, from
 * which the signer's certificate is taken and its display name and, if asked for, key hash are
 * compared with the expected ones. That certificate belongs to the state data, so the comparisons
 * must come before the call that closes it.
 */
#include "authenticode_win.h"

#include <windows.h>

#include <bcrypt.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <cstring>
#include <cwchar>
#include <vector>

namespace {

PCCERT_CONTEXT SignerCertificate(HANDLE stateData)
{
    CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(stateData);
    if (!provider)
        return nullptr;
    // Picks the first signer itself, not a countersigner; element 0 of its chain is the signing
    // certificate.
    CRYPT_PROVIDER_SGNR* signer = WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0);
    if (!signer || signer->csCertChain == 0 || !signer->pasCertChain)
        return nullptr;
    return signer->pasCertChain[0].pCert;
}

bool NameIs(PCCERT_CONTEXT certificate, const wchar_t* publisher)
{
    const DWORD length =
        CertGetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, nullptr, 0);
    // The length includes the terminating null, so 1 means that no name was found.
    if (length <= 1)
        return false;
    std::vector<wchar_t> name(length);
    CertGetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name.data(), length);
    return std::wcscmp(name.data(), publisher) == 0;
}

// A name can be had from any certificate authority; the key is the publisher's alone.
bool KeyHashIs(PCCERT_CONTEXT certificate, const unsigned char* expected)
{
    BYTE* encoded = nullptr;
    DWORD encodedSize = 0;
    // The system allocates the buffer here, so the hash result is kept in a variable and returned
    // only after LocalFree.
    if (!CryptEncodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO,
                             &certificate->pCertInfo->SubjectPublicKeyInfo, CRYPT_ENCODE_ALLOC_FLAG, nullptr,
                             &encoded, &encodedSize))
        return false;
    BYTE hash[32] = {};
    DWORD hashSize = sizeof(hash);
    const bool hashed =
        CryptHashCertificate2(BCRYPT_SHA256_ALGORITHM, 0, nullptr, encoded, encodedSize, hash, &hashSize) &&
        hashSize == sizeof(hash);
    LocalFree(encoded);
    return hashed && std::memcmp(hash, expected, sizeof(hash)) == 0;
}

} // namespace

bool AuthenticodeSignedBy(void* fileHandle, const wchar_t* filePath, const wchar_t* publisher,
                          const unsigned char* publisherKeySha256)
{
    if (!fileHandle || fileHandle == INVALID_HANDLE_VALUE || !filePath || !publisher || !*publisher)
        return false;

    WINTRUST_FILE_INFO fileInfo = {};
    fileInfo.cbStruct = sizeof(fileInfo);
    fileInfo.pcwszFilePath = filePath;
    fileInfo.hFile = static_cast<HANDLE>(fileHandle);

    WINTRUST_DATA trust = {};
    trust.cbStruct = sizeof(trust);
    trust.dwUIChoice = WTD_UI_NONE;
    trust.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
    trust.dwUnionChoice = WTD_CHOICE_FILE;
    trust.pFile = &fileInfo;
    trust.dwStateAction = WTD_STATEACTION_VERIFY;
    trust.dwProvFlags = WTD_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT;

    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    const LONG status = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &trust);
    bool trusted = false;
    // Any other status, whatever its cause, leaves the answer false.
    if (status == ERROR_SUCCESS) {
        const PCCERT_CONTEXT certificate = SignerCertificate(trust.hWVTStateData);
        trusted = certificate && NameIs(certificate, publisher) &&
                  (!publisherKeySha256 || KeyHashIs(certificate, publisherKeySha256));
    }

    // The verify call may have allocated state even when it failed, so the close call runs on both
    // outcomes, with the same action and structure.
    trust.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &trust);
    return trusted;
}
