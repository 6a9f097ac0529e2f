#pragma once

#include "beyondpoint.h"
#include "idnreceivercore.h"

#include <cstdint>
#include <functional>
#include <vector>

// Turns what an IDN sender streams into pictures the preview draws like the
// stand-in's frames. A frame is a picture as it is. A continuous stream has
// no pictures, so it is cut into slices. A sender plays its drawings one
// after the other, each beginning at the same place as a rule, so a slice
// ends where the beam lights up again where the slice first lit up: one
// drawing a picture, as the program drew it. A stream that never comes back
// to its start is cut at the first dark-to-lit step after kSliceUs, and at
// kMaxSliceUs whatever the samples are, so that a line without dark moves
// still shows.
class IdnPictures
{
public:
    static constexpr int64_t kMinDrawingUs = 2'000;
    static constexpr int64_t kSliceUs = 20'000;
    static constexpr int64_t kMaxSliceUs = 50'000;
    // How near the start a drawing's next beginning must be: 1/500 of full scale.
    static constexpr int kSameSpot = 131;
    // The most points of one picture, as the stand-in's frames.
    static constexpr size_t kMaxPoints = 8192;

    using Sink = std::function<void(const std::vector<BeyondPoint>& picture)>;
    explicit IdnPictures(Sink sink) : sink(std::move(sink)) {}

    void Add(const Idn::Chunk& chunk);
    // Hands on what the slice holds (the stream stopped or ended).
    void Flush();
    bool Empty() const { return slice.empty(); }

    static BeyondPoint Point(const Idn::Sample& sample);

private:
    void Cut();

    Sink sink;
    std::vector<BeyondPoint> slice;
    int64_t sliceStartUs = 0;
    bool haveFirstLit = false;
    int16_t firstLitX = 0;
    int16_t firstLitY = 0;
    bool lastLit = false;
    bool haveLast = false;
    BeyondPoint last{};
};
