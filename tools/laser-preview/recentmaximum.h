#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>

// The largest value reported within the last `spanNs`: a figure that shows
// how the program does now, not its worst moment since start.
class RecentMaximum
{
public:
    explicit RecentMaximum(int64_t spanNs) : spanNs(spanNs) {}

    void Add(int64_t nowNs, uint32_t value)
    {
        Forget(nowNs);
        // A value below a later one can never be the maximum again.
        while (!reports.empty() && reports.back().value <= value)
            reports.pop_back();
        reports.push_back({nowNs, value});
    }

    uint32_t Max(int64_t nowNs)
    {
        Forget(nowNs);
        return reports.empty() ? 0 : reports.front().value;
    }

private:
    struct Report
    {
        int64_t timeNs;
        uint32_t value;
    };
    void Forget(int64_t nowNs)
    {
        while (!reports.empty() && nowNs - reports.front().timeNs > spanNs)
            reports.pop_front();
    }

    int64_t spanNs;
    // Decreasing in value from front to back, increasing in time.
    std::deque<Report> reports;
};
