#include "projectorpath.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace {

constexpr int32_t kFullScaleMin = -32768;
constexpr int32_t kFullScaleMax = 32767;
// The longest move there is: corner to corner of the field.
constexpr float kFieldDiagonal = 92682.0f;
// Turns below this (about 2 degrees, cos 0.9994) count as straight: the
// game's own lines carry a unit of rounding at each point.
constexpr float kStraightCos = 0.9994f;
// The colour shift kept in a ring while the colours move along; the longest
// shift the settings allow is 1000 us at 100000 points per second.
constexpr int kMaxColourShift = 128;

int32_t ClampFull(int64_t v)
{
    return static_cast<int32_t>(std::clamp<int64_t>(v, kFullScaleMin, kFullScaleMax));
}

bool SamePlace(const DacPoint& a, const DacPoint& b)
{
    return a.x == b.x && a.y == b.y && a.Lit() == b.Lit();
}

DacPoint Colour(uint32_t rgb)
{
    DacPoint p;
    p.r = static_cast<uint16_t>(((rgb >> 16) & 0xFFu) * 257u);
    p.g = static_cast<uint16_t>(((rgb >> 8) & 0xFFu) * 257u);
    p.b = static_cast<uint16_t>((rgb & 0xFFu) * 257u);
    return p;
}

DacPoint At(int32_t x, int32_t y, const DacPoint& colour)
{
    DacPoint p = colour;
    p.x = static_cast<int16_t>(x);
    p.y = static_cast<int16_t>(y);
    return p;
}

// Round to nearest, inline (lround is a library call).
int32_t RoundToInt(float v)
{
    return static_cast<int32_t>(v >= 0.0f ? v + 0.5f : v - 0.5f);
}

// How many steps of at most `planStep` cover `length`.
int StepsFor(float length, float planStep)
{
    const float q = length / planStep;
    auto steps = static_cast<int>(q);
    if (static_cast<float>(steps) < q)
        ++steps;
    return std::max(steps, 1);
}

// Calls put(x, y) for the points strictly between (fromX, fromY) and (toX,
// toY), evenly spaced, no step longer than `planStep`; stops early when put
// returns false.
template <typename PutXY>
void Between(int32_t fromX, int32_t fromY, int32_t toX, int32_t toY, float planStep, PutXY put)
{
    const auto dx = static_cast<float>(toX - fromX);
    const auto dy = static_cast<float>(toY - fromY);
    const int steps = StepsFor(std::sqrt(dx * dx + dy * dy), planStep);
    const float sx = dx / static_cast<float>(steps);
    const float sy = dy / static_cast<float>(steps);
    for (int k = 1; k < steps; ++k) {
        const auto fk = static_cast<float>(k);
        if (!put(fromX + RoundToInt(sx * fk), fromY + RoundToInt(sy * fk)))
            return;
    }
}

} // namespace

ProjectorPath::ProjectorPath(const ProjectorSettings& settings, int pointRate)
    : out(std::make_unique<DacPoint[]>(kCapacity)), thinnable(std::make_unique<uint8_t[]>(kCapacity))
{
    SetSettings(settings, pointRate);
    Build({});
}

void ProjectorPath::SetSettings(const ProjectorSettings& newSettings, int pointRate)
{
    settings = Clamped(newSettings);
    params = DerivePathParameters(settings, pointRate);
    // Rounding each coordinate of a planned point moves a step by less than
    // sqrt(2) units.
    litPlanStep = static_cast<float>(std::max(params.litStep - 2, 1));
    darkPlanStep = static_cast<float>(std::max(params.darkStep - 2, 1));
}

int ProjectorPath::IdlePoints() const
{
    return std::max(params.pointRate / 250, 1);
}

DacPoint ProjectorPath::Transform(int32_t x, int32_t y) const
{
    int32_t tx = ClampFull(int64_t{x} * settings.sizeX / 100 + settings.offsetX);
    int32_t ty = ClampFull(int64_t{y} * settings.sizeY / 100 + settings.offsetY);
    if (settings.invertX)
        tx = ClampFull(-int64_t{tx});
    if (settings.invertY)
        ty = ClampFull(-int64_t{ty});
    if (settings.swapXY)
        std::swap(tx, ty);
    return At(tx, ty, DacPoint{});
}

int ProjectorPath::DarkSteps(DacPoint from, DacPoint to, std::span<DacPoint> into) const
{
    const auto dx = static_cast<float>(to.x - from.x);
    const auto dy = static_cast<float>(to.y - from.y);
    if (dx * dx + dy * dy <= static_cast<float>(params.darkStep) * static_cast<float>(params.darkStep))
        return 0;
    size_t n = 0;
    Between(from.x, from.y, to.x, to.y, darkPlanStep, [&](int32_t x, int32_t y) {
        if (n >= into.size())
            return false;
        into[n++] = At(x, y, DacPoint{});
        return true;
    });
    return static_cast<int>(n);
}

