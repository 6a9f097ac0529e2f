#pragma once

// The test root that signs the Authenticode fixtures, trusted while a test runs.
#include <QByteArray>
#include <QDir>
#include <QString>

#include <windows.h>

#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

// Trusts the root certificate der for this user (the fresh prefix of the test
// run); nullptr when that fails.
inline PCCERT_CONTEXT TrustTestRoot(const QByteArray& der)
{
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
    if (!store)
        return nullptr;
    PCCERT_CONTEXT root = nullptr;
    const BOOL added = CertAddEncodedCertificateToStore(
        store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.constData()), DWORD(der.size()),
        CERT_STORE_ADD_REPLACE_EXISTING, &root);
    CertCloseStore(store, 0);
    return added ? root : nullptr;
}

inline void ForgetTestRoot(PCCERT_CONTEXT root)
{
    if (root)
        CertDeleteCertificateFromStore(root); // frees the context too
}

// WinVerifyTrust's own verdict on a file, for the reason of a skip.
inline LONG TrustStatus(const QString& path)
{
    const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
    WINTRUST_FILE_INFO fileInfo = {};
    fileInfo.cbStruct = sizeof(fileInfo);
    fileInfo.pcwszFilePath = native.c_str();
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
    trust.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &trust);
    return status;
}
