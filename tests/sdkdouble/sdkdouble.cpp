// A stand-in for the laser-show SDK library that records what it is asked.
// Two threads call it (frames from the game thread, output switching from the
// GUI thread), so all state sits behind one mutex.
//
// A program that runs with the double, not a test, cannot read the record
// through the control functions; with SDKDOUBLE_LOG naming a file, the double
// also appends one line per call there, for a script to read:
//   <entry point> <result>
//   ldbSendFrame <result> <zone> <count> <x>,<y> ...   (the points as sent)

#define SDKDOUBLE_LIBRARY
#include "sdkdouble.h"

#include "beyondsdk.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr int32_t kMaxPoints = 8192;

struct Record
{
    SdkDoubleCall call{};
    std::vector<BeyondPoint> points;
};

struct State
{
    std::mutex mutex;
    int32_t ready = 1;
    int32_t build = 1620;
    int32_t zones = 4;
    bool recording = true;
    std::array<int32_t, BeyondSdk::kEntryPointCount> counts{};
    // Answers a test set for single entry points, in place of the defaults.
    std::array<int32_t, BeyondSdk::kEntryPointCount> answers{};
    std::array<bool, BeyondSdk::kEntryPointCount> answered{};
    std::vector<Record> calls;

    void resetLocked()
    {
        ready = 1;
        build = 1620;
        zones = 4;
        recording = true;
        counts.fill(0);
        answered.fill(false);
        calls.clear();
        calls.shrink_to_fit();
    }
};

State& state()
{
    static State s;
    return s;
}

// The log file of SDKDOUBLE_LOG, opened on the first call; null without one.
// Called with the state's mutex held.
std::FILE* logFileLocked()
{
    static std::FILE* file = [] {
        const char* path = std::getenv("SDKDOUBLE_LOG");
        return path && *path ? std::fopen(path, "a") : nullptr;
    }();
    return file;
}

void logLocked(const SdkDoubleCall& call, const BeyondPoint* points, int32_t pointCount)
{
    std::FILE* file = logFileLocked();
    if (!file)
        return;
    std::fprintf(file, "%s %d", BeyondSdk::kEntryPointNames[static_cast<size_t>(call.entry)],
                 static_cast<int>(call.result));
    if (call.entry == BeyondSdk::ldbSendFrame) {
        std::fprintf(file, " %d %d", static_cast<int>(call.zone), static_cast<int>(call.count));
        for (int32_t i = 0; points && i < pointCount; ++i)
            std::fprintf(file, " %.0f,%.0f", static_cast<double>(points[i].x),
                         static_cast<double>(points[i].y));
    }
    std::fputc('\n', file);
    // Whole lines only, whenever the program ends.
    std::fflush(file);
}

uint64_t threadId()
{
    return static_cast<uint64_t>(std::hash<std::thread::id>{}(std::this_thread::get_id()));
}

SdkDoubleCall newCall(BeyondSdk::EntryPoint entry)
{
    SdkDoubleCall c{};
    c.entry = entry;
    c.thread = threadId();
    return c;
}

int32_t answerLocked(const State& s, BeyondSdk::EntryPoint entry)
{
    if (s.answered[static_cast<size_t>(entry)])
        return s.answers[static_cast<size_t>(entry)];
    switch (entry) {
    case BeyondSdk::ldbBeyondExeReady:
        return s.ready;
    case BeyondSdk::ldbBeyondExeStarted:
        return s.ready == 1 ? 1 : 0;
    case BeyondSdk::ldbGetBeyondVersion:
        return s.build;
    case BeyondSdk::ldbGetZoneCount:
        return s.zones;
    case BeyondSdk::ldbGetDllVersion:
        return 1;
    default:
        return 0;
    }
}

// Counts and records one call and gives the answer the test has set for it.
int32_t handle(SdkDoubleCall call, const BeyondPoint* points = nullptr, int32_t pointCount = 0)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    const auto entry = static_cast<BeyondSdk::EntryPoint>(call.entry);
    call.result = answerLocked(s, entry);
    ++s.counts[static_cast<size_t>(entry)];
    logLocked(call, points, pointCount);
    if (s.recording) {
        Record& r = s.calls.emplace_back();
        r.call = call;
        if (points && pointCount > 0)
            r.points.assign(points, points + pointCount);
    }
    return call.result;
}

} // namespace

