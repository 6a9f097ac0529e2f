#pragma once

// Control interface of the SDK test double (libBEYONDIOx64.so, or
// BEYONDIOx64.dll on Windows, built from this folder). The double answers the laser-show SDK's 34 entry
// points like a running application would and records every call. Tests set its answers and read its record
// through these C functions, resolved from the same file as the binding loads (see SdkDouble below), so
// nothing links against it.
//
// Defaults after loading and after sdkdouble_reset(): ready (1), build 1620,
// 4 zones, recording on, nothing recorded.

#include "beyondpoint.h"

#include <stdint.h>

#if defined(_WIN32)
#define SDKDOUBLE_API extern "C" __declspec(dllexport)
#else
#define SDKDOUBLE_API extern "C" __attribute__((visibility("default")))
#endif

// One recorded call. The ldbSendFrame fields are zero for the other entry points.
struct SdkDoubleCall
{
    int32_t entry;   // BeyondSdk::EntryPoint
    int32_t result;  // what the double answered
    uint64_t thread; // sdkdouble_currentThread() of the caller
    int32_t arg1;    // ldbSendFrame's arguments by position
    int32_t zone;
    int32_t arg3;
    char image[32];      // the image name, zero-terminated, cut to 31 bytes ("" for null)
    int32_t imageLength; // full length of the image name, -1 for null
    int32_t count;
    uintptr_t points; // address of the records, 0 for null
    uintptr_t arg7;
    int32_t arg8;
    int32_t arg9;
    int32_t pointsCopied; // records kept: count limited to 0..8192, 0 for null
};

#ifndef SDKDOUBLE_NO_CONTROL_DECLS
SDKDOUBLE_API void sdkdouble_reset(void);
// Result of ldbBeyondExeReady (1 means ready).
SDKDOUBLE_API void sdkdouble_setReady(int32_t result);
// Result of ldbGetBeyondVersion.
SDKDOUBLE_API void sdkdouble_setBuild(int32_t build);
// Result of ldbGetZoneCount.
SDKDOUBLE_API void sdkdouble_setZoneCount(int32_t zones);
// What `entry` answers from now on (until the next reset), in place of its
// default: 0 for the switches and ldbCreate, the settings above for the rest.
SDKDOUBLE_API void sdkdouble_setAnswer(int32_t entry, int32_t result);
// With recording off calls are only counted (sdkdouble_entryCalls), so the
// double allocates nothing; long runs and allocation checks turn it off.
SDKDOUBLE_API void sdkdouble_setRecording(int32_t on);
SDKDOUBLE_API int32_t sdkdouble_callCount(void);
// Calls of one entry point since the last reset, recorded or not.
SDKDOUBLE_API int32_t sdkdouble_entryCalls(int32_t entry);
// Copies recorded call `index` into `out`; 0 when there is no such call.
SDKDOUBLE_API int32_t sdkdouble_call(int32_t index, SdkDoubleCall* out);
// Copies up to `max` records of ldbSendFrame call `index`; returns how many.
SDKDOUBLE_API int32_t sdkdouble_callPoints(int32_t index, BeyondPoint* out, int32_t max);
// An id of the calling thread, as stored in SdkDoubleCall::thread.
SDKDOUBLE_API uint64_t sdkdouble_currentThread(void);
#endif

#ifndef SDKDOUBLE_LIBRARY

#include "beyondsdk.h"

#include <QCoreApplication>
#include <QDir>
#include <QList>
#include <QStringList>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
// The drawing API would bring names like Polyline that the tests use themselves.
#ifndef NOGDI
#define NOGDI
#endif
#include <windows.h>
#else
#include <dlfcn.h>
#endif

// Test-side access to the double. Finds the library the way the binding does
// (on Windows beside the executable; elsewhere bare name first, so
// LD_LIBRARY_PATH decides, then beside the executable) and holds it open with
// the system loader itself: QLibrary shares one handle among its instances and
// lets it go when the binding unloads, which would take the record with it.
class SdkDouble
{
public:
    SdkDouble()
    {
#if defined(_WIN32)
        path = QCoreApplication::applicationDirPath() + QStringLiteral("/BEYONDIOx64.dll");
        handle = LoadLibraryW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(path).utf16()));
#else
        handle = dlopen("libBEYONDIOx64.so", RTLD_NOW);
        if (!handle) {
            path = QCoreApplication::applicationDirPath() + QStringLiteral("/libBEYONDIOx64.so");
            handle = dlopen(path.toLocal8Bit().constData(), RTLD_NOW);
        } else {
            path = QStringLiteral("libBEYONDIOx64.so");
        }
