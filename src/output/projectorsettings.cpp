/*
 * Ties each stored projector setting to a struct field through one table, and turns settings into
 * the point counts and step bounds for a given point rate. Each row carries a getter and a
 * limiting setter, so clamping a whole struct is a pass over the table and finding a setting is a
 * scan of its names. The derivation limits settings and rate first, then scales steps inversely
 * with the rate and dwells in proportion to it.
 */
#include "projectorsettings.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace {

using S = ProjectorSettings;

// Field and bounds are template arguments, so the lambdas capture nothing and convert to the plain
// function pointers a row holds. The default is read from S{}, so it follows the header's
// initialisers.
template <int S::*Field, int Lo, int Hi> constexpr ProjectorSettingKey IntKey(const char* name)
{
    return {name,
            S{}.*Field,
            Lo,
            Hi,
            [](const S& s) { return s.*Field; },
            [](S& s, int v) { s.*Field = std::clamp(v, Lo, Hi); }};
}

template <bool S::*Field> constexpr ProjectorSettingKey BoolKey(const char* name)
{
    return {name,
            S{}.*Field ? 1 : 0,
            0,
            1,
            [](const S& s) { return s.*Field ? 1 : 0; },
            [](S& s, int v) { s.*Field = v != 0; }};
}

} // namespace

// The number of rows must match kProjectorSettingCount: with fewer, the rest would be zeroed and
// the loops below would meet null names and null function pointers.
const std::array<ProjectorSettingKey, kProjectorSettingCount> kProjectorSettingKeys = {{
    IntKey<&S::sizeX, 10, 100>("ProjectorSizeX"),
    IntKey<&S::sizeY, 10, 100>("ProjectorSizeY"),
    IntKey<&S::offsetX, -32768, 32767>("ProjectorOffsetX"),
    IntKey<&S::offsetY, -32768, 32767>("ProjectorOffsetY"),
    BoolKey<&S::invertX>("ProjectorInvertX"),
    BoolKey<&S::invertY>("ProjectorInvertY"),
    BoolKey<&S::swapXY>("ProjectorSwapXY"),
    IntKey<&S::maxLitStep, 100, 16384>("ProjectorMaxLitStep"),
    IntKey<&S::maxDarkStep, 100, 32768>("ProjectorMaxDarkStep"),
    IntKey<&S::darkDwellBefore, 0, 100>("ProjectorDarkDwellBefore"),
    IntKey<&S::darkDwellAfter, 0, 100>("ProjectorDarkDwellAfter"),
    IntKey<&S::lineEndDwell, 0, 100>("ProjectorLineEndDwell"),
    IntKey<&S::cornerAngle, 5, 180>("ProjectorCornerAngle"),
    IntKey<&S::cornerDwell, 0, 100>("ProjectorCornerDwell"),
    IntKey<&S::colourShiftUs, 0, 1000>("ColourShiftUs"),
    {"ProjectorScanMode", static_cast<int>(S{}.scanMode), 0, 1,
     [](const S& s) { return static_cast<int>(s.scanMode); },
     [](S& s, int v) { s.scanMode = v == 1 ? S::ScanMode::Discrete : S::ScanMode::Continuous; }},
}};

int ClampPointRate(int pointRate)
{
    return std::clamp(pointRate, kMinPointRate, kMaxPointRate);
}

ProjectorSettings Clamped(const ProjectorSettings& settings)
{
    ProjectorSettings out = settings;
    for (const ProjectorSettingKey& key : kProjectorSettingKeys)
        key.set(out, key.get(settings));
    return out;
}

const ProjectorSettingKey* FindProjectorSettingKey(const char* name)
{
    if (!name)
        return nullptr;
    for (const ProjectorSettingKey& key : kProjectorSettingKeys)
        if (std::strcmp(key.name, name) == 0)
            return &key;
    return nullptr;
}

int PictureBudget(int pointRate)
{
    return ClampPointRate(pointRate) / kMinRefreshHz;
}

namespace {

// A distance per point at 30K as it is at `rate`: the scanner's speed stays.
int ScaleStep(int stepAt30k, int rate)
{
    // Half the divisor is added to round to nearest. A step of 1200 becomes 2400 at 15000; 32768
    // at 1000 would be 983040 and stops at 65535.
    const int64_t scaled = (int64_t{stepAt30k} * kReferenceRate + rate / 2) / rate;
    return static_cast<int>(std::clamp<int64_t>(scaled, 1, 65535));
}

// A number of points at 30K as it is at `rate`: the time stays.
int ScaleDwell(int pointsAt30k, int rate)
{
    if (pointsAt30k <= 0)
        return 0;
    // For example, 4 points at 12000 give 63000 / 30000 = 2, while 1 point at 1000 gives 0 and is
    // raised to 1.
    const int64_t scaled = (int64_t{pointsAt30k} * rate + kReferenceRate / 2) / kReferenceRate;
    return static_cast<int>(std::max<int64_t>(scaled, 1));
}

} // namespace

PathParameters DerivePathParameters(const ProjectorSettings& settings, int pointRate)
{
    const ProjectorSettings s = Clamped(settings);
    const int rate = ClampPointRate(pointRate);
    PathParameters p;
    p.pointRate = rate;
    p.litStep = ScaleStep(s.maxLitStep, rate);
    p.darkStep = ScaleStep(s.maxDarkStep, rate);
    p.darkDwellBefore = ScaleDwell(s.darkDwellBefore, rate);
    p.darkDwellAfter = ScaleDwell(s.darkDwellAfter, rate);
    p.lineEndDwell = ScaleDwell(s.lineEndDwell, rate);
    // The cosine falls as the angle grows from 0 to 180, so a sharper turn has a cosine below this
    // one.
    p.cornerCos = static_cast<float>(std::cos(s.cornerAngle * std::numbers::pi / 180.0));
    p.cornerDwellMax = ScaleDwell(s.cornerDwell, rate);
    // Microseconds to points: 100 at 30000 gives 3500000 / 1000000 = 3.
    p.colourShift = static_cast<int>((int64_t{s.colourShiftUs} * rate + 500000) / 1000000);
    // The colours of a lit path's last points arrive that much later: the
    // beam must still be waiting there when they do, never on its way.
    p.darkDwellBefore = std::max(p.darkDwellBefore, p.colourShift);
    p.pictureBudget = PictureBudget(rate);
    return p;
}
