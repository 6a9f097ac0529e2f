#pragma once

#include <cstdint>

// Picks the frames a recording keeps. ILDA files carry no timing and players
// replay them at a fixed rate, so a recording for such a player keeps one
// frame per period of that rate, on a fixed grid of send times: on average
// exactly `fps` frames a second whatever rate the game sends at. A rate of 0
// keeps every frame.
class RecordSampler
{
public:
    explicit RecordSampler(int fps = 0) : periodNs(fps > 0 ? 1'000'000'000 / int64_t(fps) : 0) {}

    bool Take(int64_t sentNs)
    {
        if (periodNs == 0)
            return true;
        if (!started) {
            started = true;
            dueNs = sentNs + periodNs;
            return true;
        }
        if (sentNs < dueNs)
            return false;
        dueNs += periodNs;
        // After a pause longer than a period the grid starts again here
        // rather than letting a burst of frames catch up.
        if (sentNs >= dueNs)
            dueNs = sentNs + periodNs;
        return true;
    }

private:
    int64_t periodNs;
    int64_t dueNs = 0;
    bool started = false;
};
