/*
 * Turns decoded chunks into pictures for the sink. A discrete chunk is one picture already;
 * continuous samples gather in a slice that outlives the chunk and is cut where the drawing seems
 * to repeat or a limit is reached. The last point and its lit state survive a cut, so that a line
 * can go on in the next slice. Flush must follow the final chunk, or the last slice stays unsent.
 */
#include "idnpictures.h"

#include <algorithm>
#include <cstdlib>

BeyondPoint IdnPictures::Point(const Idn::Sample& sample)
{
    BeyondPoint point{};
    point.x = float(sample.x);
    point.y = float(sample.y);
    // Packs the colour as 0xRRGGBB: 255, 128, 0 becomes 0xFF8000.
    point.color = (uint32_t(sample.r) << 16) | (uint32_t(sample.g) << 8) | uint32_t(sample.b);
    return point;
}

void IdnPictures::Add(const Idn::Chunk& chunk)
{
    if (chunk.mode == Idn::ModeDiscrete) {
        // Sends the pending slice first, so pictures keep their order and no line joins the stream
        // to the frame.
        Flush();
        std::vector<BeyondPoint> frame;
        frame.reserve(std::min(chunk.samples.size(), kMaxPoints));
        for (const Idn::Sample& sample : chunk.samples) {
            if (frame.size() == kMaxPoints)
                break;
            frame.push_back(Point(sample));
        }
        // The first sample only positions the beam.
        if (!frame.empty())
            frame.front().color = 0;
        haveLast = false;
        sink(frame);
        return;
    }
    for (const Idn::Sample& sample : chunk.samples) {
        const bool lit = sample.Lit();
        const bool lightsUp = lit && (!lastLit || slice.empty());
        if (!slice.empty()) {
            const int64_t span = sample.timestampUs - sliceStartUs;
            const bool backAtStart = lightsUp && haveFirstLit && span >= kMinDrawingUs &&
                                     std::abs(sample.x - firstLitX) <= kSameSpot &&
                                     std::abs(sample.y - firstLitY) <= kSameSpot;
            // Past kSliceUs the cut still waits for the beam to light up, which spares lines being
            // drawn; kMaxSliceUs, a full slice or time running backwards cuts at once.
            if (backAtStart || (span >= kSliceUs && lightsUp) || span >= kMaxSliceUs ||
                slice.size() == kMaxPoints || span < 0)
                Cut();
        }
        if (slice.empty()) {
            sliceStartUs = sample.timestampUs;
            haveFirstLit = false;
            // A cut inside a lit line keeps its segment: the new slice starts
            // dark where the last one ended.
            if (haveLast && lit && lastLit) {
                BeyondPoint from = last;
                from.color = 0;
                slice.push_back(from);
            }
        }
        if (lightsUp && !haveFirstLit) {
            haveFirstLit = true;
            firstLitX = sample.x;
            firstLitY = sample.y;
        }
        last = Point(sample);
        haveLast = true;
        // The sample that caused a cut opens the new slice, so none is lost.
        slice.push_back(last);
        lastLit = lit;
    }
}

void IdnPictures::Cut()
{
    if (slice.empty())
        return;
    sink(slice);
    slice.clear();
}

// Unlike Cut, forgets the last point too, so the next slice starts without a joining segment.
void IdnPictures::Flush()
{
    Cut();
    haveLast = false;
    lastLit = false;
}
