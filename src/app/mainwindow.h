#pragma once

#include "beyondstate.h"
#include "controlmapping.h"
#include "inputmode.h"
#include "outputchoice.h"
#include "projectorsettings.h"

#include <QElapsedTimer>
#include <QList>
#include <QMainWindow>
#include <QString>
#include <QVariant>

#include <array>
#include <atomic>
#include <memory>

class QMenu;
class QTimer;
class QActionGroup;
class QPushButton;
class BlackoutRelay;
class EscapeWatch;
class Pong;
class FrameHandover;
class LaserOutput;
class IdnDiscovery;
struct IdnProbeResult;
struct DacStatus;
class CXBOXController;
class MidiInbox;
class SettingsFile;
class StatusIndicators;
namespace SettingsKeys {
struct KeySpec;
}

namespace Ui {
class MainWindow;
}

// The operator window. It hosts the operator controls, the device lists, the
// players' control mapping and the update check; each of those lives in its
// own source file beside its subsystem.
class MainWindow : public QMainWindow
{
    Q_OBJECT
    // Tests reach the window's state through this one door.
    friend struct MainWindowTestAccess;

public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

private slots:
    bool eventFilter(QObject* obj, QEvent* event) override;
    void FirstLoad();
    void on_showButton_clicked();
    void on_learnCCL_clicked();
    void on_learnStartL_clicked();
    void on_learnCCR_clicked();
    void on_learnStartR_clicked();
    void midiLComboChanged(int index);
    void midiRComboChanged(int index);
    void xboxChanged(int index);
    void xboxSetStartSource(int index, bool left);
    void xboxSetControllerSource(int index, bool left);
    void zoneChanged(int iZone);
    void ReadMidiData(int play, uchar data1, uchar data2, uchar data3);
    void speedChanged(int value);
    void RefreshBeyondStatus(BeyondState beState);
    void RequestExit();
    void on_enableButton_clicked();
    void on_resetButton_clicked();
    void on_learnUpL_clicked();
    void on_learnDownL_clicked();
    void on_learnUpR_clicked();
    void on_learnDownR_clicked();

private:
    // Operator controls.
    void RefreshZoneList();
    // Button, text, style and the status bar's sign for laser output as the SDK left it.
    void ShowLaserOutput(bool on);
    // Device lists.
    void ListMidiDevices();
    void ListXboxControllers();
    // Lists the pollers in both controller boxes, choosing the given
    // controller numbers again where they are still listed (0 for none).
    void FillControllerBoxes(int numberL, int numberR);
    static int ControllerNumber(const CXBOXController* controller);
    // Lists the devices again; what is chosen and still there stays chosen.
    void RescanDevices();
    void RescanMidiDevices();
    void RescanXboxControllers();
    // The menu bar, the sliders' value tips and the status indicators.
    void AddOperatorAids();
    void ShowAbout();
    // Control mapping.
    void RefreshControls();
    void RefreshControlModes();
    InputMode SideMode(int side) const;
    void SelectSideMode(int side, InputMode mode);
    void WireSensitivityCopies();
    int Divisor(int side) const;
    bool HandleKey(int side, bool press, int key);
    // A key let go in another window never reaches this one: losing the
    // focus stops every paddle that the keyboard drives.
    void WatchKeyboardFocus();
    CXBOXController* SelectedController(int side) const;
    void DetachController(CXBOXController* controller);
    void ConnectPlayHandlers(CXBOXController* controller, int side);
    void AttachLearnHandler(int side);
    Controls::LearnStates CurrentLearnStates() const;
    void SetLearnStates(const Controls::LearnStates& states);
    void LearnButtonClicked(Controls::LearnControl control, int side);
    void CaptureMidi(Controls::LearnControl control, int side, uchar data1, uchar data2);
    void CaptureKey(Controls::LearnControl control, int side, int key);
    void RefuseLearn(const QString& input, const Controls::Holder& holder);
    static constexpr int kRefusalMessageMs = 5000;
    void SetUpLearnButtons();
    // The settings keys of what a learn button holds in its side's mode.
    std::array<const SettingsKeys::KeySpec*, 2> AssignmentKeys(Controls::LearnControl control,
                                                               int side) const;
    void ForgetAssignment(Controls::LearnControl control, int side);
    // Update check; true once a newer installer has been started.
    bool CheckForUpdate();

