#pragma once

#include "dacpoint.h"
#include "laserpoint.h"
#include "pointsource.h"
#include "projectorpath.h"
#include "projectorsettings.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

// Where the stream takes the game's frames from.
class FrameSource
{
public:
    virtual ~FrameSource() = default;
    // The newest frame handed over since the last call, or null when none
    // came since. The frame stays valid and unchanged until the next call.
    virtual const LaserFrame* TakeNewest() = 0;
};

// The game's frames as one endless point stream at exactly PointRate().
//
// Each frame becomes a picture through the ProjectorPath; a picture of N
// points lasts N / PointRate() seconds and is played again and again until
// a picture boundary finds a newer frame. Pictures over PictureBudget(rate)
// points (PointRate / 40, so every picture refreshes at least 40 times a
// second where its straight runs allow) are thinned by the path. Between two
// different pictures the beam moves dark, in bounded steps.
//
// Safety, all in stream time (points played / rate):
// - output is off at construction; while off every point goes out dark (the
//   positions keep moving), from the very next point filled;
// - when no new frame has come for 100 ms the output goes dark until one
//   comes (the test pattern needs no frames);
// - with nothing to show, the picture is dark, never a lit dot.
//
// Threads: everything, including the setters, belongs to the "Laser out"
// thread, which also runs the sender that pulls from the stream; whoever
// changes the settings from elsewhere posts the change into that thread.
// Nothing here allocates after construction.
class PictureStream : public PointSource
{
public:
    static constexpr int kWatchdogMs = 100;

    explicit PictureStream(FrameSource& source, const ProjectorSettings& settings = {},
                           int pointRate = kDefaultPointRate);
    PictureStream(const PictureStream&) = delete;
    PictureStream& operator=(const PictureStream&) = delete;

    // The rate of the next point Fill writes; a new rate applies from the
    // next picture boundary.
    int PointRate() const override { return rate; }
    void Fill(std::span<DacPoint> out) override;
    // Starts a new picture at once and returns it whole (without the dark
    // move from the last one: a frame sender positions the beam itself).
    std::span<const DacPoint> NextPicture() override;

    // Clamped; from the next picture boundary.
    void SetSettings(const ProjectorSettings& settings, int pointRate);
    const ProjectorSettings& Settings() const { return path.Settings(); }
    // At once: the next point out is dark (or may be lit again).
    void SetOutputEnabled(bool on)
    {
        enabled = on;
        if (blackouts)
            enabledAt = blackouts->load(std::memory_order_acquire);
    }
    // A count that other threads raise to black out: once it moves past what
    // it was at the last enable, points go out dark from the next Fill, even
    // before the posted switch-off reaches this thread.
    void WatchBlackouts(std::shared_ptr<const std::atomic<uint64_t>> count)
    {
        blackouts = std::move(count);
        SetOutputEnabled(enabled);
    }
    bool OutputEnabled() const { return enabled; }
    // The calibration picture instead of the game, from the next boundary.
    void SetTestPattern(bool on);
    bool TestPatternShown() const { return testPattern; }

    // Whether points go out dark now, for want of a recent frame.
    bool Starved() const { return !testPattern && sinceFrame >= watchdogPoints; }
    // What the path made of the picture in play; its refresh rate is
    // PointRate() / points.
    const ProjectorPath::BuildInfo& CurrentPicture() const { return path.LastBuild(); }
    double RefreshHz() const;
    // Points written since construction.
    int64_t PointsPlayed() const { return played; }

private:
    void Poll();
    // Takes a blackout from another thread as a switch-off.
    void CheckBlackouts()
    {
        if (enabled && blackouts && blackouts->load(std::memory_order_acquire) != enabledAt)
            enabled = false;
    }
    void StartPicture();
    bool Dark() const { return !enabled || Starved(); }

    FrameSource& source;
    ProjectorPath path;
    int rate = kDefaultPointRate;
    int64_t watchdogPoints = 0;

    // The newest frame taken, copied so that the source may reuse its own.
    std::vector<LaserPoint> latest;
    bool fresh = false;   // latest is newer than the picture in play
    bool rebuild = false; // settings or the test pattern changed since the picture was made
    LaserFrame pattern;

    ProjectorSettings pendingSettings;
    int pendingRate = kDefaultPointRate;
    bool settingsPending = false;
    bool testPattern = false;
    bool pendingTestPattern = false;

    bool enabled = false;
    std::shared_ptr<const std::atomic<uint64_t>> blackouts;
    uint64_t enabledAt = 0;
    int64_t sinceFrame = 0; // points played since the newest frame was taken
    int64_t played = 0;

    std::span<const DacPoint> picture;
    size_t position = 0;
    // The dark move into the picture in play from wherever the beam was.
    std::unique_ptr<DacPoint[]> lead;
    int leadCount = 0;
    int leadPosition = 0;
    DacPoint beam;
    // NextPicture's dark copy while the output is dark.
    std::unique_ptr<DacPoint[]> darkCopy;
};
