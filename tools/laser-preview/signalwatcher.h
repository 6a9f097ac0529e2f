#pragma once

#include <QObject>

#include <csignal>
#include <initializer_list>
#include <vector>

class QSocketNotifier;

// Turns SIGINT and SIGTERM (or the signals given) into a Qt signal, so that a
// run ends through the event loop and closes its recording properly.
class SignalWatcher : public QObject
{
    Q_OBJECT

public:
    explicit SignalWatcher(QObject* parent = nullptr, std::initializer_list<int> numbers = {SIGINT, SIGTERM});
    ~SignalWatcher() override;

signals:
    void terminationRequested(int signalNumber);

private:
    QSocketNotifier* notifier = nullptr;
    std::vector<int> watched;
};
