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

inline constexpr int kEntryPointCount = 34;

// Resolved by name in this order; the library is usable only if all are found.
inline constexpr std::array<const char*, kEntryPointCount> kEntryPointNames = {
    "ldbCreate",
    "ldbDestroy",
    "ldbGetDllVersion",
    "ldbBeyondExeStarted",
    "ldbBeyondExeReady",
    "ldbGetBeyondVersion",
    "ldbEnableLaserOutput",
    "ldbDisableLaserOutput",
    "ldbBlackout",
    "ldbGetProjectorCount",
    "ldbGetZoneCount",
    "ldbGetProjectorEvent",
    "ldbCreateZoneImage",
    "ldbCreateProjectorImage",
    "ldbDeleteZoneImage",
    "ldbDeleteProjectorImage",
    "ldbSendFrameToImage",
    "ldbGetTimeCode",
    "ldbSetTimeCode",
    "ldbSetMidiIn",
    "ldbSetMidiOut",
    "ldbSetKinect",
    "ldbSetDmx",
    "ldbSetChannels",
    "ldbTimelinePlay",
    "ldbTimelineStop",
    "ldbTimelineGetPlaying",
    "ldbTimelineSetPos",
    "ldbTimelineGetPos",
    "ldbTimelineGetDuration",
    "ldbTimelineSetOnline",
    "ldbTimelineGetOnline",
    "ldbGetProjectorSerial",
    "ldbSendFrame",
};

// Index of each entry point in kEntryPointNames.
enum EntryPoint : int {
    ldbCreate = 0,
    ldbDestroy,
    ldbGetDllVersion,
    ldbBeyondExeStarted,
    ldbBeyondExeReady,
    ldbGetBeyondVersion,
    ldbEnableLaserOutput,
    ldbDisableLaserOutput,
    ldbBlackout,
    ldbGetProjectorCount,
    ldbGetZoneCount,
    ldbGetProjectorEvent,
    ldbCreateZoneImage,
    ldbCreateProjectorImage,
    ldbDeleteZoneImage,
    ldbDeleteProjectorImage,
    ldbSendFrameToImage,
    ldbGetTimeCode,
    ldbSetTimeCode,
    ldbSetMidiIn,
    ldbSetMidiOut,
    ldbSetKinect,
    ldbSetDmx,
    ldbSetChannels,
    ldbTimelinePlay,
    ldbTimelineStop,
    ldbTimelineGetPlaying,
    ldbTimelineSetPos,
    ldbTimelineGetPos,
    ldbTimelineGetDuration,
    ldbTimelineSetOnline,
    ldbTimelineGetOnline,
    ldbGetProjectorSerial,
    ldbSendFrame,
};
static_assert(ldbSendFrame == kEntryPointCount - 1);

// The image name that every frame is sent under.
inline constexpr const char* kImageName = "SingleZone";

} // namespace BeyondSdk
