#pragma once

// A MIDI platform for tests: a fixed list of named devices, results chosen per
// device, and messages sent on demand from a thread of its own, the way a
// driver calls back.

#include "midiplatform.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

class FakeMidiPlatform : public MidiPlatform
{
public:
    explicit FakeMidiPlatform(std::vector<std::string> inputNames = {},
                              std::vector<std::string> outputNames = {});

    // Plugs input device n in or out; an unplugged device is left out of the
    // platform's numbering, and an open one stays open. The test-facing calls
    // name a device by its place in the constructor's list throughout; the
    // platform calls number only the plugged ones, as a driver does.
    void setPresent(unsigned n, bool present);

    // What opening or starting input device n answers from now on (0 by default).
    void setOpenResult(unsigned n, MidiResult code);
    void setStartResult(unsigned n, MidiResult code);

    // A short message (status byte in bits 0-7, data bytes above) from input
    // device n, delivered as the driver would: only while n is open and
    // started, on another thread. Returns once the callback has returned;
    // false when nothing was delivered.
    bool sendShort(unsigned n, std::uint32_t packed);
    // A system-exclusive buffer from input device n, same rules.
    bool sendLong(unsigned n);
    // Calls the callback with any handle and message on another thread, as a
    // message already on its way when the device closed would arrive.
    void deliver(MidiInHandle handle, unsigned message, std::uintptr_t param1);

    bool isInputOpen(unsigned n) const;
    bool isInputRunning(unsigned n) const;
    // Input device numbers open now, ascending.
    std::vector<unsigned> openInputs() const;
    // Every inOpen call, device numbers in call order (refused ones too).
    std::vector<unsigned> openCalls() const;
    // Handle of open input n, null when closed.
    MidiInHandle inputHandle(unsigned n) const;
    // The instance value given with the latest successful open of n.
    std::uintptr_t inputInstance(unsigned n) const;
    // Messages sent to output device n.
    std::vector<std::uint32_t> sentMessages(unsigned n) const;

    unsigned int inGetNumDevs() override;
    MidiResult inGetDevName(unsigned int n, std::string& name) override;
    MidiResult inOpen(MidiInHandle* handle, unsigned int n, MidiInCallbackFn callback,
                      std::uintptr_t instance) override;
    MidiResult inStart(MidiInHandle handle) override;
    MidiResult inStop(MidiInHandle handle) override;
    MidiResult inClose(MidiInHandle handle) override;
    unsigned int outGetNumDevs() override;
    MidiResult outGetDevName(unsigned int n, std::string& name) override;
    MidiResult outOpen(MidiOutHandle* handle, unsigned int n) override;
    MidiResult outClose(MidiOutHandle handle) override;
    MidiResult outShortMsg(MidiOutHandle handle, std::uint32_t message) override;

private:
    struct Input
    {
        std::string name;
        bool present = true;
        MidiResult openResult = 0;
        MidiResult startResult = 0;
        MidiInHandle handle = nullptr;
        bool running = false;
        std::uintptr_t instance = 0;
        MidiInCallbackFn callback = nullptr;
    };
    struct Output
    {
        std::string name;
        MidiOutHandle handle = nullptr;
        std::vector<std::uint32_t> sent;
    };

    // Handles are small numbers, the lowest free one first, so a handle value
    // comes back once its device is closed, as real drivers do.
    void* freeHandleLocked() const;
    Input* inputByHandleLocked(MidiInHandle handle);
    // The plugged input that the platform numbers n, or null.
    Input* presentInputLocked(unsigned n);
    bool sendFrom(unsigned n, unsigned message, std::uint32_t param1);
    void callOnDriverThread(MidiInCallbackFn callback, MidiInHandle handle, unsigned message,
                            std::uintptr_t instance, std::uintptr_t param1);

    mutable std::mutex mutex;
    // Held while a callback runs, so closing waits for a delivery under way.
    std::mutex deliveryMutex;
    std::vector<Input> inputs;
    std::vector<Output> outputs;
    std::vector<unsigned> opens;
    MidiInCallbackFn lastCallback = nullptr;
};