void ProjectorPath::Put(const DacPoint& p, bool straight)
{
    if (count >= limit)
        return;
    run = count > 0 && SamePlace(out[count - 1], p) ? run + 1 : 1;
    out[count] = p;
    thinnable[count] = straight ? 1 : 0;
    ++count;
}

void ProjectorPath::Hold(int points)
{
    if (count == 0)
        return;
    const DacPoint last = out[count - 1];
    while (run < points && count < limit)
        Put(last, false);
}

void ProjectorPath::PutDark(Point at)
{
    const DacPoint dark = At(at.x, at.y, DacPoint{});
    if (count == 0 || !SamePlace(out[count - 1], dark))
        Put(dark, false);
}

void ProjectorPath::MoveDark(Point to)
{
    if (count == 0)
        return;
    Between(out[count - 1].x, out[count - 1].y, to.x, to.y, darkPlanStep, [&](int32_t x, int32_t y) {
        Put(At(x, y, DacPoint{}), true);
        return count < limit;
    });
}

void ProjectorPath::SubdivideLit(Point from, Point to, const DacPoint& colour)
{
    Between(from.x, from.y, to.x, to.y, litPlanStep, [&](int32_t x, int32_t y) {
        Put(At(x, y, colour), true);
        return count < limit;
    });
}

int ProjectorPath::CornerDwell(float cosTurn) const
{
    const double degrees =
        std::acos(std::clamp(static_cast<double>(cosTurn), -1.0, 1.0)) * 180.0 / std::numbers::pi;
    const auto extra = static_cast<int>(std::lround(params.cornerDwellMax * degrees / 180.0));
    return std::max(extra, 1);
}

std::span<const DacPoint> ProjectorPath::Build(std::span<const LaserPoint> frame)
{
    info = {};
    count = 0;
    run = 0;
    // Enough room stays for the end of a lit path and the way home from anywhere.
    const int home = 2 * 2 + params.lineEndDwell + params.darkDwellBefore + kMaxColourShift + 1 +
                     static_cast<int>(kFieldDiagonal / darkPlanStep) + 2;
    limit = kCapacity - std::min(home, kCapacity / 2);

    if (frame.size() > size_t{kMaxInputPoints})
        frame = frame.first(kMaxInputPoints);

    bool inLit = false;  // the last point was lit, so the beam is drawing
    bool hasDir = false; // the lit path so far has a direction to turn from
    float dirX = 0.0f, dirY = 0.0f, dirLen = 0.0f;
    Point beam{0, 0};

    for (const LaserPoint& lp : frame) {
        if (count >= limit)
            break;
        const DacPoint placed = Transform(lp.x, lp.y);
        const Point q{placed.x, placed.y};
        const int repeat = std::clamp(lp.repeat, 0, kCapacity);
        if (lp.color & 0xFFFFFFu) {
            const DacPoint lit = At(q.x, q.y, Colour(lp.color));
            if (inLit) {
                const auto dx = static_cast<float>(q.x - beam.x);
                const auto dy = static_cast<float>(q.y - beam.y);
                if (dx != 0.0f || dy != 0.0f) {
                    const float len = std::sqrt(dx * dx + dy * dy);
                    if (hasDir) {
                        const float dot = dirX * dx + dirY * dy;
                        const float lengths = dirLen * len;
                        if (dot < params.cornerCos * lengths)
                            Hold(1 + CornerDwell(dot / lengths));
                        else if (dot > kStraightCos * lengths && run == 1)
                            thinnable[count - 1] = 1;
                    }
                    if (len > litPlanStep)
                        SubdivideLit(beam, q, lit);
                    dirX = dx;
                    dirY = dy;
                    dirLen = len;
                    hasDir = true;
                }
                Put(lit, false);
            } else {
                MoveDark(q);
                PutDark(q);
                Hold(params.darkDwellAfter);
                Put(lit, false);
                inLit = true;
                hasDir = false;
            }
            for (int i = 0; i < repeat && count < limit; ++i)
                Put(lit, false);
            if (!hasDir)
                Hold(1 + params.lineEndDwell);
        } else {
            const DacPoint dark = At(q.x, q.y, DacPoint{});
            const bool endsLitPath = inLit;
            const bool moves = q.x != beam.x || q.y != beam.y;
            if (inLit) {
                Hold(1 + params.lineEndDwell);
                if (moves) {
                    PutDark(beam);
                    Hold(params.darkDwellBefore);
                }
                inLit = false;
            }
            MoveDark(q);
            Put(dark, false);
            for (int i = 0; i < repeat && count < limit; ++i)
                Put(dark, false);
            if (endsLitPath && !moves)
                Hold(params.darkDwellBefore);
        }
        beam = q;
    }

    info.truncated = count >= limit;
    if (count == 0) {
        const DacPoint centre = Transform(0, 0);
        limit = kCapacity;
        for (int i = 0; i < IdlePoints(); ++i)
            Put(centre, false);
    } else {
        limit = kCapacity;
        if (out[count - 1].Lit()) {
            Hold(1 + params.lineEndDwell);
            PutDark({out[count - 1].x, out[count - 1].y});
            Hold(params.darkDwellBefore);
        }
        MoveDark({out[0].x, out[0].y});
    }

    EndDark();
    info.beforeThinning = count;
    if (count > params.pictureBudget)
        Thin();
    BlankIfStatic();
    ShiftColours();
    info.points = count;
    return Picture();
}

