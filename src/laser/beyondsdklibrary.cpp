/*
 * Finds the SDK library on disk, fills a table with its entry points and forwards calls through
 * that table. Load tries the candidates from SearchPaths until one loads, and sets the loaded flag
 * only once ResolveAll has filled the whole table. Until then, and again after Release, Call and
 * SendFrame answer 0 without touching the table.
 */
#include "beyondsdklibrary.h"

#include "laserlog.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>

#if defined(Q_OS_WIN)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>

namespace {

// A folder the system names through a call like GetSystemDirectoryW; empty
// text when the call fails.
template <typename Query> QString systemFolder(Query query)
{
    wchar_t buffer[MAX_PATH];
    const UINT length = query(buffer, MAX_PATH);
    // When the buffer is too small these calls return the size they need, so a length of MAX_PATH
    // or more means no usable path was written.
    if (length == 0 || length >= MAX_PATH)
        return {};
    return QString::fromWCharArray(buffer, static_cast<int>(length));
}

QString executableFolder()
{
    // Not QCoreApplication::applicationDirPath: the binding may load before
    // the application object exists.
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return {};
        // A path that does not fit is cut off and the returned length equals the buffer size, so
        // only a smaller length proves it complete. Otherwise the buffer doubles, 260 to 520 to
        // 1040 characters, and the call is repeated.
        if (length < path.size())
            return QFileInfo(QString::fromWCharArray(path.data(), static_cast<int>(length))).absolutePath();
        path.resize(path.size() * 2);
    }
}

} // namespace
#endif

QStringList QtBeyondSdkLibrary::SearchPaths()
{
#if defined(Q_OS_WIN)
    // Absolute paths only, so the loader never looks at the working directory
    // or PATH, and QLibrary's own name variants stay inside these folders.
    QStringList paths;
    for (const QString& folder :
         {executableFolder(), systemFolder(GetSystemDirectoryW), systemFolder(GetWindowsDirectoryW)}) {
        if (!folder.isEmpty())
            paths << QDir::cleanPath(folder + QStringLiteral("/BEYONDIOx64.dll"));
    }
    return paths;
#else
    return {QStringLiteral("BEYONDIOx64"),
            QCoreApplication::applicationDirPath() + QStringLiteral("/BEYONDIOx64")};
#endif
}

QtBeyondSdkLibrary::~QtBeyondSdkLibrary()
{
    // QLibrary does not unload when destroyed. After an earlier Release this does nothing.
    Release();
}

bool QtBeyondSdkLibrary::Load()
{
    Release();
    bool found = false;
    const QStringList paths = SearchPaths();
    // Survives only if every candidate is skipped; otherwise the latest loader error replaces it.
    QString error = QStringLiteral("none of ") + paths.join(QStringLiteral(", ")) + QStringLiteral(" exists");
    for (const QString& path : paths) {
#if defined(Q_OS_WIN)
        // A missing file is passed over without asking the loader, which
        // would otherwise try further names of its own.
        if (!QFileInfo(path).isFile())
            continue;
#endif
        library.setFileName(path);
        found = library.load();
        if (found)
            break;
        error = library.errorString();
    }
    if (!found) {
        qCDebug(lcLaser).noquote() << "SDK library not loaded:" << error;
        return false;
    }
    // The first file that loads is final: if it lacks an entry point, Load fails without trying
    // later paths.
    if (!ResolveAll()) {
        // Release would return early here because loaded is still false, so the partly filled
        // table is cleared by hand.
        library.unload();
        entries.fill(nullptr);
        return false;
    }
    loaded = true;
    return true;
}

bool QtBeyondSdkLibrary::ResolveAll()
{
    for (int i = 0; i < BeyondSdk::kEntryPointCount; ++i) {
        const char* name = BeyondSdk::kEntryPointNames[static_cast<size_t>(i)];
        entries[static_cast<size_t>(i)] = library.resolve(name);
        if (!entries[static_cast<size_t>(i)]) {
            qCDebug(lcLaser).noquote() << "SDK library" << library.fileName() << "lacks" << name;
            return false;
        }
    }
    return true;
}

void QtBeyondSdkLibrary::Release()
{
    if (!loaded)
        return;
    loaded = false;
    entries.fill(nullptr);
    library.unload();
}

int32_t QtBeyondSdkLibrary::Call(BeyondSdk::EntryPoint entry)
{
    // ldbSendFrame is the last index and has a different signature, so the upper bound keeps it
    // away from the PlainFn cast. An entry point may itself return 0, so callers cannot tell the
    // two apart.
    if (!loaded || entry < 0 || entry >= BeyondSdk::ldbSendFrame)
        return 0;
    auto fn = reinterpret_cast<BeyondSdk::PlainFn>(entries[static_cast<size_t>(entry)]);
    return fn();
}

int32_t QtBeyondSdkLibrary::SendFrame(int32_t a1, int32_t zone, int32_t a3, const char* imageName,
                                      int32_t count, const BeyondPoint* points, void* a7, int32_t a8,
                                      int32_t a9)
{
    if (!loaded)
        return 0;
    auto fn = reinterpret_cast<BeyondSdk::SendFrameFn>(entries[BeyondSdk::ldbSendFrame]);
    return fn(a1, zone, a3, imageName, count, points, a7, a8, a9);
}
