#pragma once

// The host's MIDI interface as the MIDI layer sees it: numbered devices,
// opaque handles, result codes with 0 for success, and one callback per input
// message that arrives on a thread of the platform, never the GUI thread.
// Free of Qt so that the Windows backend builds with nothing but the system
// headers.

#include <cstdint>
#include <memory>
#include <string>

using MidiInHandle = void*;
using MidiOutHandle = void*;
using MidiResult = unsigned int;

// Signature of the input callback: handle of the device, message code,
// instance value given to open, and the message's two parameters.
using MidiInCallbackFn = void (*)(MidiInHandle handle, unsigned int message, std::uintptr_t instance,
                                  std::uintptr_t param1, std::uintptr_t param2);

namespace MidiCode {
// Result codes, numbered as the Windows multimedia library numbers them.
constexpr MidiResult NoError = 0;
constexpr MidiResult Error = 1;
constexpr MidiResult BadDeviceId = 2;
constexpr MidiResult Allocated = 4;
constexpr MidiResult InvalidHandle = 5;
constexpr MidiResult NoDriver = 6;
constexpr MidiResult NoMemory = 7;
constexpr MidiResult InvalidParameter = 11;

// Input callback message codes.
constexpr unsigned int Open = 0x3C1;
constexpr unsigned int Close = 0x3C2;
constexpr unsigned int Data = 0x3C3;
constexpr unsigned int LongData = 0x3C4;
constexpr unsigned int DataError = 0x3C5;
constexpr unsigned int LongError = 0x3C6;
constexpr unsigned int MoreData = 0x3CC;

constexpr std::uint32_t CallbackFunction = 0x30000;
} // namespace MidiCode

class MidiPlatform
{
public:
    virtual ~MidiPlatform() = default;

    virtual unsigned int inGetNumDevs() = 0;
    // Product name of input device n; the platform's own result is handed back.
    virtual MidiResult inGetDevName(unsigned int n, std::string& name) = 0;
    // On success writes the new handle and returns 0; from then on every
    // message of the device reaches callback with that handle.
    virtual MidiResult inOpen(MidiInHandle* handle, unsigned int n, MidiInCallbackFn callback,
                              std::uintptr_t instance) = 0;
    virtual MidiResult inStart(MidiInHandle handle) = 0;
    virtual MidiResult inStop(MidiInHandle handle) = 0;
    // Once this returns, no callback for the handle runs or is still running.
    virtual MidiResult inClose(MidiInHandle handle) = 0;

    virtual unsigned int outGetNumDevs() = 0;
    virtual MidiResult outGetDevName(unsigned int n, std::string& name) = 0;
    virtual MidiResult outOpen(MidiOutHandle* handle, unsigned int n) = 0;
    virtual MidiResult outClose(MidiOutHandle handle) = 0;
    virtual MidiResult outShortMsg(MidiOutHandle handle, std::uint32_t message) = 0;
};

// The platform in use. Created on first use: the Windows multimedia library on
// Windows, the ALSA sequencer through RtMidi elsewhere.
std::shared_ptr<MidiPlatform> currentMidiPlatform();
// Replaces the platform for every later open and device query; nullptr
// returns to the default. Devices already open keep the platform that opened
// them until they are closed. Call from the GUI thread.
void setMidiPlatform(std::shared_ptr<MidiPlatform> platform);
