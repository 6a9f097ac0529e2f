#pragma once

// The one door to the laser-show SDK library. Only BadBey holds one and calls
// through it; a test may hand BadBey its own implementation.

#include "beyondsdk.h"

#include <QLibrary>
#include <QStringList>

#include <array>
#include <cstdint>

class BeyondSdkLibrary
{
public:
    virtual ~BeyondSdkLibrary() = default;

    // Loads the library and resolves all entry points by name, in table order.
    // False, with nothing left loaded, when the file or any entry point is missing.
    virtual bool Load() = 0;
    // Releases the library; no entry point may be called afterwards.
    virtual void Release() = 0;
    // Calls an entry point that takes no arguments (any but ldbSendFrame).
    virtual int32_t Call(BeyondSdk::EntryPoint entry) = 0;
    virtual int32_t SendFrame(int32_t a1, int32_t zone, int32_t a3, const char* imageName, int32_t count,
                              const BeyondPoint* points, void* a7, int32_t a8, int32_t a9) = 0;
};

// The real library through QLibrary. On Windows "BEYONDIOx64.dll" by absolute
// path, beside the executable first, then in the system folder and the Windows
// folder, never from the working directory or PATH; elsewhere
// libBEYONDIOx64.so, first by bare name (so LD_LIBRARY_PATH and the system
// folders decide), then beside the executable, because a bare-name load does
// not look at the executable's RUNPATH.
class QtBeyondSdkLibrary final : public BeyondSdkLibrary
{
public:
    QtBeyondSdkLibrary() = default;
    ~QtBeyondSdkLibrary() override;
    QtBeyondSdkLibrary(const QtBeyondSdkLibrary&) = delete;
    QtBeyondSdkLibrary& operator=(const QtBeyondSdkLibrary&) = delete;

    bool Load() override;
    void Release() override;
    int32_t Call(BeyondSdk::EntryPoint entry) override;
    int32_t SendFrame(int32_t a1, int32_t zone, int32_t a3, const char* imageName, int32_t count,
                      const BeyondPoint* points, void* a7, int32_t a8, int32_t a9) override;

    // The file that was loaded, for diagnostics.
    QString FileName() const { return library.fileName(); }
    // The names Load tries, in order.
    static QStringList SearchPaths();

private:
    bool ResolveAll();

    QLibrary library;
    // Written only by Load and Release, which run while no other thread calls in.
    std::array<QFunctionPointer, BeyondSdk::kEntryPointCount> entries{};
    bool loaded = false;
};
