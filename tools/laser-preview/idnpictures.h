#pragma once

#include "beyondpoint.h"
#include "idnreceivercore.h"

#include <cstdint>
#include <functional>
#include <vector>

// Turns what an IDN sender streams into pictures the preview draws like the
// stand-in's frames. A frame is a picture as it is. A continuous stream has
// no pictures, so it is cut into slices: at the first dark-to-lit step once
// a slice spans kSliceUs of stream time, which for a sender repeating a
// drawing of a few milliseconds gives whole drawings, and at kMaxSliceUs
// whatever the samples are, so that a drawing without dark moves still shows.
class IdnPictures
{
public:
    static constexpr int64_t kSliceUs = 20'000;
    static constexpr int64_t kMaxSliceUs = 50'000;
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
    bool lastLit = false;
    bool haveLast = false;
    BeyondPoint last{};
};
