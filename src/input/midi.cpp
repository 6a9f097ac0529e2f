/*
 * Connects numbered MIDI devices to Qt signals through one shared, replaceable platform object.
 * Device queries go to the platform in use, while an opened device keeps its own reference and
 * makes its later calls through that. An input must be opened and then started. Its messages then
 * enter midiInCallback on the platform's thread, which finds the side by comparing handles and
 * emits that object's signal. Opening and closing therefore publish and clear the input handle
 * atomically.
 */
#include "midi.h"

#ifdef _WIN32
#include "winmmplatform.h"
#else
#include "rtmidiplatform.h"
#endif

#include <QThread>

#include <string>
#include <utility>

namespace {

// Defined before the device objects below so that it outlives them: their
// destructors close through it after main has returned.
std::shared_ptr<MidiPlatform> platformInUse;

std::shared_ptr<MidiPlatform> makeDefaultPlatform()
{
#ifdef _WIN32
    return makeWinMmPlatform();
#else
    return makeRtMidiPlatform(RtMidiApi::Alsa);
#endif
}

// The product name of device n of one direction; empty text for a number
// outside 0..count-1. The query's own result is not looked at.
QString deviceName(MidiPlatform& platform, unsigned (MidiPlatform::*count)(),
                   MidiResult (MidiPlatform::*query)(unsigned, std::string&), int n)
{
    // The negative test must come before the cast, which would turn -1 into a huge unsigned
    // number. With two devices, 0 and 1 pass and 2 yields empty text.
    if (n < 0 || static_cast<unsigned>(n) >= (platform.*count)())
        return {};
    std::string name;
    (platform.*query)(static_cast<unsigned>(n), name);
    return QString::fromUtf8(name.c_str());
}

QString inName(MidiPlatform& platform, int n)
{
    return deviceName(platform, &MidiPlatform::inGetNumDevs, &MidiPlatform::inGetDevName, n);
}

QString outName(MidiPlatform& platform, int n)
{
    return deviceName(platform, &MidiPlatform::outGetNumDevs, &MidiPlatform::outGetDevName, n);
}

} // namespace

MidiDevIn midiInLeft;
MidiDevIn midiInRight;

std::shared_ptr<MidiPlatform> currentMidiPlatform()
{
    // Runs again after setMidiPlatform(nullptr), so the next caller gets a newly made default.
    // There is no lock here.
    if (!platformInUse)
        platformInUse = makeDefaultPlatform();
    return platformInUse;
}

void setMidiPlatform(std::shared_ptr<MidiPlatform> platform)
{
    // Drops only this reference; an open device holds its own, so the old platform lives until the
    // last such device closes.
    platformInUse = std::move(platform);
}

unsigned inputDeviceCount()
{
    return currentMidiPlatform()->inGetNumDevs();
}

QString inputDeviceName(int n)
{
    return inName(*currentMidiPlatform(), n);
}

unsigned outputDeviceCount()
{
    return currentMidiPlatform()->outGetNumDevs();
}

QString outputDeviceName(int n)
{
    return outName(*currentMidiPlatform(), n);
}

void midiInCallback(MidiInHandle handle, unsigned int message, std::uintptr_t, std::uintptr_t param1,
                    std::uintptr_t)
{
    if (message != MidiCode::Data)
        return;
    // A closed side holds a null handle; a null from the driver matches nothing.
    if (!handle)
        return;
    // The message is packed with its status in the lowest byte: 0x643C90 gives status 0x90, data1
    // 0x3C and data2 0x64.
    const auto status = static_cast<uchar>(param1 & 0xFF);
    const auto data1 = static_cast<uchar>((param1 >> 8) & 0xFF);
    const auto data2 = static_cast<uchar>((param1 >> 16) & 0xFF);
    // The emission happens on the platform's thread, so a directly connected slot runs there too
    // and must be thread-safe.
    if (handle == midiInLeft.currentHandle())
        emit midiInLeft.midiReceived(0, status, data1, data2);
    else if (handle == midiInRight.currentHandle())
        emit midiInRight.midiReceived(1, status, data1, data2);
}

