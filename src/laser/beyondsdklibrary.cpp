#include "beyondsdklibrary.h"

#include <QCoreApplication>
#include <QDebug>

QtBeyondSdkLibrary::~QtBeyondSdkLibrary()
{
    Release();
}

bool QtBeyondSdkLibrary::Load()
{
    Release();
#if defined(Q_OS_WIN)
    library.setFileName(QStringLiteral("BEYONDIOx64.dll"));
    bool found = library.load();
#else
    library.setFileName(QStringLiteral("BEYONDIOx64"));
    bool found = library.load();
    if (!found) {
        library.setFileName(QCoreApplication::applicationDirPath() + QStringLiteral("/BEYONDIOx64"));
        found = library.load();
    }
#endif
    if (!found) {
        qDebug().noquote() << "SDK library not loaded:" << library.errorString();
        return false;
    }
    if (!ResolveAll()) {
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
            qDebug().noquote() << "SDK library" << library.fileName() << "lacks" << name;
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
