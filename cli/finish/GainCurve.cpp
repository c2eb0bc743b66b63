#include "finish/GainCurve.h"

#include <algorithm>
#include <cmath>

namespace cli
{

namespace
{
    double linearOf (double db) noexcept { return std::pow (10.0, db / 20.0); }
} // namespace

double GainCurve::gainDbAt (std::int64_t frame) const noexcept
{
    if (points.empty())
        return 0.0;
    const auto after = std::upper_bound (points.begin(), points.end(), frame, [] (std::int64_t f, const Point& p) { return f < p.frame; });
    if (after == points.begin())
        return points.front().gainDb;
    if (after == points.end())
        return points.back().gainDb;
    const auto& a = *(after - 1);
    const auto& b = *after;
    const double t = (double) (frame - a.frame) / (double) (b.frame - a.frame);
    return a.gainDb + (b.gainDb - a.gainDb) * t;
}

void GainCurve::fill (std::int64_t start, int numFrames, float* gains) const noexcept
{
    if (points.empty())
    {
        std::fill (gains, gains + std::max (numFrames, 0), 1.0f);
        return;
    }
    // One segment at a time: its gain moves by a constant ratio per frame, so a multiply per
    // frame follows the straight line in dB; each segment restarts from an exact value.
    auto after = std::upper_bound (points.begin(), points.end(), start, [] (std::int64_t f, const Point& p) { return f < p.frame; });
    for (int i = 0; i < numFrames;)
    {
        const auto frame = start + i;
        while (after != points.end() && after->frame <= frame)
            ++after;
        const bool flat = after == points.begin() || after == points.end();
        const auto segmentEnd = after == points.end() ? start + numFrames : std::min<std::int64_t> (after->frame, start + numFrames);
        const int n = (int) (segmentEnd - frame);
        if (flat)
        {
            std::fill (gains + i, gains + i + n, (float) linearOf (after == points.begin() ? points.front().gainDb : points.back().gainDb));
        }
        else
        {
            const auto& a = *(after - 1);
            const double stepDb = (after->gainDb - a.gainDb) / (double) (after->frame - a.frame);
            double g = linearOf (a.gainDb + stepDb * (double) (frame - a.frame));
            const double ratio = linearOf (stepDb);
            for (int k = 0; k < n; ++k, g *= ratio)
                gains[i + k] = (float) g;
        }
        i += n;
    }
}

std::pair<double, double> GainCurve::rangeDb() const noexcept
{
    if (points.empty())
        return { 0.0, 0.0 };
    const auto [lo, hi] =
        std::minmax_element (points.begin(), points.end(), [] (const Point& a, const Point& b) { return a.gainDb < b.gainDb; });
    return { lo->gainDb, hi->gainDb };
}

} // namespace cli