void ProjectorPath::Thin()
{
    int litCandidates = 0;
    int darkCandidates = 0;
    for (int i = 0; i < count; ++i)
        if (thinnable[i])
            ++(out[i].Lit() ? litCandidates : darkCandidates);
    // Straight lit runs give first: the game draws its lines finer than a
    // scanner needs. Dark moves give only what is still missing, as a longer
    // dark step shakes the mirrors before the next line.
    const int excess = count - params.pictureBudget;
    const int fromLit = std::min(excess, litCandidates);
    const int fromDark = std::min(excess - fromLit, darkCandidates);
    if (fromLit + fromDark <= 0)
        return;
    // Each kind's share is taken evenly along the picture.
    int litAcc = 0;
    int darkAcc = 0;
    int kept = 0;
    for (int i = 0; i < count; ++i) {
        if (thinnable[i]) {
            const bool lit = out[i].Lit();
            int& acc = lit ? litAcc : darkAcc;
            const int of = lit ? litCandidates : darkCandidates;
            acc += lit ? fromLit : fromDark;
            if (acc >= of) {
                acc -= of;
                continue;
            }
        }
        out[kept++] = out[i];
    }
    count = kept;
}

void ProjectorPath::EndDark()
{
    // The shift hands each colour `shift` points on, round the end into the
    // start: with this many dark points last, kept from thinning, the picture
    // starts and ends dark.
    const int needed = std::min(params.colourShift, kMaxColourShift) + 1;
    int dark = 0;
    while (dark < needed && dark < count && !out[count - 1 - dark].Lit())
        thinnable[count - 1 - dark++] = 0;
    const DacPoint last = At(out[count - 1].x, out[count - 1].y, DacPoint{});
    for (; dark < needed && count < kCapacity; ++dark)
        Put(last, false);
}

void ProjectorPath::BlankIfStatic()
{
    int minX = kFullScaleMax, maxX = kFullScaleMin, minY = kFullScaleMax, maxY = kFullScaleMin;
    bool anyLit = false;
    for (int i = 0; i < count; ++i) {
        const DacPoint& p = out[i];
        if (!p.Lit())
            continue;
        anyLit = true;
        minX = std::min<int>(minX, p.x);
        maxX = std::max<int>(maxX, p.x);
        minY = std::min<int>(minY, p.y);
        maxY = std::max<int>(maxY, p.y);
    }
    if (!anyLit || maxX - minX > kStaticSpan || maxY - minY > kStaticSpan)
        return;
    info.staticBlanked = true;
    for (int i = 0; i < count; ++i)
        out[i].r = out[i].g = out[i].b = 0;
}

void ProjectorPath::ShiftColours()
{
    const int shift = std::min(params.colourShift, kMaxColourShift) % count;
    if (shift == 0)
        return;
    // Each point takes the colour of the point `shift` earlier; the picture
    // loops, so the first ones take theirs from its end.
    struct Rgb
    {
        uint16_t r, g, b;
    };
    std::array<Rgb, kMaxColourShift> ring;
    for (int k = 0; k < shift; ++k) {
        const DacPoint& p = out[count - shift + k];
        ring[k] = {p.r, p.g, p.b};
    }
    int slot = 0;
    for (int i = 0; i < count; ++i) {
        DacPoint& p = out[i];
        const Rgb own{p.r, p.g, p.b};
        p.r = ring[slot].r;
        p.g = ring[slot].g;
        p.b = ring[slot].b;
        ring[slot] = own;
        slot = slot + 1 == shift ? 0 : slot + 1;
    }
}
