/*
 * Turns the newest frame, or the test pattern, into a point stream that repeats the current
 * picture until another replaces it. Fill cuts the stream into chunks of any length, while
 * NextPicture hands out one whole picture per call; both go through StartPicture, the one place
 * after construction where a picture is rebuilt. Settings, pattern switches and frames that arrive
 * mid-picture therefore wait for its end.
 */
#include "picturestream.h"

#include "testpattern.h"

#include <algorithm>

namespace {

// The longest dark move into a picture: across the field at the shortest
// dark step the settings allow.
constexpr int kLeadCapacity = 4096;

} // namespace

PictureStream::PictureStream(FrameSource& frameSource, const ProjectorSettings& settings, int pointRate)
    : source(frameSource), path(settings, pointRate), pattern(TestPattern::Frame()),
      lead(std::make_unique<DacPoint[]>(kLeadCapacity)),
      darkCopy(std::make_unique<DacPoint[]>(ProjectorPath::kCapacity))
{
    // Poll cuts frames to this size, so its assign never has to allocate while streaming.
    latest.reserve(ProjectorPath::kMaxInputPoints);
    rate = path.Parameters().pointRate;
    watchdogPoints = int64_t{rate} * kWatchdogMs / 1000;
    pendingSettings = path.Settings();
    pendingRate = rate;
    // Nothing has come yet: the dark picture, and the watchdog already run out.
    picture = path.Picture();
    beam = picture.front();
    sinceFrame = watchdogPoints;
}

void PictureStream::SetSettings(const ProjectorSettings& settings, int pointRate)
{
    pendingSettings = Clamped(settings);
    pendingRate = ClampPointRate(pointRate);
    settingsPending = true;
}

void PictureStream::SetTestPattern(bool on)
{
    pendingTestPattern = on;
}

double PictureStream::RefreshHz() const
{
    // Leaves out the dark move: 600 points at 30000 a second give 50 Hz.
    return picture.empty() ? 0.0 : double(rate) / double(picture.size());
}

void PictureStream::Poll()
{
    const LaserFrame* frame = source.TakeNewest();
    if (!frame)
        return;
    const qsizetype n = std::min<qsizetype>(frame->size(), ProjectorPath::kMaxInputPoints);
    latest.assign(frame->cbegin(), frame->cbegin() + n);
    fresh = true;
    // An empty frame counts as a sign of life too; only a null one lets the count run on.
    sinceFrame = 0;
}

void PictureStream::StartPicture()
{
    Poll();
    if (settingsPending) {
        settingsPending = false;
        if (pendingSettings != path.Settings() || pendingRate != rate) {
            path.SetSettings(pendingSettings, pendingRate);
            // The count is in points, so it scales with the rate: 3000 points at 30000 a second
            // become 1500 at 15000, still 100 ms.
            const int64_t wasWatchdog = watchdogPoints;
            rate = path.Parameters().pointRate;
            watchdogPoints = int64_t{rate} * kWatchdogMs / 1000;
            // The time since the last frame stays what it was.
            sinceFrame = wasWatchdog > 0 ? sinceFrame * watchdogPoints / wasWatchdog : sinceFrame;
            rebuild = true;
        }
    }
    if (pendingTestPattern != testPattern) {
        testPattern = pendingTestPattern;
        rebuild = true;
    }
    if (testPattern) {
        if (rebuild)
            path.Build(pattern);
        // Poll has kept the frame in latest, and switching the pattern off forces a rebuild from
        // it.
        fresh = false;
    } else if (fresh || rebuild) {
        path.Build(latest);
        fresh = false;
    }
    rebuild = false;
    picture = path.Picture();
    position = 0;
    leadPosition = 0;
    leadCount = path.DarkSteps(beam, picture.front(), {lead.get(), size_t{kLeadCapacity}});
}

void PictureStream::Fill(std::span<DacPoint> out)
{
    CheckBlackouts();
    Poll();
    for (DacPoint& slot : out) {
        if (leadPosition < leadCount) {
            beam = lead[leadPosition++];
        } else {
            if (position >= picture.size())
                StartPicture();
            if (leadPosition < leadCount)
                beam = lead[leadPosition++];
            else
                beam = picture[position++];
        }
        slot = beam;
        // Only the slot is blanked: beam and position move on, so the light returns at the right
        // place in the picture.
        if (Dark())
            slot.r = slot.g = slot.b = 0;
        ++sinceFrame;
        ++played;
    }
}

std::span<const DacPoint> PictureStream::NextPicture()
{
    CheckBlackouts();
    StartPicture();
    // The dark move is dropped here, and a later Fill begins with a new picture.
    leadCount = 0;
    position = picture.size();
    // Asked once, before the counters advance, so one answer holds for the whole picture.
    const bool dark = Dark();
    const auto n = static_cast<int64_t>(picture.size());
    sinceFrame += n;
    played += n;
    beam = picture.back();
    if (!dark)
        return picture;
    // Blanked in a copy, because the picture may be played again without a rebuild.
    for (size_t i = 0; i < picture.size(); ++i) {
        darkCopy[i] = picture[i];
        darkCopy[i].r = darkCopy[i].g = darkCopy[i].b = 0;
    }
    return {darkCopy.get(), picture.size()};
}
