#include "rtmidiplatform.h"

#include "inputlog.h"

#include <RtMidi.h>
#include <alsa/asoundlib.h>

#include <QDebug>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string kClientName = "Rallyxon";

RtMidi::Api toRtMidi(RtMidiApi api)
{
    return api == RtMidiApi::Jack ? RtMidi::UNIX_JACK : RtMidi::LINUX_ALSA;
}

MidiResult toResult(RtMidiError::Type type)
{
    switch (type) {
    case RtMidiError::INVALID_DEVICE:
    case RtMidiError::INVALID_PARAMETER:
    case RtMidiError::NO_DEVICES_FOUND:
        return MidiCode::BadDeviceId;
    case RtMidiError::MEMORY_ERROR:
        return MidiCode::NoMemory;
    case RtMidiError::DRIVER_ERROR:
        return MidiCode::NoDriver;
    default:
        return MidiCode::Error;
    }
}

// Collects what RtMidi reports instead of letting it throw or print: every
// error stays inside this backend and leaves as a result code.
struct ErrorSink
{
    bool failed = false;
    RtMidiError::Type type = RtMidiError::UNSPECIFIED;

    static void report(RtMidiError::Type type, const std::string& text, void* userData)
    {
        auto* sink = static_cast<ErrorSink*>(userData);
        if (type == RtMidiError::WARNING || type == RtMidiError::DEBUG_WARNING) {
            qCDebug(lcInput).noquote() << "RtMidi:" << QString::fromStdString(text);
            return;
        }
        qCDebug(lcInput).noquote() << "RtMidi error:" << QString::fromStdString(text);
        sink->failed = true;
        sink->type = type;
    }
};

// ALSA prints its errors to stderr itself ("open /dev/snd/seq failed" on
// every start of a machine without a sequencer); they go to the log instead.
void LogAlsaError(const char* file, int line, const char* function, int err, const char* format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    qCDebug(lcInput).nospace() << "ALSA: " << text << (err ? " (" : "") << (err ? snd_strerror(err) : "")
                               << (err ? ")" : "") << " [" << function << ", " << file << ":" << line << "]";
}

// RtMidi prints a constructor's error to std::cerr before it throws it; the
// error is logged when caught, so the print is swallowed.
class QuietCerr
{
public:
    QuietCerr() : saved(std::cerr.rdbuf(swallowed.rdbuf())) {}
    ~QuietCerr() { std::cerr.rdbuf(saved); }
    QuietCerr(const QuietCerr&) = delete;
    QuietCerr& operator=(const QuietCerr&) = delete;

private:
    std::ostringstream swallowed;
    std::streambuf* saved;
};

// A new RtMidi client with its errors going to sink; a result code when
// RtMidi cannot make one (no sequencer, no server).
template <typename Client>
MidiResult makeClient(RtMidi::Api api, std::unique_ptr<Client>& client, ErrorSink& sink)
{
    static const bool alsaQuiet = [] {
        snd_lib_error_set_handler(&LogAlsaError);
        return true;
    }();
    (void)alsaQuiet;
    try {
        const QuietCerr quiet;
        client = std::make_unique<Client>(api, kClientName);
    } catch (const RtMidiError& error) {
        qCDebug(lcInput).noquote() << "RtMidi:" << QString::fromStdString(error.getMessage());
        return toResult(error.getType());
    }
    client->setErrorCallback(&ErrorSink::report, &sink);
    return MidiCode::NoError;
}