#endif
        if (!handle)
            return;
        resolve(fnReset, "sdkdouble_reset");
        resolve(fnSetReady, "sdkdouble_setReady");
        resolve(fnSetBuild, "sdkdouble_setBuild");
        resolve(fnSetZoneCount, "sdkdouble_setZoneCount");
        resolve(fnSetRecording, "sdkdouble_setRecording");
        resolve(fnSetAnswer, "sdkdouble_setAnswer");
        resolve(fnCallCount, "sdkdouble_callCount");
        resolve(fnEntryCalls, "sdkdouble_entryCalls");
        resolve(fnCall, "sdkdouble_call");
        resolve(fnCallPoints, "sdkdouble_callPoints");
        resolve(fnCurrentThread, "sdkdouble_currentThread");
        ok = fnReset && fnSetReady && fnSetBuild && fnSetZoneCount && fnSetRecording && fnSetAnswer &&
             fnCallCount && fnEntryCalls && fnCall && fnCallPoints && fnCurrentThread;
    }
    SdkDouble(const SdkDouble&) = delete;
    SdkDouble& operator=(const SdkDouble&) = delete;
    ~SdkDouble()
    {
        if (handle)
            closeLibrary(handle);
    }

    // True when the double (with its control functions) was found.
    bool isLoaded() const
    {
        return ok;
    }
    // The name or path it was opened by.
    QString fileName() const
    {
        return path;
    }
    // Whether the file that was opened exports `symbol`.
    bool exports(const char* symbol) const
    {
        return handle && symbolOf(handle, symbol);
    }

    // Without the double every operation does nothing and reports nothing recorded.
    void reset()
    {
        if (ok)
            fnReset();
    }
    void setReady(int32_t result)
    {
        if (ok)
            fnSetReady(result);
    }
    void setBuild(int32_t build)
    {
        if (ok)
            fnSetBuild(build);
    }
    void setZoneCount(int32_t zones)
    {
        if (ok)
            fnSetZoneCount(zones);
    }
    void setAnswer(BeyondSdk::EntryPoint entry, int32_t result)
    {
        if (ok)
            fnSetAnswer(entry, result);
    }
    void setRecording(bool on)
    {
        if (ok)
            fnSetRecording(on ? 1 : 0);
    }
    int callCount()
    {
        return ok ? fnCallCount() : 0;
    }
    int entryCalls(BeyondSdk::EntryPoint entry)
    {
        return ok ? fnEntryCalls(entry) : 0;
    }
    uint64_t currentThread()
    {
        return ok ? fnCurrentThread() : 0;
    }

    // Call `index`; entry -1 when there is none.
    SdkDoubleCall call(int index)
    {
        SdkDoubleCall c{};
        if (!ok || !fnCall(index, &c))
            c.entry = -1;
        return c;
    }

    QList<BeyondPoint> points(int index)
    {
        QList<BeyondPoint> pts(MAX_POINTS);
        pts.resize(ok ? fnCallPoints(index, pts.data(), MAX_POINTS) : 0);
        return pts;
    }

    // The names of the recorded calls, in order.
    QStringList names()
    {
        QStringList out;
        const int n = callCount();
        for (int i = 0; i < n; ++i) {
            const int entry = call(i).entry;
            out << (entry >= 0 && entry < BeyondSdk::kEntryPointCount
                        ? QString::fromLatin1(BeyondSdk::kEntryPointNames[entry])
                        : QStringLiteral("?"));
        }
        return out;
    }

private:
    static constexpr int MAX_POINTS = 8192;

#if defined(_WIN32)
    using Handle = HMODULE;
    static void* symbolOf(Handle h, const char* name)
    {
        return reinterpret_cast<void*>(GetProcAddress(h, name));
    }
    static void closeLibrary(Handle h)
    {
        FreeLibrary(h);
    }
#else
    using Handle = void*;
    static void* symbolOf(Handle h, const char* name)
    {
        return dlsym(h, name);
    }
    static void closeLibrary(Handle h)
    {
        dlclose(h);
    }
#endif

    template <typename Fn> void resolve(Fn& fn, const char* name)
    {
        fn = reinterpret_cast<Fn>(symbolOf(handle, name));
    }

    Handle handle = nullptr;
    QString path;
    bool ok = false;
    void (*fnReset)() = nullptr;
    void (*fnSetReady)(int32_t) = nullptr;
    void (*fnSetBuild)(int32_t) = nullptr;
    void (*fnSetZoneCount)(int32_t) = nullptr;
    void (*fnSetRecording)(int32_t) = nullptr;
    void (*fnSetAnswer)(int32_t, int32_t) = nullptr;
    int32_t (*fnCallCount)() = nullptr;
    int32_t (*fnEntryCalls)(int32_t) = nullptr;
    int32_t (*fnCall)(int32_t, SdkDoubleCall*) = nullptr;
    int32_t (*fnCallPoints)(int32_t, BeyondPoint*, int32_t) = nullptr;
    uint64_t (*fnCurrentThread)() = nullptr;
};

#endif
