#include "winmmplatform.h"

#include <windows.h>

#include <mmsystem.h>

#include <atomic>
#include <cstring>

namespace {

static_assert(sizeof(MidiResult) == sizeof(MMRESULT));
static_assert(sizeof(std::uintptr_t) == sizeof(DWORD_PTR));

// The layer's callback; every device is opened with the same one.
std::atomic<MidiInCallbackFn> layerCallback{nullptr};

void CALLBACK onMidiIn(HMIDIIN handle, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR param2)
{
    if (MidiInCallbackFn callback = layerCallback.load(std::memory_order_acquire))
        callback(handle, message, instance, param1, param2);
}

template <typename Caps> std::string productName(const Caps& caps)
{
    return std::string(caps.szPname, strnlen(caps.szPname, sizeof caps.szPname));
}

class WinMmPlatform : public MidiPlatform
{
public:
    unsigned int inGetNumDevs() override { return midiInGetNumDevs(); }

    MidiResult inGetDevName(unsigned int n, std::string& name) override
    {
        MIDIINCAPSA caps{};
        const MMRESULT result = midiInGetDevCapsA(n, &caps, sizeof caps);
        name = productName(caps);
        return result;
    }

    MidiResult inOpen(MidiInHandle* handle, unsigned int n, MidiInCallbackFn callback,
                      std::uintptr_t instance) override
    {
        layerCallback.store(callback, std::memory_order_release);
        HMIDIIN opened = nullptr;
        const MMRESULT result =
            midiInOpen(&opened, n, reinterpret_cast<DWORD_PTR>(&onMidiIn), instance, CALLBACK_FUNCTION);
        if (result == MMSYSERR_NOERROR)
            *handle = opened;
        return result;
    }

    MidiResult inStart(MidiInHandle handle) override { return midiInStart(static_cast<HMIDIIN>(handle)); }
    MidiResult inStop(MidiInHandle handle) override { return midiInStop(static_cast<HMIDIIN>(handle)); }
    MidiResult inClose(MidiInHandle handle) override { return midiInClose(static_cast<HMIDIIN>(handle)); }

    unsigned int outGetNumDevs() override { return midiOutGetNumDevs(); }

    MidiResult outGetDevName(unsigned int n, std::string& name) override
    {
        MIDIOUTCAPSA caps{};
        const MMRESULT result = midiOutGetDevCapsA(n, &caps, sizeof caps);
        name = productName(caps);
        return result;
    }

    MidiResult outOpen(MidiOutHandle* handle, unsigned int n) override
    {
        HMIDIOUT opened = nullptr;
        const MMRESULT result = midiOutOpen(&opened, n, 0, 0, 0);
        if (result == MMSYSERR_NOERROR)
            *handle = opened;
        return result;
    }

    MidiResult outClose(MidiOutHandle handle) override { return midiOutClose(static_cast<HMIDIOUT>(handle)); }

    MidiResult outShortMsg(MidiOutHandle handle, std::uint32_t message) override
    {
        return midiOutShortMsg(static_cast<HMIDIOUT>(handle), message);
    }
};

} // namespace

std::shared_ptr<MidiPlatform> makeWinMmPlatform()
{
    return std::make_shared<WinMmPlatform>();
}
