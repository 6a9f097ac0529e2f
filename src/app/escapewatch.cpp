#include "escapewatch.h"

// Nothing here reads the keyboard outside the window's own events.
struct EscapeWatch::Impl
{
};

EscapeWatch::EscapeWatch(std::function<void()>) : impl(std::make_unique<Impl>()) {}

EscapeWatch::~EscapeWatch() = default;

bool EscapeWatch::Watching() const
{
    return false;
}
