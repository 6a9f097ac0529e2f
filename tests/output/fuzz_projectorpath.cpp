// Feeds arbitrary settings, point rates and frames to the projector path and
// the picture stream. Beyond the sanitizers it checks what the output thread
// relies on: a picture is never empty and never over capacity, starts and ends
// dark, keeps its step bounds unless it was cut or thinned, a blanked picture
// has nothing lit, and a stream that is off sends nothing lit.
#include "pathtesting.h"
#include "picturestream.h"
#include "projectorpath.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

// Names the broken promise before the abort, so a crash log says which.
void Require(bool condition, const char* what)
{
    if (condition)
        return;
    std::fprintf(stderr, "fuzz_projectorpath: %s\n", what);
    std::abort();
}
#define REQUIRE(condition) Require(condition, #condition)

// Takes the next `T` from the input, zero once it runs out.
template <typename T> T Take(const uint8_t*& data, size_t& size)
{
    T value{};
    const size_t n = std::min(size, sizeof value);
    std::memcpy(&value, data, n);
    data += n;
    size -= n;
    return value;
}

class OneFrame : public FrameSource
{
public:
    explicit OneFrame(const LaserFrame& f) : frame(&f) {}
    const LaserFrame* TakeNewest() override { return std::exchange(frame, nullptr); }

private:
    const LaserFrame* frame;
};

bool AnyLit(std::span<const DacPoint> points)
{
    return std::any_of(points.begin(), points.end(), [](const DacPoint& p) { return p.Lit(); });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ProjectorSettings settings;
    for (const ProjectorSettingKey& key : kProjectorSettingKeys)
        key.set(settings, Take<int32_t>(data, size));
    const int rate = Take<int32_t>(data, size);
    LaserFrame frame;
    while (size > 0 && frame.size() < 2 * ProjectorPath::kMaxInputPoints) {
        LaserPoint p;
        // Positions in a few bits only, so that lines and repeats come up as often as far-out points.
        p.x = Take<int16_t>(data, size) * 4;
        p.y = Take<int16_t>(data, size) * 4;
        p.color = Take<uint8_t>(data, size) & 1 ? Take<uint32_t>(data, size) : 0;
        p.repeat = Take<int8_t>(data, size);
        frame.append(p);
    }

    ProjectorPath path(settings, rate);
    const auto picture = path.Build(frame);
    const ProjectorPath::BuildInfo& info = path.LastBuild();
    REQUIRE(!picture.empty() && picture.size() <= size_t(ProjectorPath::kCapacity));
    REQUIRE(int(picture.size()) == info.points && info.points <= info.beforeThinning);
    REQUIRE(!picture.front().Lit() && !picture.back().Lit());
    if (!info.truncated && info.points == info.beforeThinning)
        Require(StepFault(picture, path.Parameters()).isEmpty(),
                StepFault(picture, path.Parameters()).constData());
    if (info.staticBlanked)
        REQUIRE(!AnyLit(picture));

    // Off at first: nothing lit leaves, whatever the frame.
    OneFrame source(frame);
    PictureStream stream(source, settings, rate);
    DacPoint chunk[97];
    for (int i = 0; i < 20; ++i) {
        stream.Fill(chunk);
        REQUIRE(!AnyLit(chunk));
    }
    REQUIRE(!AnyLit(stream.NextPicture()));
    return 0;
}