    // Stores what the end of the program stores (the sensitivities, clamped or
    // taken as defaults) and writes the file. False when it could not be
    // written.
    bool StoreAtExit();
    // A close by the operator writes the settings first and, when they cannot
    // be written, asks whether to try again.
    void closeEvent(QCloseEvent* event) override;
    // The status line's word on the settings file.
    void WireSettingsStatus();
    static constexpr int kSettingsNoteMs = 15000;

    // The laser output's side (outputmenu.cpp): the chosen output, the
    // "Output" menu, the DAC's status line and the blackout key.
    // Reads the output keys and starts the DAC output; the frames the game
    // hands over, or null for the laser-show application.
    FrameHandover* StartOutput();
    void AddOutputMenu();
    void RefreshOutputMenu();
    // Switches output off, then over to `target` (null: the laser-show application).
    void ChooseOutput(const DacTarget* target);
    void AddIdnAddress();
    void AddProbedAddress(const IdnProbeResult& result);
    // The DACs of one kind that a scan found or broadcasts announced.
    void TakeHeardOutputs(OutputKind kind, const QList<DacTarget>& heard);
    void EditProjectorSettings();
    ProjectorSettings CurrentProjectorSettings() const;
    void StoreProjectorSettings(const ProjectorSettings& projector);
    void RefreshOutputStatus(const DacStatus& status);
    // The status line: the device's state, after the reason output went off
    // by itself while there is one.
    void ShowOutputStatus();
    // The operator switched output on: the reason it went off is read.
    void OperatorEnabledOutput();
    // A tool tip that shows `text` (from outside) as it is, never as markup.
    static QString PlainTip(const QString& text);
    // The show controls usable or not, as a connection state decides.
    void SetShowControlsAvailable(bool available);
    // The zone list's entries after "Select laser zone".
    QStringList ZoneNames();
    // The blackout (blackout.cpp): Esc in every window of the program and the
    // learned blackout control.
    // Output off at once: the output thread first, then the button and the
    // laser-show application's switch.
    void Blackout();
    // Installs the application's Esc filter, the learn button, and the
    // learned control's path from the MIDI inputs.
    void WireBlackout();
    // Before the output and the game go: no press reaches them afterwards.
    void UnwireBlackout();
    // Each poller, as it is made: its button presses are matched in its thread.
    void WireBlackoutPad(CXBOXController* controller);
    void AttachBlackoutLearn(CXBOXController* controller);
    // Pads no side plays on are polled too while a controller button is the
    // blackout or its learn waits.
    void PollPadsForBlackout();
    void BlackoutKeyPressed();
    // Whether Esc stops at `receiver`: in the window itself, with no menu,
    // list or dialog open.
    bool ClaimsBlackoutKey(QObject* receiver) const;
    void LearnBlackoutClicked();
    void CaptureBlackoutMidi(uchar status, uchar data1, uchar data2);
    void CaptureBlackoutButton(int button);
    // A player's learn offered the blackout control; the learn stays armed.
    bool RefuseBlackoutInput(const QString& input);
    // Reads the learned control from the settings into the matcher and the button.
    void RefreshBlackoutControl();
    bool learningBlackout = false;
    QPushButton* learnBlackoutButton = nullptr;
    // Shared with the connections that run in the input threads.
    std::shared_ptr<BlackoutRelay> blackoutRelay;
    // The relay's presses the window has taken in (Blackout sets it).
    uint64_t blackoutsTaken = 0;
    // Esc off the GUI thread, where the system allows it.
    std::unique_ptr<EscapeWatch> escapeWatch;
    // The context of those connections, apart from the window's own.
    QObject* blackoutContext = nullptr;
    // The controllers' connections to the blackout learn while it waits.
    QList<QMetaObject::Connection> blackoutLearnHandlers;
    // What keeps a discovery from listening, in the status bar and, while
    // the Ether Dream sender looks for its DAC in vain, in the status line
    // (discoverystatus.cpp).
    void WatchDiscoveryFailures();
    void ShowDiscoveryFailures(const DacStatus* status);