// The client that lists the ports of one direction. It is made when first
// needed and again after a failure, so a sequencer that is missing at start
// is found later.
template <typename Client> struct Probe
{
    // Declared first: the client may still report while it is destroyed.
    ErrorSink errors;
    std::unique_ptr<Client> client;

    Client* get(RtMidi::Api api)
    {
        if (!client && makeClient(api, client, errors) != MidiCode::NoError)
            return nullptr;
        errors.failed = false;
        return client.get();
    }

    unsigned count(RtMidi::Api api)
    {
        Client* probe = get(api);
        return probe ? probe->getPortCount() : 0;
    }

    MidiResult name(RtMidi::Api api, unsigned n, std::string& name)
    {
        Client* probe = get(api);
        // Asking JACK for a name it does not have crashes; check first.
        if (!probe || n >= probe->getPortCount())
            return MidiCode::BadDeviceId;
        name = probe->getPortName(n);
        return errors.failed ? toResult(errors.type) : MidiCode::NoError;
    }
};

// One open input port; its address is the handle.
struct InPort
{
    ErrorSink errors;
    std::unique_ptr<RtMidiIn> in;
    MidiInCallbackFn callback = nullptr;
    std::uintptr_t instance = 0;
    // Written by the GUI thread, read by RtMidi's thread.
    std::atomic<bool> running{false};
    // RtMidi's thread only: milliseconds since the port opened.
    double elapsedMs = 0;
};

void onMessage(double deltaSeconds, std::vector<unsigned char>* message, void* userData)
{
    auto* port = static_cast<InPort*>(userData);
    port->elapsedMs += deltaSeconds * 1000.0;
    if (!port->running.load(std::memory_order_acquire) || !message || message->empty())
        return;
    const auto stamp = static_cast<std::uintptr_t>(port->elapsedMs);
    if (message->front() == 0xF0 || message->size() > 3) {
        port->callback(port, MidiCode::LongData, port->instance, 0, stamp);
        return;
    }
    std::uint32_t packed = 0;
    for (std::size_t i = 0; i < message->size(); ++i)
        packed |= static_cast<std::uint32_t>((*message)[i]) << (8 * i);
    port->callback(port, MidiCode::Data, port->instance, packed, stamp);
}

// Data bytes that follow a status byte in a short message; -1 for a byte
// that cannot start one (a data byte, or system-exclusive).
int dataBytesAfter(unsigned char status)
{
    if (status < 0x80 || status == 0xF0 || status == 0xF7)
        return -1;
    // Undefined system common, tune request and the real-time messages.
    if (status >= 0xF4)
        return 0;
    if (status == 0xF1 || status == 0xF3)
        return 1;
    if (status == 0xF2)
        return 2;
    // Program change and channel pressure carry one.
    return (status & 0xE0) == 0xC0 ? 1 : 2;
}

struct OutPort
{
    ErrorSink errors;
    std::unique_ptr<RtMidiOut> out;
};

class RtMidiPlatform : public MidiPlatform
{
public:
    explicit RtMidiPlatform(RtMidiApi api) : api(toRtMidi(api)) {}

    ~RtMidiPlatform() override
    {
        for (InPort* port : inPorts)
            closeIn(port);
        for (OutPort* port : outPorts)
            delete port;
    }

    unsigned int inGetNumDevs() override
    {
        std::lock_guard lock(mutex);
        return inProbe.count(api);
    }

    MidiResult inGetDevName(unsigned int n, std::string& name) override
    {
        std::lock_guard lock(mutex);
        return inProbe.name(api, n, name);
    }

    MidiResult inOpen(MidiInHandle* handle, unsigned int n, MidiInCallbackFn callback,
                      std::uintptr_t instance) override
    {
        if (!handle || !callback)
            return MidiCode::InvalidParameter;
        std::lock_guard lock(mutex);
        auto port = std::make_unique<InPort>();
        port->callback = callback;
        port->instance = instance;
        if (const MidiResult made = makeClient(api, port->in, port->errors); made != MidiCode::NoError)
            return made;
        if (n >= port->in->getPortCount())
            return MidiCode::BadDeviceId;
        // System-exclusive is dropped; timing and active sensing pass.
        port->in->ignoreTypes(true, false, false);
        port->in->setCallback(&onMessage, port.get());
        port->in->openPort(n, kClientName + " input");
        if (port->errors.failed)
            return toResult(port->errors.type);
        *handle = port.get();
        inPorts.insert(port.release());
        return MidiCode::NoError;
    }

