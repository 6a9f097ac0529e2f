#pragma once

#include <QString>

class QWidget;

// What the operator window adds to its form's style sheet so that a dark
// room can read it: dark menus, menu bar, combo boxes and their lists, light
// texts and indicators that stand out against the dark background.
namespace DarkStyle {

QString WindowAddition();
// The lists of `window`'s combo boxes: some styles draw them from the
// palette alone, whatever the style sheet says.
void DarkenLists(QWidget* window);
// The window's own dialogs (the About box): light text on dark.
QString BoxStyle();
// The status line's text when the laser link is up, and when it is down.
QString StatusUpStyle();
QString StatusDownStyle();

} // namespace DarkStyle