    // Every settings write goes through here: after shutdown has released the
    // settings object a late write (a queued MIDI or key event) is dropped.
    void StoreSetting(const SettingsKeys::KeySpec& key, const QVariant& value);
    // A value the window took from the store or as its default: written only
    // where the file still lacks the key, or when it differs from the stored
    // one (a clamped or normalised value).
    void StoreTakenSetting(const SettingsKeys::KeySpec& key, const QVariant& value);
    // The value as the program uses it (see SettingsKeys::ReadValue).
    QVariant ReadSetting(const SettingsKeys::KeySpec& key) const;
    // The value as stored, invalid when the key is missing.
    QVariant StoredSetting(const SettingsKeys::KeySpec& key) const;
    void RemoveSetting(const SettingsKeys::KeySpec& key);

    OutputKind outputKind = OutputKind::Beyond;
    // The DAC chosen, when outputKind is one.
    DacAddress outputAddress;
    QString outputName;
    LaserOutput* laserOutput = nullptr;
    // The DACs heard on the network, as the Output menu lists them.
    QList<DacTarget> foundOutputs;
    IdnDiscovery* idnDiscovery = nullptr;
    QString shownDiscoveryFailures;
    QMenu* outputMenu = nullptr;
    QActionGroup* outputChoices = nullptr;
    // Coalesces the menu's rebuilds; stale while it was due with the menu open.
    QTimer* outputMenuTimer = nullptr;
    bool outputMenuStale = false;
    // Why the output switched itself off, until the operator acts.
    QString outputOffReason;
    // The output's latest status line and its style.
    QString outputStateText;
    QString outputStateStyle;

    Ui::MainWindow* ui = nullptr;
    // The settings file ".pong" and the values from it.
    SettingsFile* settings = nullptr;
    // Set when a request from outside (a signal, the end of the session)
    // closes the window: nobody may be there to answer a question.
    bool closeUnattended = false;
    // Set when the destructor starts: a late missing-library report must not
    // open its box over a window that is going away.
    bool shuttingDown = false;
    QString updateNotes;
    Pong* pong = nullptr;
    // Laser output as the SDK last answered.
    bool laserOutputOn = false;
    StatusIndicators* indicators = nullptr;
    int learnMoveSide = 2;
    int learnStartSide = 2;
    int midiMove[2][2] = {};  // [side][0 status byte, 1 first data byte]
    int midiStart[2][2] = {}; // same form
    int keyboardStartL = 0;
    int keyboardStartR = 0;
    int keyboardUpL = 0;
    int keyboardUpR = 0;
    int keyboardDownL = 0;
    int keyboardDownR = 0;
    int learnUpSide = 2;
    int learnDownSide = 2;
    QList<CXBOXController*> xboxControllers;
    int xStartL = 0;
    int xStartR = 0;
    int xMoveL = 0;
    int xMoveR = 0;
    // Each side's controller play handlers, so that a learn can take one
    // side's away while the other side plays on the same controller.
    QMetaObject::Connection playStartHandler[2];
    QMetaObject::Connection playMoveHandler[2];
    // Players' controls: the sensitivity sliders' values as the controller
    // handlers read them in the game thread, and the Start key guards.
    std::atomic<int> sensitivityCopy[2] = {512, 512};
    Controls::StartGuard startGuard[2];
    QElapsedTimer startClock;
    // MIDI messages reach ReadMidiData in batches through this inbox, filled
    // in the drivers' threads.
    MidiInbox* midiInbox = nullptr;
};
