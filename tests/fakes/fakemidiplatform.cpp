/*
 * Plays the part of a MIDI driver over two fixed lists of devices, inputs and outputs. A test
 * opens and starts an input through the platform calls, then sends from it; the message reaches
 * the registered callback on a short-lived thread that is joined before the send returns. Device
 * state is guarded by one mutex, and a second one is held for the length of a delivery. Where both
 * are needed the delivery lock is taken first, and the state lock is released before the callback
 * runs.
 */
#include "fakemidiplatform.h"

#include <algorithm>
#include <thread>

FakeMidiPlatform::FakeMidiPlatform(std::vector<std::string> inputNames, std::vector<std::string> outputNames)
{
    for (std::string& name : inputNames) {
        inputs.emplace_back();
        inputs.back().name = std::move(name);
    }
    for (std::string& name : outputNames) {
        outputs.emplace_back();
        outputs.back().name = std::move(name);
    }
}

// Stays in force until set again. A number past the end of the list is ignored.
void FakeMidiPlatform::setOpenResult(unsigned n, MidiResult code)
{
    std::lock_guard lock(mutex);
    if (n < inputs.size())
        inputs[n].openResult = code;
}

void FakeMidiPlatform::setStartResult(unsigned n, MidiResult code)
{
    std::lock_guard lock(mutex);
    if (n < inputs.size())
        inputs[n].startResult = code;
}

bool FakeMidiPlatform::sendShort(unsigned n, std::uint32_t packed)
{
    return sendFrom(n, MidiCode::Data, packed);
}

bool FakeMidiPlatform::sendLong(unsigned n)
{
    // The callback gets 0 where a buffer address would go, so it has no data to read.
    return sendFrom(n, MidiCode::LongData, 0);
}

// Copies what the callback needs under the state lock, then calls it with that lock released, so
// the callback may query the platform. It must not close an input, send or deliver: those wait for
// the delivery lock, which is held here until the callback returns.
bool FakeMidiPlatform::sendFrom(unsigned n, unsigned message, std::uint32_t param1)
{
    // Whether the device is running is decided under the delivery lock, so
    // a close that returned has stopped every later delivery.
    std::lock_guard delivery(deliveryMutex);
    MidiInCallbackFn callback = nullptr;
    MidiInHandle handle = nullptr;
    std::uintptr_t instance = 0;
    {
        std::lock_guard lock(mutex);
        if (n >= inputs.size() || !inputs[n].handle || !inputs[n].running)
            return false;
        callback = inputs[n].callback;
        handle = inputs[n].handle;
        instance = inputs[n].instance;
    }
    // Capturing locals by reference is sound because the thread is joined before they go out of
    // scope.
    std::thread driver([&] { callback(handle, message, instance, param1, 0); });
    driver.join();
    return true;
}

// Skips the open and running checks on purpose and uses the callback of the latest successful
// open, which closing does not clear. The instance value passed is 0, not the one given at open.
void FakeMidiPlatform::deliver(MidiInHandle handle, unsigned message, std::uintptr_t param1)
{
    std::lock_guard delivery(deliveryMutex);
    MidiInCallbackFn callback = nullptr;
    {
        std::lock_guard lock(mutex);
        callback = lastCallback;
    }
    if (!callback)
        return;
    std::thread driver([&] { callback(handle, message, 0, param1, 0); });
    driver.join();
}

bool FakeMidiPlatform::isInputOpen(unsigned n) const
{
    std::lock_guard lock(mutex);
    return n < inputs.size() && inputs[n].handle;
}

bool FakeMidiPlatform::isInputRunning(unsigned n) const
{
    std::lock_guard lock(mutex);
    return n < inputs.size() && inputs[n].handle && inputs[n].running;
}

std::vector<unsigned> FakeMidiPlatform::openInputs() const
{
    std::lock_guard lock(mutex);
    std::vector<unsigned> open;
    for (unsigned n = 0; n < inputs.size(); ++n) {
        if (inputs[n].handle)
            open.push_back(n);
    }
    return open;
}

std::vector<unsigned> FakeMidiPlatform::openCalls() const
{
    std::lock_guard lock(mutex);
    return opens;
}

MidiInHandle FakeMidiPlatform::inputHandle(unsigned n) const
{
    std::lock_guard lock(mutex);
    return n < inputs.size() ? inputs[n].handle : nullptr;
}

// Closing leaves the value in place, so it can still be read afterwards; 0 before the first open.
std::uintptr_t FakeMidiPlatform::inputInstance(unsigned n) const
{
    std::lock_guard lock(mutex);
    return n < inputs.size() ? inputs[n].instance : 0;
}

std::vector<std::uint32_t> FakeMidiPlatform::sentMessages(unsigned n) const
{
    std::lock_guard lock(mutex);
    return n < outputs.size() ? outputs[n].sent : std::vector<std::uint32_t>{};
}

// Inputs and outputs share one range of values. With an input holding 1 and an output holding 2,
// closing the input makes 1 free again, and the next open of either kind gets 1. Counting starts
// at 1 because null means closed. The caller holds the state lock.
void* FakeMidiPlatform::freeHandleLocked() const
{
    for (std::uintptr_t value = 1;; ++value) {
        auto* candidate = reinterpret_cast<void*>(value);
        const bool taken = std::any_of(inputs.begin(), inputs.end(),
                                       [&](const Input& in) { return in.handle == candidate; }) ||
                           std::any_of(outputs.begin(), outputs.end(),
                                       [&](const Output& out) { return out.handle == candidate; });
        if (!taken)
            return candidate;
    }
}