// The variant built with SDKDOUBLE_LACK_ENTRY exports ldbGetProjectorSerial
// under another name, so the binding's look-up of that name fails.
#ifdef SDKDOUBLE_LACK_ENTRY
namespace BeyondSdk {
constexpr EntryPoint ldbGetProjectorSerialLacking = ldbGetProjectorSerial;
}
#define ldbGetProjectorSerial ldbGetProjectorSerialLacking
#endif

#define SDKDOUBLE_PLAIN(name)                                                                                \
    BEYOND_SDK_EXPORT int32_t BEYOND_SDK_CALL name()                                                         \
    {                                                                                                        \
        return handle(newCall(BeyondSdk::name));                                                             \
    }
BEYOND_SDK_PLAIN_ENTRY_POINTS(SDKDOUBLE_PLAIN)
#undef SDKDOUBLE_PLAIN

#ifdef SDKDOUBLE_LACK_ENTRY
#undef ldbGetProjectorSerial
#endif

BEYOND_SDK_EXPORT int32_t BEYOND_SDK_CALL ldbSendFrame(int32_t arg1, int32_t zone, int32_t arg3,
                                                       const char* image, int32_t count,
                                                       const BeyondPoint* points, void* arg7, int32_t arg8,
                                                       int32_t arg9)
{
    SdkDoubleCall c = newCall(BeyondSdk::ldbSendFrame);
    c.arg1 = arg1;
    c.zone = zone;
    c.arg3 = arg3;
    c.imageLength = -1;
    if (image) {
        // Bounded: a wrong pointer must not send the double off reading forever.
        const size_t len = strnlen(image, 4096);
        c.imageLength = static_cast<int32_t>(len);
        std::memcpy(c.image, image, std::min(len, sizeof c.image - 1));
    }
    c.count = count;
    c.points = reinterpret_cast<uintptr_t>(points);
    c.arg7 = reinterpret_cast<uintptr_t>(arg7);
    c.arg8 = arg8;
    c.arg9 = arg9;
    c.pointsCopied = points ? std::clamp(count, 0, kMaxPoints) : 0;
    return handle(c, points, c.pointsCopied);
}

SDKDOUBLE_API void sdkdouble_reset(void)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.resetLocked();
}

SDKDOUBLE_API void sdkdouble_setReady(int32_t result)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.ready = result;
}

SDKDOUBLE_API void sdkdouble_setBuild(int32_t build)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.build = build;
}

SDKDOUBLE_API void sdkdouble_setZoneCount(int32_t zones)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.zones = zones;
}

SDKDOUBLE_API void sdkdouble_setAnswer(int32_t entry, int32_t result)
{
    if (entry < 0 || entry >= BeyondSdk::kEntryPointCount)
        return;
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.answers[static_cast<size_t>(entry)] = result;
    s.answered[static_cast<size_t>(entry)] = true;
}

SDKDOUBLE_API void sdkdouble_setRecording(int32_t on)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.recording = on != 0;
}

SDKDOUBLE_API int32_t sdkdouble_callCount(void)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    return static_cast<int32_t>(s.calls.size());
}

SDKDOUBLE_API int32_t sdkdouble_entryCalls(int32_t entry)
{
    if (entry < 0 || entry >= BeyondSdk::kEntryPointCount)
        return 0;
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.counts[static_cast<size_t>(entry)];
}

SDKDOUBLE_API int32_t sdkdouble_call(int32_t index, SdkDoubleCall* out)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (!out || index < 0 || static_cast<size_t>(index) >= s.calls.size())
        return 0;
    *out = s.calls[static_cast<size_t>(index)].call;
    return 1;
}

SDKDOUBLE_API int32_t sdkdouble_callPoints(int32_t index, BeyondPoint* out, int32_t max)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (!out || max <= 0 || index < 0 || static_cast<size_t>(index) >= s.calls.size())
        return 0;
    const std::vector<BeyondPoint>& pts = s.calls[static_cast<size_t>(index)].points;
    const size_t n = std::min(pts.size(), static_cast<size_t>(max));
    if (n > 0)
        std::memcpy(out, pts.data(), n * sizeof(BeyondPoint));
    return static_cast<int32_t>(n);
}

SDKDOUBLE_API uint64_t sdkdouble_currentThread(void)
{
    return threadId();
}
