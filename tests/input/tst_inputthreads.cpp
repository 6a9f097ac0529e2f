// What the input layer shares between threads, with plain threads only, so
// that ThreadSanitizer sees every synchronisation (Qt's own queued delivery
// is invisible to it in an uninstrumented Qt).
#include "fakemidiplatform.h"
#include "fakexinputplatform.h"
#include "midi.h"
#include "midirecorder.h"
#include "sdlxinputplatform.h"
#include "virtualpad.h"
#include "xboxcontroller.h"

#include <SDL.h>

#include <QtTest>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

class TestInputThreads : public QObject
{
    Q_OBJECT

private slots:
    // The driver's thread reads both sides' handles while the GUI thread
    // opens and closes devices.
    void midiCallbacksWhileSidesOpenAndClose()
    {
        auto fake = std::make_shared<FakeMidiPlatform>(std::vector<std::string>{"A", "B"});
        setMidiPlatform(fake);
        MidiRecorder recorder;
        std::atomic<bool> done{false};
        std::atomic<int> delivered{0};
        std::thread driver([&] {
            // Handle values 1 and 2 are the ones the fake gives out.
            while (!done) {
                fake->deliver(reinterpret_cast<MidiInHandle>(std::uintptr_t(1)), MidiCode::Data, 0x7F07B0);
                fake->deliver(reinterpret_cast<MidiInHandle>(std::uintptr_t(2)), MidiCode::Data, 0x0101B1);
                ++delivered;
            }
        });
        for (int round = 0; round < 300; ++round) {
            QCOMPARE(midiInLeft.open(unsigned(round % 2), nullptr), MidiCode::NoError);
            QCOMPARE(midiInLeft.start(), MidiCode::NoError);
            QCOMPARE(midiInRight.open(unsigned((round + 1) % 2), nullptr), MidiCode::NoError);
            QCOMPARE(midiInRight.start(), MidiCode::NoError);
            midiInLeft.stop();
            midiInLeft.close();
            midiInRight.stop();
            midiInRight.close();
        }
        while (delivered < 10)
            std::this_thread::yield();
        done = true;
        driver.join();
        for (const MidiRecorder::Message& message : recorder.taken())
            QVERIFY(message.play == 0 || message.play == 1);
        setMidiPlatform(nullptr);
    }

    // A poll may run while the GUI thread asks whether the pad is there and
    // the pad changes.
    void pollWhileTheGuiThreadQueries()
    {
        auto fake = std::make_shared<FakeXInputPlatform>();
        setXInputPlatform(fake);
        fake->plug(0);
        CXBOXController poller(1);
        std::mutex mutex;
        std::vector<std::pair<buttonList, bool>> presses;
        connect(
            &poller, &CXBOXController::buttonXbox, &poller,
            [&](buttonList index, bool pressed) {
                std::lock_guard lock(mutex);
                presses.emplace_back(index, pressed);
            },
            Qt::DirectConnection);

        std::atomic<bool> done{false};
        std::thread polling([&] {
            while (!done)
                poller.CheckStates();
        });
        XINPUT_GAMEPAD pressed{};
        pressed.wButtons = XInputCode::A;
        for (int round = 0; round < 2000; ++round) {
            if (round % 2)
                fake->setGamepad(0, pressed);
            else
                fake->setGamepad(0, XINPUT_GAMEPAD{});
            QVERIFY(poller.isConnected());
            poller.getState();
        }
        fake->setGamepad(0, pressed);
        const int readsNow = fake->reads(0);
        while (fake->reads(0) < readsNow + 40)
            std::this_thread::yield();
        done = true;
        polling.join();

        std::lock_guard lock(mutex);
        QVERIFY(!presses.empty());
        // Presses and releases of A alternate, and the held A was seen last.
        for (std::size_t i = 0; i < presses.size(); ++i) {
            QCOMPARE(presses[i].first, btnA);
            QCOMPARE(presses[i].second, i % 2 == 0);
        }
        QCOMPARE(presses.back().second, true);
        setXInputPlatform(nullptr);
    }

    // Pollers of several pads read SDL at once while pads come and go.
    void sdlReadsFromSeveralThreads()
    {
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0)
            QSKIP("SDL's game controllers cannot start here");
        auto platform = makeSdlXInputPlatform(std::chrono::microseconds(0));
        VirtualPad steady;
        QVERIFY(steady.valid());

        std::atomic<bool> done{false};
        std::atomic<int> connectedReads{0};
        std::vector<std::thread> readers;
        for (std::uint32_t index = 0; index < 4; ++index) {
            readers.emplace_back([&, index] {
                while (!done) {
                    XINPUT_STATE state{};
                    if (platform->getState(index, &state) == XInputCode::Success)
                        ++connectedReads;
                }
            });
        }
        for (int round = 0; round < 50; ++round) {
            VirtualPad passing;
            QVERIFY(passing.valid());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        while (connectedReads < 100)
            std::this_thread::yield();
        done = true;
        for (std::thread& reader : readers)
            reader.join();
        platform.reset();
        steady.detach();
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    }
};

QTEST_GUILESS_MAIN(TestInputThreads)
#include "tst_inputthreads.moc"
