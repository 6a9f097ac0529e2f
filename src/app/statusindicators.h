#pragma once

#include "pong.h"

#include <QAbstractButton>
#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QTimer>

class QStatusBar;
class QWindow;

// The status bar's permanent labels beside the BEYOND status: what the game
// shows the players, whether the laser is live, and a warning when keyboard
// players' keys would go to another window.
class StatusIndicators : public QObject
{
    Q_OBJECT

public:
    struct Sources
    {
        Pong* game;
        QAbstractButton* laserButton;
        QAbstractButton* leftKeyboard;
        QAbstractButton* rightKeyboard;
    };

    // The labels go into the window's status bar; the window is this
    // object's parent.
    StatusIndicators(QWidget* window, QStatusBar* bar, const Sources& sources);

    // The game label's text for a view of the game.
    static QString GameText(bool shown, const Pong::View& view);

private:
    void RefreshGame();
    void RefreshLaser();
    void RefreshFocus();

    QWidget* window;
    // The window's widgets go one by one as it is destroyed, while signals
    // may still come in: each is watched.
    QPointer<QAbstractButton> laserButton;
    QPointer<QAbstractButton> leftKeyboard;
    QPointer<QAbstractButton> rightKeyboard;
    QPointer<QLabel> laserLabel;
    QPointer<QLabel> focusLabel;
    // The game goes before the window's children do.
    QPointer<Pong> game;
    QPointer<QLabel> gameLabel;
    QTimer gameTimer;
};
