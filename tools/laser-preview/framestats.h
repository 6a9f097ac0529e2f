#pragma once

#include <array>
#include <cstdint>

// Frame statistics of one zone: live figures over the last second, and
// figures for the whole run over the frames that drew something. Fixed
// size whatever arrives.
class FrameStats
{
public:
    void Add(int64_t nowNs, int pointCount);

    // Over the second before nowNs, all frames (empty ones too).
    double FramesPerSecond(int64_t nowNs) const;
    double PointsPerFrame(int64_t nowNs) const;
    double PointsPerSecond(int64_t nowNs) const;

    // Over the whole run.
    uint64_t Frames() const { return frames; }
    uint64_t DrawnFrames() const { return drawnFrames; }
    // Between the first and the last drawn frame.
    double DrawnFramesPerSecond() const;
    double PointsPerDrawnFrame() const;
    // Interval between consecutive drawn frames, milliseconds; p in 0..100.
    double DrawnIntervalPercentileMs(double p) const;
    double DrawnIntervalMaxMs() const { return double(maxIntervalNs) / 1e6; }

private:
    struct Entry
    {
        int64_t timeNs = 0;
        int points = 0;
    };
    struct Window
    {
        int frames = 0;
        int64_t points = 0;
    };
    Window LastSecond(int64_t nowNs) const;

    static constexpr int kRecent = 4096;
    static constexpr int64_t kBinNs = 100'000; // 0.1 ms
    static constexpr int kBins = 2000;         // up to 200 ms, then one overflow bin

    std::array<Entry, kRecent> recent{};
    int recentNext = 0;
    int recentCount = 0;

    uint64_t frames = 0;
    uint64_t drawnFrames = 0;
    uint64_t drawnPoints = 0;
    int64_t firstDrawnNs = 0;
    int64_t lastDrawnNs = 0;
    int64_t maxIntervalNs = 0;
    std::array<uint32_t, kBins + 1> intervals{};
    uint64_t intervalCount = 0;
};
