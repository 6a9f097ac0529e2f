// Cost of one controller poll (twenty state reads) and of one MIDI message
// through the layer's callback.
#include "fakemidiplatform.h"
#include "fakexinputplatform.h"
#include "midi.h"
#include "xboxcontroller.h"

#ifndef _WIN32
#include "qtbenchmain.h"
#include "sdlxinputplatform.h"

#include <SDL.h>
#endif

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <chrono>
#include <thread>

namespace {

void PollFakePad(benchmark::State& state)
{
    auto fake = std::make_shared<FakeXInputPlatform>();
    XINPUT_GAMEPAD pad{};
    fake->plug(0, pad);
    setXInputPlatform(fake);
    CXBOXController poller(1);
    int flip = 0;
    for (auto _ : state) {
        // Every other poll sees a change, so half the polls emit.
        pad.wButtons = (++flip & 1) ? XInputCode::A : 0;
        pad.sThumbLX = (flip & 1) ? 20000 : 0;
        fake->setGamepad(0, pad);
        poller.CheckStates();
    }
    setXInputPlatform(nullptr);
}
BENCHMARK(PollFakePad);

#ifndef _WIN32
// The SDL backend with a virtual pad, polled every 10 ms as the program's
// poller does, so that every poll pays for the SDL refresh it needs; SDL is
// refreshed at most once a millisecond (the program's setting) or, with 0,
// on every poll. Only the polls are timed.
void PollSdlPad(benchmark::State& state)
{
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
        state.SkipWithError("SDL game controllers unavailable");
        return;
    }
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    desc.name = "Virtual bench pad";
    const int device = SDL_JoystickAttachVirtualEx(&desc);
    setXInputPlatform(makeSdlXInputPlatform(std::chrono::microseconds(state.range(0))));
    {
        CXBOXController poller(1);
        auto next = std::chrono::steady_clock::now();
        for (auto _ : state) {
            next += std::chrono::milliseconds(10);
            std::this_thread::sleep_until(next);
            const auto start = std::chrono::steady_clock::now();
            poller.CheckStates();
            state.SetIterationTime(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
    }
    setXInputPlatform(nullptr);
    SDL_JoystickDetachVirtual(device);
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}
BENCHMARK(PollSdlPad)->Arg(0)->Arg(1000)->UseManualTime()->Iterations(300)->Unit(benchmark::kMicrosecond);
#endif

void MidiMessageThroughCallback(benchmark::State& state)
{
    setMidiPlatform(std::make_shared<FakeMidiPlatform>(std::vector<std::string>{"Fader box"}));
    int received = 0;
    const QMetaObject::Connection connection = QObject::connect(
        &midiInRight, &MidiDevIn::midiReceived, [&](int, uchar, uchar, uchar) { ++received; });
    midiInRight.open(0, nullptr);
    // The right side is found after the left one was compared.
    const MidiInHandle handle = midiInRight.currentHandle();
    for (auto _ : state)
        midiInCallback(handle, MidiCode::Data, 0, 0x4007B0, 0);
    benchmark::DoNotOptimize(received);
    midiInRight.close();
    QObject::disconnect(connection);
    setMidiPlatform(nullptr);
}
BENCHMARK(MidiMessageThroughCallback);

} // namespace

int main(int argc, char** argv)
{
    return RunQtBenchmarks(argc, argv);
}
