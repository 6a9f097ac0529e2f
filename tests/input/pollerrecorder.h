#pragma once

#include "xboxcontroller.h"

#include <QObject>
#include <QThread>

#include <variant>
#include <vector>

// Collects a poller's reports in the thread that owns the recorder. From a
// poller with a thread of its own they arrive queued, as the game's handlers
// receive them.
class PollerRecorder : public QObject
{
public:
    struct Button
    {
        buttonList index;
        bool pressed;
        bool operator==(const Button& other) const = default;
    };
    struct Axis
    {
        controllerList index;
        SHORT value;
        bool operator==(const Axis& other) const = default;
    };
    using Report = std::variant<Button, Axis>;

    explicit PollerRecorder(CXBOXController* poller)
    {
        connect(poller, &CXBOXController::buttonXbox, this, [this](buttonList index, bool pressed) {
            reports.push_back(Button{index, pressed});
            threads.push_back(QThread::currentThread());
        });
        connect(poller, &CXBOXController::controllerXbox, this, [this](controllerList index, SHORT value) {
            reports.push_back(Axis{index, value});
            threads.push_back(QThread::currentThread());
        });
    }

    std::vector<Report> taken()
    {
        std::vector<Report> out;
        out.swap(reports);
        return out;
    }

    std::vector<Report> reports;
    std::vector<QThread*> threads;
};
