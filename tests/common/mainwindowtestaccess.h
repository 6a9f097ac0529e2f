#pragma once

// Tests, fuzzers, tools and benchmarks reach the window's private state
// through this struct, the one friend MainWindow names. Everything here runs
// on the GUI thread. Its users link rallyxon_form for the form's header.

#include "blackoutcontrol.h"
#include "blackoutrelay.h"
#include "controlmapping.h"
#include "mainwindow.h"
#include "midi.h"
#include "midiinbox.h"
#include "settingsfile.h"
#include "settingskeys.h"
#include "ui_mainwindow.h"

#include <QList>
#include <QString>
#include <QVariant>

class CXBOXController;

struct MainWindowTestAccess
{
    static Ui::MainWindow& ui(MainWindow& w) { return *w.ui; }
    static Pong& pong(MainWindow& w) { return *w.pong; }
    static SettingsFile* settings(MainWindow& w) { return w.settings; }
    static MidiInbox& midiInbox(MainWindow& w) { return *w.midiInbox; }
    static const QList<CXBOXController*>& controllers(MainWindow& w) { return w.xboxControllers; }

    // The players' inputs.
    static void readMidi(MainWindow& w, int play, int d1, int d2, int d3)
    {
        w.ReadMidiData(play, uchar(d1), uchar(d2), uchar(d3));
    }
    static bool filter(MainWindow& w, QObject* obj, QEvent* event) { return w.eventFilter(obj, event); }

    // What the window has learned.
    static Controls::LearnStates learnStates(MainWindow& w) { return w.CurrentLearnStates(); }
    static int midiMove(MainWindow& w, int side, int byte) { return w.midiMove[side][byte]; }
    static int midiStart(MainWindow& w, int side, int byte) { return w.midiStart[side][byte]; }
    static Controls::SideKeys keys(MainWindow& w, int side)
    {
        return side == 0 ? Controls::SideKeys{w.keyboardStartL, w.keyboardUpL, w.keyboardDownL}
                         : Controls::SideKeys{w.keyboardStartR, w.keyboardUpR, w.keyboardDownR};
    }
    static int xStart(MainWindow& w, int side) { return side == 0 ? w.xStartL : w.xStartR; }
    static int xMove(MainWindow& w, int side) { return side == 0 ? w.xMoveL : w.xMoveR; }
    // The learned blackout control as the input threads match it.
    static Controls::BlackoutMidi blackoutMidi(MainWindow& w) { return w.blackoutRelay->Matcher().Midi(); }
    static int blackoutButton(MainWindow& w) { return w.blackoutRelay->Matcher().Button(); }

    // The laser output as the window took it.
    static OutputKind outputKind(MainWindow& w) { return w.outputKind; }
    // The chosen DAC's address as stored, empty while BEYOND is the output.
    static QString outputAddressText(MainWindow& w)
    {
        return IsDacOutput(w.outputKind) ? w.outputAddress.Text(w.outputKind) : QString();
    }
    static QString outputName(MainWindow& w) { return w.outputName; }
    static int pointRate(MainWindow& w) { return w.ReadSetting(SettingsKeys::PointRate).toInt(); }
    static ProjectorSettings projectorSettings(MainWindow& w) { return w.CurrentProjectorSettings(); }
    static LaserOutput* laserOutput(MainWindow& w) { return w.laserOutput; }
    static void chooseOutput(MainWindow& w, const DacTarget* target) { w.ChooseOutput(target); }
    static void store(MainWindow& w, const SettingsKeys::KeySpec& key, const QVariant& value)
    {
        w.StoreSetting(key, value);
    }
    // Forgets every setting and everything learned, both sides on the controller.
    static void resetControls(MainWindow& w)
    {
        w.settings->clear();
        w.SetLearnStates(Controls::LearnStates{});
        w.ui->leftXboxRadio->setChecked(true);
        w.ui->rightXboxRadio->setChecked(true);
        w.RefreshControls();
    }

    // The device lists.
    static void listMidiDevices(MainWindow& w) { w.ListMidiDevices(); }
    static void listXboxControllers(MainWindow& w) { w.ListXboxControllers(); }
    static void midiLComboChanged(MainWindow& w, int index) { w.midiLComboChanged(index); }

    // The left MIDI input's delivery: through the inbox as the window wires
    // it, or with one queued call per message, the way the inbox replaced.
    static void detachMidi(MainWindow& w)
    {
        QObject::disconnect(&midiInLeft, &MidiDevIn::midiReceived, w.midiInbox, nullptr);
    }
    static void attachMidi(MainWindow& w)
    {
        QObject::connect(&midiInLeft, &MidiDevIn::midiReceived, w.midiInbox, w.midiInbox->pusher(),
                         Qt::DirectConnection);
    }
    static void attachMidiQueued(MainWindow& w)
    {
        QObject::connect(&midiInLeft, &MidiDevIn::midiReceived, &w, &MainWindow::ReadMidiData);
    }
    static void detachMidiQueued(MainWindow& w)
    {
        QObject::disconnect(&midiInLeft, &MidiDevIn::midiReceived, &w, &MainWindow::ReadMidiData);
    }
};
