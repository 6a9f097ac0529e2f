#include "blackoutfilter.h"

#include <QEvent>
#include <QKeyEvent>

#include <utility>

BlackoutFilter::BlackoutFilter(std::function<void()> act, std::function<bool(QObject*)> claim,
                               QObject* parent)
    : QObject(parent), blackout(std::move(act)), claims(std::move(claim))
{
}

bool BlackoutFilter::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    switch (type) {
    case QEvent::ShortcutOverride:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        pressActed = false;
        return false;
    default:
        return false;
    }
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Escape) {
        pressActed = false;
        return false;
    }
    if (type == QEvent::KeyRelease) {
        pressActed = false;
    } else if (!pressActed || sinceAct.elapsed() > kSamePressMs) {
        // First thing, before the receiver sees it: the shortcut check comes
        // before the press and may be all that comes, should a shortcut take it.
        pressActed = true;
        sinceAct.start();
        blackout();
    }
    if (!claims(watched))
        return false;
    event->accept();
    return true;
}
