#pragma once

#include <QObject>

#include <functional>

class QWidget;

// Ends the program on a request from outside the window as a click on its
// close button does: SIGINT, SIGTERM and SIGHUP (the terminal closed) on
// Unix; on Windows the end of the session.
// `saveNow` stores what shutdown stores. It runs in the GUI thread before
// every such close, with `closing` true: the system may end the process
// before the event loop runs again, and nobody may be there to answer a
// question. On Windows it also runs when the session asks whether it may end,
// with `closing` false, as the end may still be called off.
class QuitSignals : public QObject
{
public:
    QuitSignals(QWidget* window, std::function<void(bool closing)> saveNow);
    ~QuitSignals() override;

    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

private:
    // In the GUI thread: a request arrived.
    void Close(const char* what);

    QWidget* window;
    std::function<void(bool closing)> saveNow;
    struct Platform;
    Platform* platform = nullptr;
};
