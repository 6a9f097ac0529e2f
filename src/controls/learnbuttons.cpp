#include "learnbuttons.h"

namespace LearnButtons {

namespace {

const char* StyleFor(bool assigned)
{
    return assigned ? kAssignedStyle : kUnassignedStyle;
}

} // namespace

SideLook ComposeSide(const SideState& side)
{
    SideLook look;
    switch (side.mode) {
    case InputMode::Xbox:
        look.start.enabled = side.deviceChosen;
        look.move.enabled = side.deviceChosen;
        if (side.deviceChosen) {
            look.start.text = QStringLiteral("Click to learn Start - Button ") + QString::number(side.xStart);
            look.move.text =
                QStringLiteral("Click to learn Move - Controller ") + QString::number(side.xMove);
        } else {
            look.start.text = QStringLiteral("Click to learn Start");
            look.move.text = QStringLiteral("Click to learn Move");
        }
        look.move.style = StyleFor(side.xMoveStored);
        look.start.style = StyleFor(side.xStartStored);
        break;
    case InputMode::Keyboard:
        look.start.enabled = true;
        look.up.enabled = true;
        look.down.enabled = true;
        look.start.text = QStringLiteral("Click to learn Start - ");
        look.up.text = QStringLiteral("Click to learn Up - ");
        look.down.text = QStringLiteral("Click to learn Down - ");
        look.up.style = StyleFor(side.keys.up != 0);
        look.down.style = StyleFor(side.keys.down != 0);
        look.start.style = StyleFor(side.keys.start != 0);
        break;
    case InputMode::Midi:
        look.start.enabled = side.deviceChosen;
        look.move.enabled = side.deviceChosen;
        look.start.text = side.deviceChosen ? QStringLiteral("Click to learn Start - ")
                                            : QStringLiteral("Click to learn Start");
        look.move.text = side.deviceChosen ? QStringLiteral("Click to learn Move - ")
                                           : QStringLiteral("Click to learn Move");
        look.move.style = StyleFor(side.midiMoveStatus != 0);
        look.start.style = StyleFor(side.midiStartStatus != 0);
        break;
    }
    return look;
}

std::optional<LearningButton> PendingLearn(const Controls::LearnStates& states)
{
    using Controls::LearnControl;
    struct Row
    {
        LearnControl control;
        int side;
        const char* text;
    };
    static constexpr Row kRows[] = {
        {LearnControl::Move, 0, "Learning Move..."},   {LearnControl::Move, 1, "Learning Move..."},
        {LearnControl::Start, 0, "Learning Start..."}, {LearnControl::Start, 1, "Learning Start..."},
        {LearnControl::Up, 0, "Learning Up..."},       {LearnControl::Up, 1, "Learning Up..."},
        {LearnControl::Down, 0, "Learning Down..."},   {LearnControl::Down, 1, "Learning Down..."},
    };
    for (const Row& row : kRows) {
        if (states.Of(row.control) == row.side)
            return LearningButton{row.control, row.side, row.text};
    }
    return std::nullopt;
}

} // namespace LearnButtons
