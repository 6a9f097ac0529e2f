#pragma once

// An endless lit circle for the DAC senders: every point it gives is lit, so
// anything a DAC plays while it should be dark shows. Its rate may be changed
// from any thread.

#include "pointsource.h"

#include <atomic>
#include <cmath>
#include <cstdint>

class CircleSource : public PointSource
{
public:
    int PointRate() const override { return rate.load(); }
    void Fill(std::span<DacPoint> out) override
    {
        for (auto& p : out) {
            const double a = double(n++ % 300) / 300.0 * 6.283185307179586;
            p = DacPoint{int16_t(std::lround(20000 * std::cos(a))), int16_t(std::lround(20000 * std::sin(a))),
                         0xFFFF, 0x8000, 0};
        }
    }
    std::span<const DacPoint> NextPicture() override { return {}; }

    std::atomic<int> rate{30000};

private:
    std::uint64_t n = 0;
};
