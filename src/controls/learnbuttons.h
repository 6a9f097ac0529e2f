#pragma once

#include "controlmapping.h"
#include "inputmode.h"

#include <QString>

#include <optional>

// What the learn buttons of one side show: texts, enabled states and styles,
// worked out from the side's mode and assignments. The window applies it.
namespace LearnButtons {

// Learned and unlearned stay apart while hovered and pressed: each keeps its
// own hue, lighter under the mouse.
inline constexpr char kAssignedStyle[] =
    "QPushButton {background-color:#97A;} QPushButton:hover {background-color:#B9C;} "
    "QPushButton:pressed {background-color:#868;} QPushButton:disabled {background-color:#999;}";
inline constexpr char kUnassignedStyle[] =
    "QPushButton {background-color:#BBB;} QPushButton:hover {background-color:#DDD;} "
    "QPushButton:pressed {background-color:#AAA;} QPushButton:disabled {background-color:#999;}";
inline constexpr char kLearningStyle[] =
    "QPushButton {background-color:#08F;} QPushButton:hover {background-color:#0AF;} "
    "QPushButton:pressed {background-color:#08D;}";

// Everything the buttons of one side depend on.
struct SideState
{
    InputMode mode = InputMode::Xbox;
    bool deviceChosen = false; // MIDI mode: a MIDI device; XBOX mode: a controller
    int xStart = 0;            // controller assignments as last loaded for play
    int xMove = 0;
    bool xStartStored = false; // the settings hold a controller Start / Move
    bool xMoveStored = false;
    int midiMoveStatus = 0;
    int midiStartStatus = 0;
    int midiMoveData = 0;
    int midiStartData = 0;
    Controls::SideKeys keys;
};

// One button's change; a field left empty leaves that property as it is.
struct ButtonLook
{
    std::optional<bool> enabled;
    std::optional<QString> text;
    const char* style = nullptr;
    std::optional<QString> toolTip; // names the assignment
};

struct SideLook
{
    ButtonLook move;
    ButtonLook start;
    ButtonLook up;
    ButtonLook down;
};

SideLook ComposeSide(const SideState& side);

// The one button that shows the learning look: the first pending learn in the
// order Move, Start, Up, Down, left before right. Nothing when none is pending.
struct LearningButton
{
    Controls::LearnControl control;
    int side;
    const char* text;
};
std::optional<LearningButton> PendingLearn(const Controls::LearnStates& states);

// Names of assignments as the tooltips and the status bar give them.
QString KeyName(int key);                                      // "Up", "Space"; empty for 0
QString MidiMessageName(int status, int data);                 // "Control change 7, channel 1"
QString ControllerButtonName(int button);                      // "Button A"
QString ControllerInputName(int input);                        // "Left stick Y"
QString ControlName(Controls::LearnControl control, int side); // "Left Up"
inline constexpr char kNotLearned[] = "Not learned";

} // namespace LearnButtons
