/*
 * Supplies the dark look in two ways: style sheet strings for the caller to apply, and direct
 * changes to combo box lists. The strings depend on no state. The lists get the same colours
 * through palette and style sheet, so a colour changed in one place must be changed in the others
 * too.
 */
#include "darkstyle.h"

#include <QAbstractItemView>
#include <QColor>
#include <QComboBox>
#include <QPalette>
#include <QWidget>

namespace DarkStyle {

// Chosen for contrast on #222 and #2B2B2B: text at least 4.5 : 1, the
// radio's ring and dot at least 3 : 1 (the window's test measures them).
QString WindowAddition()
{
    // The leading newline lets the text follow an existing sheet. The radio indicator is 10 px
    // plus two 2 px borders, 14 in all, so a radius of 7 makes it a circle; its dot is blue up to
    // 55 % of the gradient's radius and has faded into the background by 65 %.
    return QStringLiteral(
        "\n"
        "QMenuBar {background-color:#2B2B2B; color:#E0E0E0;}\n"
        "QMenuBar::item {background:transparent; padding:2px 8px;}\n"
        "QMenuBar::item:selected, QMenuBar::item:pressed {background-color:#3D5A80; color:#FFF;}\n"
        "QMenu {background-color:#2B2B2B; color:#E0E0E0; border:1px solid #666;}\n"
        "QMenu::item {padding:3px 20px;}\n"
        "QMenu::item:selected {background-color:#3D5A80; color:#FFF;}\n"
        "QMenu::item:disabled {color:#9A9A9A;}\n"
        "QComboBox {background-color:#333; color:#E0E0E0; border:1px solid #888; padding:1px 6px;"
        " combobox-popup:0;}\n"
        "QComboBox:disabled {color:#9A9A9A;}\n"
        "QComboBox QAbstractItemView {background-color:#2B2B2B; color:#E0E0E0; border:1px solid #666;"
        " selection-background-color:#3D5A80; selection-color:#FFF;}\n"
        "QCheckBox {color:#CCC;}\n"
        "QRadioButton::indicator {width:10px; height:10px; border:2px solid #CCC; border-radius:7px;"
        " background-color:#222;}\n"
        "QRadioButton::indicator:checked {background-color:qradialgradient(cx:0.5, cy:0.5, radius:0.5,"
        " fx:0.5, fy:0.5, stop:0 #6AF, stop:0.55 #6AF, stop:0.65 #222, stop:1 #222);}\n"
        "QRadioButton::indicator:disabled {border-color:#888;}\n");
}

// Searches the whole widget tree, but finds just the combo boxes that exist at the call, so run it
// after the window is built.
void DarkenLists(QWidget* window)
{
    for (QComboBox* combo : window->findChildren<QComboBox*>()) {
        QAbstractItemView* view = combo->view();
        // Works on a copy, so roles not set below keep their colours; setColor without a group
        // covers active, inactive and disabled alike.
        QPalette palette = view->palette();
        palette.setColor(QPalette::Base, QColor(0x2B, 0x2B, 0x2B));
        palette.setColor(QPalette::Window, QColor(0x2B, 0x2B, 0x2B));
        palette.setColor(QPalette::Text, QColor(0xE0, 0xE0, 0xE0));
        palette.setColor(QPalette::WindowText, QColor(0xE0, 0xE0, 0xE0));
        palette.setColor(QPalette::Highlight, QColor(0x3D, 0x5A, 0x80));
        palette.setColor(QPalette::HighlightedText, Qt::white);
        view->setPalette(palette);
        // The viewport is a widget of its own that lies behind the rows, so it needs the palette
        // as well, and must fill its background from it.
        view->viewport()->setPalette(palette);
        view->viewport()->setAutoFillBackground(true);
        // Its own sheet outranks whatever the style makes of the window's.
        view->setStyleSheet(QStringLiteral("QAbstractItemView {background-color:#2B2B2B; color:#E0E0E0;"
                                           " selection-background-color:#3D5A80; selection-color:#FFF;}"));
        // The list's parent encloses it and would otherwise show its own colour around the rows.
        if (QWidget* popup = view->parentWidget())
            popup->setStyleSheet(QStringLiteral("background-color:#2B2B2B;"));
    }
}

QString BoxStyle()
{
    // Naming the two types leaves the OK button to its usual style.
    return QStringLiteral("QDialog {background-color:#2B2B2B;} QLabel {color:#E6E6E6;}");
}

QString StatusUpStyle()
{
    // Bare declarations without a selector, meant to be set directly on the widget that shows the
    // text.
    return QStringLiteral("color:#6AF;font-weight:bold;");
}

QString StatusDownStyle()
{
    return QStringLiteral("color:#F64;font-weight:bold;");
}

} // namespace DarkStyle
