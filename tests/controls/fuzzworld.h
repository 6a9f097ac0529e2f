#pragma once

// What both window fuzzers set up once per process: offscreen Qt in a
// temporary working directory, fake MIDI inputs "Left" and "Right", and a
// fake controller platform with `pads` pads plugged.

#include "fakemidiplatform.h"
#include "fakexinputplatform.h"

#include <QApplication>
#include <QDir>
#include <QLibrary>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <memory>

struct FuzzWorld
{
    QApplication* app = nullptr;
    QTemporaryDir* dir = nullptr;
    std::shared_ptr<FakeMidiPlatform> midi;
    std::shared_ptr<FakeXInputPlatform> xinput;
};

// Called once per process. The world is kept, reachable, to the end of the
// process and never destroyed: destroyed by exit handlers, Qt would go down
// after the objects it still refers to.
inline FuzzWorld* StartFuzzWorld(int* argc, char*** argv, int pads)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Without the SDK double the window would stop at a message box.
    QLibrary sdk(QStringLiteral("BEYONDIOx64"));
    if (!sdk.load()) {
        std::fprintf(stderr, "the SDK test double must be on LD_LIBRARY_PATH\n");
        std::abort();
    }
    static FuzzWorld* const world = new FuzzWorld;
    world->app = new QApplication(*argc, *argv);
    world->dir = new QTemporaryDir;
    QDir::setCurrent(world->dir->path());
    world->midi = std::make_shared<FakeMidiPlatform>(std::vector<std::string>{"Left", "Right"});
    world->xinput = std::make_shared<FakeXInputPlatform>();
    for (int pad = 0; pad < pads; ++pad)
        world->xinput->plug(std::uint32_t(pad));
    setMidiPlatform(world->midi);
    setXInputPlatform(world->xinput);
    return world;
}
