#pragma once

#include <functional>
#include <memory>

// Esc read off the GUI thread: while a window of this program is in front, a
// press of Esc on any keyboard runs `pressed` in a thread of the watch's own,
// however busy the GUI thread is. On Windows it reads the keyboard's raw input
// on a message-only window of that thread; elsewhere there is no such reading
// and it does nothing, and Esc comes only through the GUI thread's events.
class EscapeWatch
{
public:
    explicit EscapeWatch(std::function<void()> pressed);
    // Ends the watch's thread and waits for it.
    ~EscapeWatch();
    EscapeWatch(const EscapeWatch&) = delete;
    EscapeWatch& operator=(const EscapeWatch&) = delete;

    // Whether the keyboard is being read (false where nothing is read).
    bool Watching() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
