/*
 * Keeps two views of one stream of frames: a ring of the latest ones for live rates, and running
 * totals plus a histogram of intervals for the whole run. Add feeds both, but a frame without
 * points reaches only the ring and the frame count. The live getters each walk the ring again
 * through LastSecond, so their times must come from the clock given to Add.
 */
#include "framestats.h"

#include <algorithm>
#include <cmath>

void FrameStats::Add(int64_t nowNs, int pointCount)
{
    recent[size_t(recentNext)] = Entry{nowNs, pointCount};
    recentNext = (recentNext + 1) % kRecent;
    recentCount = std::min(recentCount + 1, kRecent);

    ++frames;
    if (pointCount <= 0)
        return;
    if (drawnFrames > 0) {
        const int64_t interval = std::max<int64_t>(0, nowNs - lastDrawnNs);
        // The histogram's top bin has no upper edge, so the exact maximum is kept apart for
        // percentiles that land there.
        maxIntervalNs = std::max(maxIntervalNs, interval);
        // Bin k holds the intervals above k and up to k + 1 tenths of a millisecond.
        const int64_t bin = std::max<int64_t>(0, (interval + kBinNs - 1) / kBinNs - 1);
        // 250,000 ns gives bin 2, above 0.2 and up to 0.3 ms; an interval of 0 would give -1 and
        // is raised to bin 0.
        ++intervals[size_t(std::min<int64_t>(bin, kBins))];
        ++intervalCount;
    } else {
        firstDrawnNs = nowNs;
    }
    lastDrawnNs = nowNs;
    ++drawnFrames;
    drawnPoints += uint64_t(pointCount);
}

FrameStats::Window FrameStats::LastSecond(int64_t nowNs) const
{
    Window window;
    // Walks from the newest entry back and stops at the first one older than a second, which
    // relies on Add getting times in order. The ring's size caps the count at 4096 frames.
    for (int i = 1; i <= recentCount; ++i) {
        const Entry& entry = recent[size_t((recentNext - i + kRecent) % kRecent)];
        if (nowNs - entry.timeNs > 1'000'000'000)
            break;
        ++window.frames;
        window.points += entry.points;
    }
    return window;
}

double FrameStats::FramesPerSecond(int64_t nowNs) const
{
    return LastSecond(nowNs).frames;
}

double FrameStats::PointsPerFrame(int64_t nowNs) const
{
    const Window window = LastSecond(nowNs);
    return window.frames > 0 ? double(window.points) / window.frames : 0.0;
}

double FrameStats::PointsPerSecond(int64_t nowNs) const
{
    return double(LastSecond(nowNs).points);
}

double FrameStats::DrawnFramesPerSecond() const
{
    if (drawnFrames < 2 || lastDrawnNs <= firstDrawnNs)
        return 0.0;
    // n frames span n - 1 intervals: 31 frames over one second make 30 per second.
    return double(drawnFrames - 1) * 1e9 / double(lastDrawnNs - firstDrawnNs);
}

double FrameStats::PointsPerDrawnFrame() const
{
    return drawnFrames > 0 ? double(drawnPoints) / double(drawnFrames) : 0.0;
}

double FrameStats::DrawnIntervalPercentileMs(double p) const
{
    if (intervalCount == 0)
        return 0.0;
    // The smallest tenth of a millisecond that at least p % of the intervals do not exceed.
    const auto wanted = uint64_t(std::ceil(std::clamp(p, 0.0, 100.0) / 100.0 * double(intervalCount)));
    uint64_t seen = 0;
    for (int bin = 0; bin <= kBins; ++bin) {
        seen += intervals[size_t(bin)];
        // At least one interval is wanted, so p = 0 yields the first bin in use rather than an
        // empty one.
        if (seen >= std::max<uint64_t>(wanted, 1))
            return bin == kBins ? DrawnIntervalMaxMs() : double((bin + 1) * kBinNs) / 1e6;
    }
    return DrawnIntervalMaxMs();
}
