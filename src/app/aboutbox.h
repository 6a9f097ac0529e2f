#pragma once

#include <QFontMetrics>
#include <QString>
#include <QStringList>

class QWidget;

// Help > About: the version, the update server and the settings file, light
// on dark, the address and the path each on lines of their own.
namespace AboutBox {

void Show(QWidget* parent, const QString& version, const QString& updateAddress, const QString& settingsPath);

// `text` in lines no wider than `maxWidth`, broken only after a slash or a
// backslash, never inside a name; a single name wider than that stays whole.
QStringList SplitAtSeparators(const QString& text, const QFontMetrics& metrics, int maxWidth);

} // namespace AboutBox
