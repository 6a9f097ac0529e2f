#pragma once

#include <QObject>

#include <functional>

class QWidget;

// Ends the program on a request from outside the window as a click on its
// close button does: SIGINT and SIGTERM on Unix; on Windows the console's
// control events and the end of the session. `saveNow` stores what shutdown
// stores, for the requests after which the system may end the process before
// the event loop has run again (the end of a Windows session).
class QuitSignals : public QObject
{
public:
    QuitSignals(QWidget* window, std::function<void()> saveNow);
    ~QuitSignals() override;

    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

private:
    // In the GUI thread: a request arrived.
    void Close(const char* what);

    QWidget* window;
    std::function<void()> saveNow;
    struct Platform;
    Platform* platform = nullptr;
};
