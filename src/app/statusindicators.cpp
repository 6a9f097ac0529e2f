#include "statusindicators.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QLabel>
#include <QStatusBar>
#include <QWidget>
#include <QWindow>

namespace {
// The players' picture changes at most a few times a second that matter to
// an operator; more often would only cost the window.
constexpr int kGameRefreshMs = 100;
constexpr int kWinningScore = 10;

QLabel* AddLabel(QStatusBar* bar, const char* name, const QString& style)
{
    auto* label = new QLabel(bar);
    label->setObjectName(QLatin1String(name));
    label->setStyleSheet(style);
    bar->addPermanentWidget(label);
    return label;
}
} // namespace

StatusIndicators::StatusIndicators(QWidget* window, QStatusBar* bar, const Sources& sources)
    : QObject(window), window(window), laserButton(sources.laserButton), leftKeyboard(sources.leftKeyboard),
      rightKeyboard(sources.rightKeyboard), game(sources.game)
{
    gameLabel = AddLabel(bar, "gameStateLabel", QStringLiteral("padding:0 6px;"));
    laserLabel = AddLabel(bar, "laserOutputLabel",
                          QStringLiteral("color:#FFF;background-color:#D00;font-weight:bold;padding:0 6px;"));
    laserLabel->setText(QStringLiteral("LASER OUTPUT ON"));
    focusLabel = AddLabel(bar, "keyboardFocusLabel",
                          QStringLiteral("color:#000;background-color:#FD4;font-weight:bold;padding:0 6px;"));
    focusLabel->setText(QStringLiteral("Keyboard players: click this window"));

    gameTimer.setInterval(kGameRefreshMs);
    connect(&gameTimer, &QTimer::timeout, this, &StatusIndicators::RefreshGame);
    gameTimer.start();

    connect(sources.laserButton, &QAbstractButton::toggled, this, &StatusIndicators::RefreshLaser);
    for (QAbstractButton* radio : {sources.leftKeyboard, sources.rightKeyboard})
        connect(radio, &QAbstractButton::toggled, this, &StatusIndicators::RefreshFocus);
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, &StatusIndicators::RefreshFocus);

    RefreshGame();
    RefreshLaser();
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

void StatusIndicators::RefreshGame()
{
    if (!game || !gameLabel)
        return;
    const QString text = GameText(game->showGame.load(), game->CurrentView());
    if (text != gameLabel->text())
        gameLabel->setText(text);
}

void StatusIndicators::RefreshLaser()
{
    if (laserLabel && laserButton)
        laserLabel->setVisible(laserButton->isChecked());
}

void StatusIndicators::RefreshFocus()
{
    if (!focusLabel || !leftKeyboard || !rightKeyboard)
        return;
    const bool keyboard = leftKeyboard->isChecked() || rightKeyboard->isChecked();
    // The window's own dialogs take the keys as well, so any other focus
    // window counts as lost focus.
    const QWindow* focus = QGuiApplication::focusWindow();
    const bool focused = focus != nullptr && focus == window->windowHandle();
    focusLabel->setVisible(keyboard && !focused);
}
