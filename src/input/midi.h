#pragma once

// MIDI device layer: lists the input devices, opens one per player side and
// turns every short message of an open device into midiReceived.

#include "midiplatform.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>

class QThread;

// Layer functions, usable without a device object.
unsigned inputDeviceCount();
// Product name of input device n; empty text when n is outside 0..count-1.
QString inputDeviceName(int n);
unsigned outputDeviceCount();
QString outputDeviceName(int n);

// The platform's input callback. Short messages of midiInLeft's or
// midiInRight's device become that object's midiReceived; everything else is
// dropped. Runs on the platform's thread.
void midiInCallback(MidiInHandle handle, unsigned int message, std::uintptr_t instance, std::uintptr_t param1,
                    std::uintptr_t param2);

// Common base of the device classes.
class midi : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
};

// One MIDI input device. All operations but the callback's handle lookup run
// in the GUI thread.
class MidiDevIn : public midi
{
    Q_OBJECT
public:
    explicit MidiDevIn(QObject* parent = nullptr);
    ~MidiDevIn() override;

    // Platform result codes, 0 for success.
    MidiResult open(unsigned n, void* instance);
    MidiResult start();
    void stop();
    MidiResult close();

    bool isOpen() const { return deviceIndex >= 0; }
    // -1 and empty text while no device is open.
    int openDeviceIndex() const { return deviceIndex; }
    QString openDeviceName() const { return deviceName; }
    // Read by the callback thread while the GUI thread opens and closes.
    MidiInHandle currentHandle() const { return handle.load(std::memory_order_acquire); }

signals:
    // One short message: play 0 for midiInLeft, 1 for midiInRight; data1 the
    // status byte, data2 and data3 the data bytes.
    void midiReceived(int play, uchar data1, uchar data2, uchar data3);
    void startMonitoring();
    void killThread();

private:
    std::atomic<MidiInHandle> handle{nullptr};
    QThread* workerThread = nullptr;
    int deviceIndex = -1;
    QString deviceName;
    // The platform that opened the device closes it.
    std::shared_ptr<MidiPlatform> platform;
};

// One MIDI output device. The application sends nothing to MIDI outputs.
class MidiDevOut : public midi
{
    Q_OBJECT
public:
    explicit MidiDevOut(QObject* parent = nullptr);
    ~MidiDevOut() override;

    MidiResult open(unsigned n);
    MidiResult close();
    MidiResult sendShortMessage(uchar status, uchar data1, uchar data2);

    bool isOpen() const { return deviceIndex >= 0; }
    int openDeviceIndex() const { return deviceIndex; }
    QString openDeviceName() const { return deviceName; }

private:
    MidiOutHandle handle = nullptr;
    int deviceIndex = -1;
    QString deviceName;
    std::shared_ptr<MidiPlatform> platform;
};

// The two input devices, one per player side; they outlive the main window.
extern MidiDevIn midiInLeft;
extern MidiDevIn midiInRight;
