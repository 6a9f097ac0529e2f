/*
 * Polls every 10 ms for an active modal message box, copies its contents into boxes and then
 * dismisses it, so code blocked in a modal box continues without a user. Question boxes get the
 * answer chosen at construction, while boxes with another icon get OK. Polling depends on a
 * running event loop, which a modal box supplies while it waits. FailureReason then reads the
 * recorded list afterwards.
 */
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QSize>
#include <QString>
#include <QTimer>

// Answers every message box that the check shows and records what it said.
class BoxAnswerer : public QObject
{
public:
    enum class Answer { Yes, No, Close };
    struct Shown
    {
        QMessageBox::Icon icon;
        QString title;
        QString text;
        QString detailedText;
        QSize size;
    };

    explicit BoxAnswerer(Answer answer) : answer(answer)
    {
        connect(&timer, &QTimer::timeout, this, &BoxAnswerer::Poll);
        timer.start(10);
    }
    QList<Shown> boxes;

    // The reason that the failure box after the question gave, below its
    // fixed first line naming installerPath; a note of what came instead.
    QString FailureReason(const QString& installerPath) const
    {
        // Expects exactly two boxes, so a third one gives the placeholder even if the second was
        // the right failure.
        if (boxes.size() != 2 || boxes.at(1).icon != QMessageBox::Critical ||
            boxes.at(1).title != QStringLiteral("Setup program cannot be executed"))
            return QStringLiteral("<no failure box>");
        const QString head =
            QStringLiteral("Setup program cannot be executed at following path: ") + installerPath + "\n\n";
        const QString& text = boxes.at(1).text;
        return text.startsWith(head) ? text.mid(head.size()) : QStringLiteral("<other text: %1>").arg(text);
    }

private:
    void Poll()
    {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || box->property("answered").toBool())
            return;
        // Marked before the click, because a later tick may still find this box active and would
        // record and answer it twice.
        box->setProperty("answered", true);
        boxes.append({box->icon(), box->windowTitle(), box->text(), box->detailedText(), box->sizeHint()});
        if (box->icon() != QMessageBox::Question)
            box->button(QMessageBox::Ok)->click();
        else if (answer == Answer::Close)
            box->close();
        else
            box->button(answer == Answer::Yes ? QMessageBox::Yes : QMessageBox::No)->click();
    }

    Answer answer;
    QTimer timer;
};
