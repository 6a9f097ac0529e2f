#include "statusindicators.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBoxLayout>
#include <QLabel>
#include <QStatusBar>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <initializer_list>

namespace {
// The players' picture changes at most a few times a second that matter to
// an operator; more often would only cost the window.
constexpr int kGameRefreshMs = 100;
constexpr int kWinningScore = 10;
constexpr int kPadding = 6;

void Style(QLabel* label, const char* name, const QString& style)
{
    label->setObjectName(QLatin1String(name));
    label->setStyleSheet(style + QStringLiteral("padding:0 %1px;").arg(kPadding));
    label->setAlignment(Qt::AlignCenter);
    // Device names and error strings from outside are shown as they are:
    // never read as markup (which could name a file for Qt to load).
    label->setTextFormat(Qt::PlainText);
    // Hidden, it keeps its place, so nothing beside it moves.
    QSizePolicy policy = label->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    label->setSizePolicy(policy);
}

QLabel* AddLabel(QWidget* parent, const char* name, const QString& style)
{
    auto* label = new QLabel(parent);
    Style(label, name, style);
    return label;
}

// The status bar's message. A message longer than its line wraps, and the
// row grows to show all of it.
class MessageLabel : public QLabel
{
public:
    using QLabel::QLabel;
    void Show(const QString& text)
    {
        setText(text);
        Fit();
    }
    int rowHeight = 0;

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QLabel::resizeEvent(event);
        Fit();
    }

private:
    void Fit()
    {
        const QRect room = contentsRect();
        const int needed =
            text().isEmpty()
                ? 0
                : fontMetrics()
                      .boundingRect(QRect(0, 0, std::max(room.width(), 1), 100000), Qt::TextWordWrap, text())
                      .height();
        const int wanted = std::max(rowHeight, needed + height() - room.height());
        if (minimumHeight() != wanted)
            setMinimumHeight(wanted);
    }
};

// As wide as the widest text it can show, so a change of text moves nothing.
void FixWidth(QLabel* label, std::initializer_list<QString> texts)
{
    label->ensurePolished();
    const QFontMetrics metrics(label->font());
    int widest = 0;
    for (const QString& text : texts)
        widest = std::max(widest, metrics.horizontalAdvance(text));
    label->setFixedWidth(widest + 2 * kPadding + 2 * label->frameWidth() + 4);
}
} // namespace

