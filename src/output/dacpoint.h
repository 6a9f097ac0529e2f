#pragma once

#include <cstdint>

// One point as a network DAC takes it: position at full 16-bit scale (court
// coordinates map one to one), colour at 16 bits a channel (0 dark, 65535
// full). Senders narrow the colour to what their wire format carries.
struct DacPoint
{
    int16_t x = 0;
    int16_t y = 0;
    uint16_t r = 0;
    uint16_t g = 0;
    uint16_t b = 0;

    bool Lit() const { return (r | g | b) != 0; }
    friend bool operator==(const DacPoint&, const DacPoint&) = default;
};
