#pragma once

#include <QElapsedTimer>
#include <QObject>

#include <functional>

class QEvent;

// Esc as the blackout key in every window of the program: the main window, its
// menus, combo lists and context menus, every dialog and message box, in
// whatever event loop they run. Installed on the application, it sees each key
// event before any widget, filter or shortcut of the receiver does.
//
// One press acts once: it reaches this filter several times (as the shortcut
// check, then as the press, then once per parent widget it propagates to),
// and only the first counts. A press closes what it was meant to close as
// well (a menu, a list, a dialog) unless `claims` says its receiver keeps it.
class BlackoutFilter : public QObject
{
    Q_OBJECT

public:
    // `blackout` runs once per press of Esc, in the GUI thread, before the
    // event goes anywhere else. `claims(receiver)` is asked for each delivery
    // of the press and its release: true stops the event there.
    BlackoutFilter(std::function<void()> blackout, std::function<bool(QObject* receiver)> claims,
                   QObject* parent = nullptr);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void()> blackout;
    std::function<bool(QObject*)> claims;
    // Set when a press has acted; any release, any other key or a mouse
    // press ends it, and so does time, should a release never come here.
    bool pressActed = false;
    QElapsedTimer sinceAct;
    static constexpr qint64 kSamePressMs = 250;
};
