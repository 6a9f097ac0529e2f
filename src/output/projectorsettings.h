#pragma once

#include <array>
#include <cstdint>

// What the operator tunes for one projector: where the picture lands and how
// the beam is driven along it.
//
// Geometry is applied to court coordinates in this order: size (percent of
// full scale about the centre), offset (court units, so 32768 moves the
// picture by half the field; positive is right and up as the court is seen),
// then inversion and swap, which undo how the projector is mounted. The
// result is clamped to full scale.
//
// Steps and dwell counts are given as they suit a scanner at 30000 points per
// second (kReferenceRate) and scale with the point rate so that they stay the
// same in time and in scanner speed: a step bound is a distance per point, so
// at half the rate each step may be twice as long; a dwell is a time, so at
// half the rate it takes half as many points. DerivePathParameters does that.
struct ProjectorSettings
{
    enum class ScanMode : int {
        Continuous = 0, // the stream played end to end
        Discrete = 1,   // whole pictures, each scanned until the next arrives
    };

    int sizeX = 100; // percent, 10..100
    int sizeY = 100;
    int offsetX = 0; // court units, -32768..32767
    int offsetY = 0;
    bool invertX = false;
    bool invertY = false;
    bool swapXY = false;

    int maxLitStep = 1200;   // court units per point along a lit line, at 30K
    int maxDarkStep = 2400;  // court units per point of a dark move, at 30K
    int darkDwellBefore = 4; // dark points held where a lit path ends, before the move, at 30K
    int darkDwellAfter = 4;  // dark points held where the next lit path starts, at 30K
    int lineEndDwell = 3;    // extra lit points at each end of a lit path, at 30K
    int cornerAngle = 45;    // degrees of turn above which a point is a corner
    int cornerDwell = 8;     // extra lit points at a full reversal (180 degrees), at 30K
    int colourShiftUs = 100; // colours lag the positions by this long
    ScanMode scanMode = ScanMode::Continuous;

    friend bool operator==(const ProjectorSettings&, const ProjectorSettings&) = default;
};

// Points per second: the range the program accepts and the rate the step and
// dwell settings are given for.
inline constexpr int kMinPointRate = 1000;
inline constexpr int kMaxPointRate = 100000;
inline constexpr int kDefaultPointRate = 30000;
inline constexpr int kReferenceRate = 30000;

int ClampPointRate(int pointRate);

// Every field brought into its range; a scan mode that is neither is continuous.
ProjectorSettings Clamped(const ProjectorSettings& settings);

// One stored setting: its key in ".pong", default and range, and how it maps
// onto the struct (booleans and the scan mode are stored as 0 and 1).
struct ProjectorSettingKey
{
    const char* name;
    int defaultValue;
    int minimum;
    int maximum;
    int (*get)(const ProjectorSettings&);
    void (*set)(ProjectorSettings&, int); // clamps to minimum..maximum
};

inline constexpr int kProjectorSettingCount = 16;
extern const std::array<ProjectorSettingKey, kProjectorSettingCount> kProjectorSettingKeys;

// The entry for `name`, or null.
const ProjectorSettingKey* FindProjectorSettingKey(const char* name);

// What the path works with at one point rate, all in points and court units.
struct PathParameters
{
    int pointRate = kDefaultPointRate;
    int litStep = 1200;        // no lit step longer than this
    int darkStep = 2400;       // no dark step longer than this
    int darkDwellBefore = 4;   // dark points at the end of a lit path
    int darkDwellAfter = 4;    // dark points at the start of a lit path
    int lineEndDwell = 3;      // extra lit points at each end of a lit path
    float cornerCos = 0.7071f; // a turn whose cosine is below this is a corner
    int cornerDwellMax = 8;    // extra points at a 180-degree turn
    int colourShift = 3;       // points the colours lag behind
    int pictureBudget = 750;   // points a picture may take before it is thinned
};

// Points a picture may take so that it still refreshes 40 times a second:
// PointRate / 40 at every rate (750 at 30000, 300 at 12000).
inline constexpr int kMinRefreshHz = 40;
int PictureBudget(int pointRate);

// The settings (clamped first) turned into counts and bounds at `pointRate`
// (clamped too). A dwell set to anything above zero keeps at least one point
// however low the rate; the colour shift rounds to the nearest point, and the
// dark dwell before a move is never shorter than it.
PathParameters DerivePathParameters(const ProjectorSettings& settings, int pointRate);