FakeMidiPlatform::Input* FakeMidiPlatform::inputByHandleLocked(MidiInHandle handle)
{
    // A closed input stores a null handle, so without this check a null argument would match the
    // first closed one.
    if (!handle)
        return nullptr;
    for (Input& in : inputs) {
        if (in.handle == handle)
            return &in;
    }
    return nullptr;
}

void FakeMidiPlatform::setPresent(unsigned n, bool present)
{
    std::lock_guard lock(mutex);
    if (n < inputs.size())
        inputs[n].present = present;
}

// Counts n down over plugged inputs only. With three inputs and the middle one unplugged, n = 1
// drops to 0 at the first, skips the second and returns the third.
FakeMidiPlatform::Input* FakeMidiPlatform::presentInputLocked(unsigned n)
{
    for (Input& in : inputs)
        if (in.present && n-- == 0)
            return &in;
    return nullptr;
}

unsigned int FakeMidiPlatform::inGetNumDevs()
{
    std::lock_guard lock(mutex);
    return static_cast<unsigned>(
        std::count_if(inputs.begin(), inputs.end(), [](const Input& in) { return in.present; }));
}

MidiResult FakeMidiPlatform::inGetDevName(unsigned int n, std::string& name)
{
    std::lock_guard lock(mutex);
    const Input* in = presentInputLocked(n);
    if (!in)
        return MidiCode::BadDeviceId;
    name = in->name;
    return MidiCode::NoError;
}

MidiResult FakeMidiPlatform::inOpen(MidiInHandle* handle, unsigned int n, MidiInCallbackFn callback,
                                    std::uintptr_t instance)
{
    std::lock_guard lock(mutex);
    // Recorded before any check, so refused opens count too. This is the platform's number, which
    // differs from the place in the list once an earlier device is unplugged.
    opens.push_back(n);
    Input* present = presentInputLocked(n);
    if (!present)
        return MidiCode::BadDeviceId;
    Input& in = *present;
    // A chosen failure comes before the check for an open device, and leaves handle, callback and
    // instance untouched.
    if (in.openResult != MidiCode::NoError)
        return in.openResult;
    if (in.handle)
        return MidiCode::Allocated;
    in.handle = freeHandleLocked();
    // Opening does not start the device: sends return false until inStart succeeds.
    in.running = false;
    in.callback = callback;
    in.instance = instance;
    lastCallback = callback;
    *handle = in.handle;
    return MidiCode::NoError;
}

MidiResult FakeMidiPlatform::inStart(MidiInHandle handle)
{
    std::lock_guard lock(mutex);
    Input* in = inputByHandleLocked(handle);
    if (!in)
        return MidiCode::InvalidHandle;
    if (in->startResult != MidiCode::NoError)
        return in->startResult;
    in->running = true;
    return MidiCode::NoError;
}

// Takes only the state lock, so it does not wait for a callback under way; it keeps later sends
// from starting.
MidiResult FakeMidiPlatform::inStop(MidiInHandle handle)
{
    std::lock_guard lock(mutex);
    Input* in = inputByHandleLocked(handle);
    if (!in)
        return MidiCode::InvalidHandle;
    in->running = false;
    return MidiCode::NoError;
}

MidiResult FakeMidiPlatform::inClose(MidiInHandle handle)
{
    // Waits for a running callback to return. Taken before the state lock, in the same order as
    // sendFrom, since the opposite order could deadlock.
    std::lock_guard delivery(deliveryMutex);
    std::lock_guard lock(mutex);
    Input* in = inputByHandleLocked(handle);
    if (!in)
        return MidiCode::InvalidHandle;
    in->handle = nullptr;
    in->running = false;
    return MidiCode::NoError;
}

unsigned int FakeMidiPlatform::outGetNumDevs()
{
    std::lock_guard lock(mutex);
    return static_cast<unsigned>(outputs.size());
}

MidiResult FakeMidiPlatform::outGetDevName(unsigned int n, std::string& name)
{
    std::lock_guard lock(mutex);
    if (n >= outputs.size())
        return MidiCode::BadDeviceId;
    name = outputs[n].name;
    return MidiCode::NoError;
}

MidiResult FakeMidiPlatform::outOpen(MidiOutHandle* handle, unsigned int n)
{
    std::lock_guard lock(mutex);
    if (n >= outputs.size())
        return MidiCode::BadDeviceId;
    if (outputs[n].handle)
        return MidiCode::Allocated;
    outputs[n].handle = freeHandleLocked();
    *handle = outputs[n].handle;
    return MidiCode::NoError;
}

MidiResult FakeMidiPlatform::outClose(MidiOutHandle handle)
{
    std::lock_guard lock(mutex);
    for (Output& out : outputs) {
        // Closed outputs hold null, so a null argument has to be ruled out before comparing.
        if (handle && out.handle == handle) {
            out.handle = nullptr;
            return MidiCode::NoError;
        }
    }
    return MidiCode::InvalidHandle;
}

MidiResult FakeMidiPlatform::outShortMsg(MidiOutHandle handle, std::uint32_t message)
{
    std::lock_guard lock(mutex);
    for (Output& out : outputs) {
        if (handle && out.handle == handle) {
            // Kept across close and reopen, so the list covers the whole life of the device.
            out.sent.push_back(message);
            return MidiCode::NoError;
        }
    }
    return MidiCode::InvalidHandle;
}
