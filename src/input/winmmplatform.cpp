/*
 * Forwards the MIDI layer's calls to the Windows multimedia library and passes its result codes
 * back unchanged. Incoming messages take the other way: the library calls one fixed function,
 * which hands them to the callback stored by the latest inOpen. That callback is shared by all
 * devices, so the instance value given to inOpen is what tells them apart.
 */
#include "winmmplatform.h"

#include "utf16name.h"

#include <windows.h>

#include <mmsystem.h>

#include <algorithm>
#include <atomic>

namespace {

// Result codes and callback parameters cross between the layer's types and the Windows types
// without conversion, so their sizes must agree.
static_assert(sizeof(MidiResult) == sizeof(MMRESULT));
static_assert(sizeof(std::uintptr_t) == sizeof(DWORD_PTR));

// The layer's callback; every device is opened with the same one.
std::atomic<MidiInCallbackFn> layerCallback{nullptr};

// The library calls this on a thread of its own. The acquire load pairs with the release store in
// inOpen, so whatever was written before the store is visible to the callback.
void CALLBACK onMidiIn(HMIDIIN handle, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR param2)
{
    if (MidiInCallbackFn callback = layerCallback.load(std::memory_order_acquire))
        callback(handle, message, instance, param1, param2);
}

// The wide calls give the name as the driver wrote it; the narrow ones would
// pass it through the ANSI code page and lose what it cannot show.
template <typename Caps> std::string productName(const Caps& caps)
{
    static_assert(sizeof(caps.szPname[0]) == sizeof(char16_t));
    constexpr std::size_t capacity = sizeof caps.szPname / sizeof caps.szPname[0];
    char16_t field[capacity];
    // Copying the units avoids reading wchar_t storage through a char16_t pointer. Passing the
    // capacity along bounds the read even if the name fills the field without a terminating zero.
    std::copy(std::begin(caps.szPname), std::end(caps.szPname), field);
    return utf8FromUtf16Field(field, capacity);
}

class WinMmPlatform : public MidiPlatform
{
public:
    unsigned int inGetNumDevs() override { return midiInGetNumDevs(); }

    MidiResult inGetDevName(unsigned int n, std::string& name) override
    {
        MIDIINCAPSW caps{};
        const MMRESULT result = midiInGetDevCapsW(n, &caps, sizeof caps);
        name = result == MMSYSERR_NOERROR ? productName(caps) : std::string();
        return result;
    }

    MidiResult inOpen(MidiInHandle* handle, unsigned int n, MidiInCallbackFn callback,
                      std::uintptr_t instance) override
    {
        if (!handle)
            return MMSYSERR_INVALPARAM;
        // Stored before the open, because the library may already report to onMidiIn while
        // midiInOpen is running. The caller's handle is written only on success.
        layerCallback.store(callback, std::memory_order_release);
        HMIDIIN opened = nullptr;
        const MMRESULT result =
            midiInOpen(&opened, n, reinterpret_cast<DWORD_PTR>(&onMidiIn), instance, CALLBACK_FUNCTION);
        if (result == MMSYSERR_NOERROR)
            *handle = opened;
        return result;
    }

    // A null handle is refused here: the library's own check differs between
    // its implementations.
    MidiResult inStart(MidiInHandle handle) override
    {
        return handle ? midiInStart(static_cast<HMIDIIN>(handle)) : MMSYSERR_INVALHANDLE;
    }
    MidiResult inStop(MidiInHandle handle) override
    {
        return handle ? midiInStop(static_cast<HMIDIIN>(handle)) : MMSYSERR_INVALHANDLE;
    }
    MidiResult inClose(MidiInHandle handle) override
    {
        return handle ? midiInClose(static_cast<HMIDIIN>(handle)) : MMSYSERR_INVALHANDLE;
    }

    unsigned int outGetNumDevs() override { return midiOutGetNumDevs(); }

    MidiResult outGetDevName(unsigned int n, std::string& name) override
    {
        MIDIOUTCAPSW caps{};
        const MMRESULT result = midiOutGetDevCapsW(n, &caps, sizeof caps);
        name = result == MMSYSERR_NOERROR ? productName(caps) : std::string();
        return result;
    }

    MidiResult outOpen(MidiOutHandle* handle, unsigned int n) override
    {
        if (!handle)
            return MMSYSERR_INVALPARAM;
        HMIDIOUT opened = nullptr;
        // Output needs no callback, hence the zeros: completion is not reported to anyone.
        const MMRESULT result = midiOutOpen(&opened, n, 0, 0, 0);
        if (result == MMSYSERR_NOERROR)
            *handle = opened;
        return result;
    }

    MidiResult outClose(MidiOutHandle handle) override
    {
        return handle ? midiOutClose(static_cast<HMIDIOUT>(handle)) : MMSYSERR_INVALHANDLE;
    }

    MidiResult outShortMsg(MidiOutHandle handle, std::uint32_t message) override
    {
        // The message is packed from the low byte up: 0x007F3C90 is status 0x90, note 0x3C,
        // velocity 0x7F.
        return handle ? midiOutShortMsg(static_cast<HMIDIOUT>(handle), message) : MMSYSERR_INVALHANDLE;
    }
};

} // namespace

std::shared_ptr<MidiPlatform> makeWinMmPlatform()
{
    return std::make_shared<WinMmPlatform>();
}
