#pragma once

#include <QString>

// What the operator window adds to its form's style sheet so that a dark
// room can read it: dark menus, menu bar, combo boxes and their lists, light
// texts and indicators that stand out against the dark background.
namespace DarkStyle {

QString WindowAddition();
// The About box and other boxes the window parents: light text on dark.
QString BoxStyle();

} // namespace DarkStyle