MidiDevIn::MidiDevIn(QObject* parent) : midi(parent) {}

MidiDevIn::~MidiDevIn()
{
    // No callback may reach an object that is being destroyed.
    if (isOpen()) {
        stop();
        close();
    }
    emit killThread();
    if (workerThread)
        workerThread->wait();
}

MidiResult MidiDevIn::open(unsigned n, void* instance)
{
    // Opening over an open device would lose its handle while its driver
    // keeps calling back; the caller closes first.
    if (isOpen())
        return MidiCode::Allocated;
    // Members change only after success, so a failed open leaves the object closed and ready for
    // another try.
    std::shared_ptr<MidiPlatform> opener = currentMidiPlatform();
    MidiInHandle opened = nullptr;
    const MidiResult result =
        opener->inOpen(&opened, n, &midiInCallback, reinterpret_cast<std::uintptr_t>(instance));
    if (result != MidiCode::NoError)
        return result;
    // The handle becomes visible to the callback thread in one store.
    handle.store(opened, std::memory_order_release);
    // Must precede the name lookup, which uses the member; opener is empty after the move.
    platform = std::move(opener);
    deviceIndex = static_cast<int>(n);
    deviceName = inName(*platform, static_cast<int>(n));
    return MidiCode::NoError;
}

MidiResult MidiDevIn::start()
{
    // The local reference keeps the platform alive during the call. Without an open device, the
    // current platform gets a null handle and its result is returned.
    const std::shared_ptr<MidiPlatform> target = platform ? platform : currentMidiPlatform();
    return target->inStart(currentHandle());
}

void MidiDevIn::stop()
{
    const std::shared_ptr<MidiPlatform> target = platform ? platform : currentMidiPlatform();
    target->inStop(currentHandle());
}

MidiResult MidiDevIn::close()
{
    // The device counts as closed from here on, even if the platform then reports an error.
    deviceIndex = -1;
    deviceName.clear();
    const std::shared_ptr<MidiPlatform> target = platform ? platform : currentMidiPlatform();
    const MidiResult result = target->inClose(currentHandle());
    // Cleared only after inClose has used it; until then, late messages still find their side.
    handle.store(nullptr, std::memory_order_release);
    platform.reset();
    return result;
}

MidiDevOut::MidiDevOut(QObject* parent) : midi(parent) {}

MidiDevOut::~MidiDevOut()
{
    if (isOpen())
        close();
}

MidiResult MidiDevOut::open(unsigned n)
{
    if (isOpen())
        return MidiCode::Allocated;
    std::shared_ptr<MidiPlatform> opener = currentMidiPlatform();
    MidiOutHandle opened = nullptr;
    const MidiResult result = opener->outOpen(&opened, n);
    if (result != MidiCode::NoError)
        return result;
    handle = opened;
    platform = std::move(opener);
    deviceIndex = static_cast<int>(n);
    deviceName = outName(*platform, static_cast<int>(n));
    return MidiCode::NoError;
}

MidiResult MidiDevOut::close()
{
    // As with inputs, the state is cleared whatever outClose returns, so a failed close cannot be
    // retried with the same handle.
    deviceIndex = -1;
    deviceName.clear();
    const std::shared_ptr<MidiPlatform> target = platform ? platform : currentMidiPlatform();
    const MidiResult result = target->outClose(handle);
    handle = nullptr;
    platform.reset();
    return result;
}

MidiResult MidiDevOut::sendShortMessage(uchar status, uchar data1, uchar data2)
{
    const std::shared_ptr<MidiPlatform> target = platform ? platform : currentMidiPlatform();
    // Packs the bytes in the order midiInCallback unpacks them: 0x90, 0x3C, 0x64 become 0x643C90.
    // Widening first keeps the shifts in unsigned 32-bit arithmetic.
    return target->outShortMsg(handle, static_cast<std::uint32_t>(status) |
                                           static_cast<std::uint32_t>(data1) << 8 |
                                           static_cast<std::uint32_t>(data2) << 16);
}
