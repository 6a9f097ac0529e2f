#pragma once

#include "pong.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

class QAbstractButton;
class QLabel;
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
    Sources sources;
    // The game goes before the window's children do.
    QPointer<Pong> game;
    QLabel* gameLabel = nullptr;
    QLabel* laserLabel = nullptr;
    QLabel* focusLabel = nullptr;
    QTimer gameTimer;
};
