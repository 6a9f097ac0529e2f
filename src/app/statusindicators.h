#pragma once

#include "pong.h"

#include <QAbstractButton>
#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QTimer>

class QStatusBar;
class QWindow;

// The status bar's contents, each in a place of its own that it keeps while
// hidden: the connection status, what the game shows the players, the bar's
// messages (a refusal, a failed switch) with room to be read, whether the
// laser is live, and a warning when keyboard players' keys would go to
// another window.
class StatusIndicators : public QObject
{
    Q_OBJECT

public:
    struct Sources
    {
        Pong* game;
        QLabel* connectionStatus;
        QAbstractButton* leftKeyboard;
        QAbstractButton* rightKeyboard;
    };

    // The labels go into the window's status bar; the window is this
    // object's parent.
    StatusIndicators(QWidget* window, QStatusBar* bar, const Sources& sources);

    // The game label's text for a view of the game.
    static QString GameText(bool shown, const Pong::View& view);
    // Whether `window` has the focus, or one of its own pop-ups (a menu, a
    // combo box's list) has it, which gives it back on closing.
    static bool HoldsFocus(const QWidget* window);

    // Laser output as the SDK answered the last switch.
    void SetLaserOutput(bool on);

private:
    void RefreshGame();
    void RefreshFocus();

    QWidget* window;
    // The window's widgets go one by one as it is destroyed, while signals
    // may still come in: each is watched.
    QPointer<QAbstractButton> leftKeyboard;
    QPointer<QAbstractButton> rightKeyboard;
    QPointer<QLabel> laserLabel;
    QPointer<QLabel> focusLabel;
    // The game goes before the window's children do.
    QPointer<Pong> game;
    QPointer<QLabel> gameLabel;
    QTimer gameTimer;
};
