#pragma once

// What the operator sees of a status-bar message: not only the bar's
// currentMessage(), but the label that shows it on screen, visible, with the
// whole text inside its rectangle.

#include <QFontMetrics>
#include <QLabel>
#include <QMainWindow>
#include <QStatusBar>
#include <QString>
#include <QTest>

// Empty when `text` is the bar's message and its label shows all of it; else why not.
inline QString StatusMessageProblem(QMainWindow& window, const QString& text)
{
    if (!window.isVisible()) {
        window.show();
        if (!QTest::qWaitForWindowExposed(&window))
            return QStringLiteral("the window was not shown");
    }
    if (window.statusBar()->currentMessage() != text)
        return QStringLiteral("the bar's message is \"%1\"").arg(window.statusBar()->currentMessage());
    auto* label = window.findChild<QLabel*>(QStringLiteral("statusMessageLabel"));
    if (!label)
        return QStringLiteral("no message label");
    if (!label->isVisible())
        return QStringLiteral("the message label is hidden");
    if (label->text() != text)
        return QStringLiteral("the label reads \"%1\"").arg(label->text());
    const QRect room = label->contentsRect();
    const QRect needed =
        QFontMetrics(label->font()).boundingRect(QRect(0, 0, room.width(), 100000), Qt::TextWordWrap, text);
    if (needed.width() > room.width() || needed.height() > room.height())
        return QStringLiteral("the text needs %1 x %2, the label gives %3 x %4")
            .arg(needed.width())
            .arg(needed.height())
            .arg(room.width())
            .arg(room.height());
    return QString();
}

#define VERIFY_STATUS_SHOWN(window, text)                                                                    \
    do {                                                                                                     \
        const QString problem_ = StatusMessageProblem((window), (text));                                     \
        QVERIFY2(problem_.isEmpty(), qPrintable(problem_));                                                  \
    } while (false)
