#pragma once

// The entry points of the laser-show application's SDK library, declared once
// for the binding, its test double and the Linux stand-in. Every entry point
// returns an int32; the binding ignores the results it does not need.

#include "beyondpoint.h"

#include <array>
#include <cstdint>

#if defined(_WIN32)
#define BEYOND_SDK_CALL __stdcall
#define BEYOND_SDK_EXPORT extern "C" __declspec(dllexport)
#else
#define BEYOND_SDK_CALL
#define BEYOND_SDK_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace BeyondSdk {

// Entry points that take nothing (all but ldbSendFrame).
using PlainFn = int32_t(BEYOND_SDK_CALL*)();

// ldbSendFrame(2, zone, 0, image name, point count, points, pointer-sized 0, 100, -1)
using SendFrameFn = int32_t(BEYOND_SDK_CALL*)(int32_t, int32_t, int32_t, const char*, int32_t,
                                              const BeyondPoint*, void*, int32_t, int32_t);

// X(name) for each entry point that takes nothing (all but ldbSendFrame), in
// the order they are resolved. The binding, the test double and the stand-in
// all expand this one list.
#define BEYOND_SDK_PLAIN_ENTRY_POINTS(X)                                                                     \
    X(ldbCreate)                                                                                             \
    X(ldbDestroy)                                                                                            \
    X(ldbGetDllVersion)                                                                                      \
    X(ldbBeyondExeStarted)                                                                                   \
    X(ldbBeyondExeReady)                                                                                     \
    X(ldbGetBeyondVersion)                                                                                   \
    X(ldbEnableLaserOutput)                                                                                  \
    X(ldbDisableLaserOutput)                                                                                 \
    X(ldbBlackout)                                                                                           \
    X(ldbGetProjectorCount)                                                                                  \
    X(ldbGetZoneCount)                                                                                       \
    X(ldbGetProjectorEvent)                                                                                  \
    X(ldbCreateZoneImage)                                                                                    \
    X(ldbCreateProjectorImage)                                                                               \
    X(ldbDeleteZoneImage)                                                                                    \
    X(ldbDeleteProjectorImage)                                                                               \
    X(ldbSendFrameToImage)                                                                                   \
    X(ldbGetTimeCode)                                                                                        \
    X(ldbSetTimeCode)                                                                                        \
    X(ldbSetMidiIn)                                                                                          \
    X(ldbSetMidiOut)                                                                                         \
    X(ldbSetKinect)                                                                                          \
    X(ldbSetDmx)                                                                                             \
    X(ldbSetChannels)                                                                                        \
    X(ldbTimelinePlay)                                                                                       \
    X(ldbTimelineStop)                                                                                       \
    X(ldbTimelineGetPlaying)                                                                                 \
    X(ldbTimelineSetPos)                                                                                     \
    X(ldbTimelineGetPos)                                                                                     \
    X(ldbTimelineGetDuration)                                                                                \
    X(ldbTimelineSetOnline)                                                                                  \
    X(ldbTimelineGetOnline)                                                                                  \
    X(ldbGetProjectorSerial)

// Every entry point, in resolution order: the plain ones, then ldbSendFrame.
#define BEYOND_SDK_ENTRY_POINTS(X) BEYOND_SDK_PLAIN_ENTRY_POINTS(X) X(ldbSendFrame)

// Index of each entry point in resolution order.
enum EntryPoint : int {
#define BEYOND_SDK_ENUMERATOR(name) name,
    BEYOND_SDK_ENTRY_POINTS(BEYOND_SDK_ENUMERATOR)
#undef BEYOND_SDK_ENUMERATOR
};

#define BEYOND_SDK_ONE(name) +1
inline constexpr int kEntryPointCount = 0 BEYOND_SDK_ENTRY_POINTS(BEYOND_SDK_ONE);
#undef BEYOND_SDK_ONE

// Resolved by name in this order; the library is usable only if all are found.
inline constexpr std::array<const char*, kEntryPointCount> kEntryPointNames = {
#define BEYOND_SDK_NAME(name) #name,
    BEYOND_SDK_ENTRY_POINTS(BEYOND_SDK_NAME)
#undef BEYOND_SDK_NAME
};

static_assert(ldbSendFrame == kEntryPointCount - 1);

// The image name that every frame is sent under.
inline constexpr const char* kImageName = "SingleZone";

} // namespace BeyondSdk
