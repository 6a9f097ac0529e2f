#pragma once

#include <QMetaType>

#include <cstdint>

// Connection state of the laser-show application, carried across threads by beyCoStatus.
enum BeyondState : uint32_t {
    BeyondNotConnected = 0,
    BeyondConnected = 1,
};
Q_DECLARE_METATYPE(BeyondState)