    MidiResult inStart(MidiInHandle handle) override { return setRunning(handle, true); }

    MidiResult inStop(MidiInHandle handle) override { return setRunning(handle, false); }

    MidiResult inClose(MidiInHandle handle) override
    {
        std::lock_guard lock(mutex);
        InPort* port = findIn(handle);
        if (!port)
            return MidiCode::InvalidHandle;
        inPorts.erase(port);
        closeIn(port);
        return MidiCode::NoError;
    }

    unsigned int outGetNumDevs() override
    {
        std::lock_guard lock(mutex);
        return outProbe.count(api);
    }

    MidiResult outGetDevName(unsigned int n, std::string& name) override
    {
        std::lock_guard lock(mutex);
        return outProbe.name(api, n, name);
    }

    MidiResult outOpen(MidiOutHandle* handle, unsigned int n) override
    {
        if (!handle)
            return MidiCode::InvalidParameter;
        std::lock_guard lock(mutex);
        auto port = std::make_unique<OutPort>();
        if (const MidiResult made = makeClient(api, port->out, port->errors); made != MidiCode::NoError)
            return made;
        if (n >= port->out->getPortCount())
            return MidiCode::BadDeviceId;
        port->out->openPort(n, kClientName + " output");
        if (port->errors.failed)
            return toResult(port->errors.type);
        *handle = port.get();
        outPorts.insert(port.release());
        return MidiCode::NoError;
    }

    MidiResult outClose(MidiOutHandle handle) override
    {
        std::lock_guard lock(mutex);
        auto* port = static_cast<OutPort*>(handle);
        if (!outPorts.erase(port))
            return MidiCode::InvalidHandle;
        delete port;
        return MidiCode::NoError;
    }

    MidiResult outShortMsg(MidiOutHandle handle, std::uint32_t message) override
    {
        std::lock_guard lock(mutex);
        auto* port = static_cast<OutPort*>(handle);
        if (!outPorts.count(port))
            return MidiCode::InvalidHandle;
        const auto status = static_cast<unsigned char>(message & 0xFF);
        const int dataBytes = dataBytesAfter(status);
        if (dataBytes < 0)
            return MidiCode::InvalidParameter;
        std::vector<unsigned char> bytes{status};
        for (int i = 1; i <= dataBytes; ++i)
            bytes.push_back(static_cast<unsigned char>((message >> (8 * i)) & 0x7F));
        port->errors.failed = false;
        port->out->sendMessage(&bytes);
        return port->errors.failed ? toResult(port->errors.type) : MidiCode::NoError;
    }

private:
    // Messages of an open port reach the callback only while it runs.
    MidiResult setRunning(MidiInHandle handle, bool running)
    {
        std::lock_guard lock(mutex);
        InPort* port = findIn(handle);
        if (!port)
            return MidiCode::InvalidHandle;
        port->running.store(running, std::memory_order_release);
        return MidiCode::NoError;
    }

    InPort* findIn(MidiInHandle handle)
    {
        auto* port = static_cast<InPort*>(handle);
        return inPorts.count(port) ? port : nullptr;
    }

    static void closeIn(InPort* port)
    {
        port->running.store(false, std::memory_order_release);
        // Deleting the RtMidi object closes its port and ends its thread, so
        // no callback for this handle runs after this.
        port->in.reset();
        delete port;
    }

    const RtMidi::Api api;
    std::mutex mutex;
    Probe<RtMidiIn> inProbe;
    Probe<RtMidiOut> outProbe;
    std::set<InPort*> inPorts;
    std::set<OutPort*> outPorts;
};

} // namespace

std::shared_ptr<MidiPlatform> makeRtMidiPlatform(RtMidiApi api)
{
    return std::make_shared<RtMidiPlatform>(api);
}
