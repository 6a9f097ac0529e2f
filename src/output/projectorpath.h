#pragma once

#include "dacpoint.h"
#include "laserpoint.h"
#include "projectorsettings.h"

#include <cstdint>
#include <memory>
#include <span>

// Turns one game frame (court coordinates, 24-bit colour, repeat counts) into
// one picture for a DAC: the points a scanner can follow, looping on itself.
//
// In order: geometry, clamped to full scale; dark moves between lit paths in
// bounded steps with dark dwell before and after; lit lines subdivided so no
// step exceeds the lit bound; dwell at the ends of lit paths and at corners
// sharper than the threshold, growing with the angle of the turn; the
// closing dark move back to the first point, so the picture can be played
// again and again; thinning of straight runs when the picture is over its
// budget; the colour shift; the static-beam guard.
//
// A frame's repeat counts become dwell: a point with repeat r is held for
// 1 + r points, and the settings' dwells raise that where they ask for more
// (they never add to what the frame already holds at that place).
//
// Every picture starts dark at its first point and ends dark, one dark step
// or less from there. All memory is taken at construction; Build allocates
// nothing. A frame that would need more than kCapacity points is cut short,
// and still ends with its dark move home.
class ProjectorPath
{
public:
    static constexpr int kMaxInputPoints = MAX_FRAME_POINTS;
    static constexpr int kCapacity = 65536;
    // Lit points all within this span in x and in y (1/50 of the field) go
    // out dark: a beam that barely moves burns.
    static constexpr int kStaticSpan = 65536 / 50;

    explicit ProjectorPath(const ProjectorSettings& settings = {}, int pointRate = kDefaultPointRate);
    ProjectorPath(const ProjectorPath&) = delete;
    ProjectorPath& operator=(const ProjectorPath&) = delete;

    // Clamped; used from the next Build.
    void SetSettings(const ProjectorSettings& settings, int pointRate);
    const ProjectorSettings& Settings() const { return settings; }
    const PathParameters& Parameters() const { return params; }

    // The picture for `frame` (only the first kMaxInputPoints are read),
    // valid until the next Build. Never empty: a frame without points gives
    // IdlePoints() dark points at the picture's centre.
    std::span<const DacPoint> Build(std::span<const LaserPoint> frame);
    std::span<const DacPoint> Picture() const { return {out.get(), static_cast<size_t>(count)}; }

    // What the last Build did.
    struct BuildInfo
    {
        int points = 0;         // in the picture
        int beforeThinning = 0; // before straight runs were thinned
        bool truncated = false; // over capacity, cut short
        bool staticBlanked = false;
    };
    const BuildInfo& LastBuild() const { return info; }

    // Length of the dark picture shown for an empty frame: 4 ms.
    int IdlePoints() const;

    // The court point (x, y) where the geometry puts it.
    DacPoint Transform(int32_t x, int32_t y) const;

    // The dark points strictly between `from` and `to`, no step longer than
    // the dark bound, written into `into`; returns how many (none when `to`
    // is one step away or less; never more than into.size()).
    int DarkSteps(DacPoint from, DacPoint to, std::span<DacPoint> into) const;

private:
    struct Point
    {
        int32_t x, y;
    };

    void Put(const DacPoint& p, bool thinnable);
    void Hold(int points);
    void PutDark(Point at);
    void MoveDark(Point to);
    void SubdivideLit(Point from, Point to, const DacPoint& colour);
    int CornerDwell(float cosTurn) const;
    void Thin();
    void EndDark();
    void ShiftColours();
    void BlankIfStatic();

    ProjectorSettings settings;
    PathParameters params;
    // Steps are planned a little short of their bound so that rounding to
    // whole units never makes one longer.
    float litPlanStep = 1.0f;
    float darkPlanStep = 1.0f;

    std::unique_ptr<DacPoint[]> out;
    std::unique_ptr<uint8_t[]> thinnable; // 1 where a point lies inside a straight run
    int count = 0;
    int limit = 0; // where the frame's own points stop; the rest is kept for the way home
    int run = 0;   // points at the last point's place and lit-ness, the last one included
    BuildInfo info;
};