StatusIndicators::StatusIndicators(QWidget* window, QStatusBar* bar, const Sources& sources)
    : QObject(window), window(window), leftKeyboard(sources.leftKeyboard),
      rightKeyboard(sources.rightKeyboard), game(sources.game)
{
    // Two rows, each item in a place of its own: above, the connection and
    // what the players see; below, the bar's messages with room to be read,
    // the laser sign and the focus warning.
    auto* items = new QWidget(bar);
    items->setObjectName(QStringLiteral("statusItems"));
    auto* rows = new QVBoxLayout(items);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    auto* top = new QHBoxLayout;
    auto* bottom = new QHBoxLayout;
    for (QHBoxLayout* row : {top, bottom}) {
        row->setSpacing(4);
        rows->addLayout(row);
    }

    QLabel* connection = sources.connectionStatus;
    connection->setParent(items);
    connection->setTextFormat(Qt::PlainText);
    // A long text is cut at the right rather than pushing the item beside it.
    connection->setSizePolicy(QSizePolicy::Ignored, connection->sizePolicy().verticalPolicy());
    connection->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    top->addWidget(connection, 1);
    gameLabel = AddLabel(items, "gameStateLabel", QString());
    FixWidth(gameLabel, {QStringLiteral("Score board 10 : 10"), QStringLiteral("Right wins 10 : 10"),
                         QStringLiteral("Right serves"), QStringLiteral("Rally 10 : 10")});
    top->addWidget(gameLabel);

    // QStatusBar would draw its message left of its permanent widgets, which
    // here take the whole bar; this label shows it instead.
    auto* message = new MessageLabel(items);
    Style(message, "statusMessageLabel", QStringLiteral("color:#FFE27A;"));
    message->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    message->setWordWrap(true);
    message->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    connect(bar, &QStatusBar::messageChanged, message, &MessageLabel::Show);
    bottom->addWidget(message, 1);
    laserLabel = AddLabel(items, "laserOutputLabel",
                          QStringLiteral("color:#FFF;background-color:#D00;font-weight:bold;"));
    laserLabel->setText(QStringLiteral("LASER OUTPUT ON"));
    FixWidth(laserLabel, {laserLabel->text()});
    laserLabel->hide();
    bottom->addWidget(laserLabel);
    focusLabel = AddLabel(items, "keyboardFocusLabel",
                          QStringLiteral("color:#000;background-color:#FD4;font-weight:bold;"));
    focusLabel->setText(QStringLiteral("Keyboard players: click this window"));
    FixWidth(focusLabel, {focusLabel->text()});
    bottom->addWidget(focusLabel);

    // The lower row as tall as the upper, whose status label has a margin.
    const int rowHeight = connection->sizeHint().height();
    for (QLabel* label : {static_cast<QLabel*>(message), laserLabel.data(), focusLabel.data()})
        label->setMinimumHeight(std::max(label->minimumHeight(), rowHeight));
    message->rowHeight = rowHeight;
    bar->addPermanentWidget(items, 1);

    gameTimer.setInterval(kGameRefreshMs);
    connect(&gameTimer, &QTimer::timeout, this, &StatusIndicators::RefreshGame);
    gameTimer.start();

    for (QAbstractButton* radio : {sources.leftKeyboard, sources.rightKeyboard})
        connect(radio, &QAbstractButton::toggled, this, &StatusIndicators::RefreshFocus);
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, &StatusIndicators::RefreshFocus);

    RefreshGame();
    RefreshFocus();
}

QString StatusIndicators::GameText(bool shown, const Pong::View& view)
{
    if (!shown)
        return QStringLiteral("Hidden");
    if (view.leftScore == kWinningScore)
        return QStringLiteral("Left wins %1 : %2").arg(view.leftScore).arg(view.rightScore);
    if (view.rightScore == kWinningScore)
        return QStringLiteral("Right wins %1 : %2").arg(view.rightScore).arg(view.leftScore);
    if (view.showScore)
        return QStringLiteral("Score board %1 : %2").arg(view.leftScore).arg(view.rightScore);
    if (view.ballState == 0)
        return QStringLiteral("Left serves");
    if (view.ballState == 1)
        return QStringLiteral("Right serves");
    return QStringLiteral("Rally %1 : %2").arg(view.leftScore).arg(view.rightScore);
}

bool StatusIndicators::HoldsFocus(const QWidget* window)
{
    const QWindow* focus = QGuiApplication::focusWindow();
    if (focus == nullptr)
        return false;
    if (focus == window->windowHandle())
        return true;
    // A pop-up is the window's own when its parent chain leads back to it.
    // The window's dialogs are not: they keep the keys until they close.
    const QWidget* popup = QApplication::activePopupWidget();
    if (popup == nullptr || popup->windowHandle() != focus)
        return false;
    for (const QWidget* w = popup->parentWidget(); w != nullptr; w = w->parentWidget()) {
        if (w == window)
            return true;
    }
    return false;
}

void StatusIndicators::SetLaserOutput(bool on)
{
    if (laserLabel)
        laserLabel->setVisible(on);
}

void StatusIndicators::RefreshGame()
{
    if (!game || !gameLabel)
        return;
    const QString text = GameText(game->showGame.load(), game->CurrentView());
    if (text != gameLabel->text())
        gameLabel->setText(text);
}

void StatusIndicators::RefreshFocus()
{
    if (!focusLabel || !leftKeyboard || !rightKeyboard)
        return;
    const bool keyboard = leftKeyboard->isChecked() || rightKeyboard->isChecked();
    focusLabel->setVisible(keyboard && !HoldsFocus(window));
}
