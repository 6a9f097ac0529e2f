/*
 * Builds and runs the modal About dialog. The address and the path are first cut into pieces that
 * end at slashes or backslashes, then packed greedily into lines that fit a share of the screen,
 * and shown joined by newlines in labels that don't wrap. The dialog lives on the stack and its
 * widgets belong to it, so closing it frees them.
 */
#include "aboutbox.h"

#include "darkstyle.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

namespace AboutBox {

QStringList SplitAtSeparators(const QString& text, const QFontMetrics& metrics, int maxWidth)
{
    // The pieces: each name with the separator that ends it.
    QStringList pieces;
    QString piece;
    for (const QChar c : text) {
        piece += c;
        if (c == QLatin1Char('/') || c == QLatin1Char('\\')) {
            pieces << piece;
            piece.clear();
        }
    }
    // Text after the last separator, such as a file name, is still a piece.
    if (!piece.isEmpty())
        pieces << piece;

    QStringList lines;
    QString line;
    for (const QString& p : std::as_const(pieces)) {
        // With 10 px characters and maxWidth 60, "ab/cd/ef" gives "ab/cd/" (60, still fits) and
        // "ef", since 80 is too wide. The empty check keeps an overlong first piece from leaving a
        // blank line before it.
        if (!line.isEmpty() && metrics.horizontalAdvance(line + p) > maxWidth) {
            lines << line;
            line.clear();
        }
        line += p;
    }
    // Empty text still gives one empty line, so the result has at least one entry.
    if (!line.isEmpty() || lines.isEmpty())
        lines << line;
    return lines;
}

namespace {

QLabel* AddLabel(QVBoxLayout* layout, const QString& text, const char* name)
{
    auto* label = new QLabel(text);
    label->setObjectName(QLatin1String(name));
    label->setTextFormat(Qt::PlainText);
    // Lines are broken here, where a break belongs; the label never wraps.
    label->setWordWrap(false);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The label was made without a parent; adding it to the dialog's layout gives it one, and with
    // it an owner.
    layout->addWidget(label);
    return label;
}

} // namespace

void Show(QWidget* parent, const QString& version, const QString& updateAddress, const QString& settingsPath)
{
    QDialog box(parent);
    box.setObjectName(QStringLiteral("aboutBox"));
    box.setWindowTitle(QStringLiteral("About Rallyxon"));
    box.setStyleSheet(DarkStyle::BoxStyle());
    auto* layout = new QVBoxLayout(&box);
    QLabel* title = AddLabel(layout, QStringLiteral("Rallyxon %1").arg(version), "aboutVersion");
    QFont bold = title->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.3);
    title->setFont(bold);
    layout->addSpacing(6);

    // As wide as the screen allows; anything wider breaks at its separators.
    const QScreen* screen = parent && parent->screen() ? parent->screen() : QGuiApplication::primaryScreen();
    // A 1920 pixel wide screen gives 1440, leaving space for the dialog's margins; 800 stands in
    // when there is no screen.
    const int room = screen ? screen->availableGeometry().width() * 3 / 4 : 800;
    AddLabel(layout, QStringLiteral("Updates from:"), "aboutUpdatesCaption");
    // Created empty, because the text is measured with the label's own font before it is set.
    QLabel* address = AddLabel(layout, QString(), "aboutUpdateAddress");
    address->setText(SplitAtSeparators(updateAddress, address->fontMetrics(), room).join(QLatin1Char('\n')));
    layout->addSpacing(6);
    AddLabel(layout, QStringLiteral("Settings file:"), "aboutSettingsCaption");
    QLabel* path = AddLabel(layout, QString(), "aboutSettingsPath");
    path->setText(SplitAtSeparators(settingsPath, path->fontMetrics(), room).join(QLatin1Char('\n')));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &box, &QDialog::accept);
    layout->addWidget(buttons);
    box.exec();
}

} // namespace AboutBox
