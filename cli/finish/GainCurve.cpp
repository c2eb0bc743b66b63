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
            // Four frames a step, each its own chain of multiplies by ratio^4: one chain would
            // wait a multiply's latency per frame, and the sloped runs of a leveler's curve
            // are long.
            const double ratio4 = ratio * ratio * ratio * ratio;
            double g1 = g * ratio, g2 = g1 * ratio, g3 = g2 * ratio;
            int k = 0;
            for (; k + 4 <= n; k += 4, g *= ratio4, g1 *= ratio4, g2 *= ratio4, g3 *= ratio4)
            {
                gains[i + k] = (float) g;
                gains[i + k + 1] = (float) g1;
                gains[i + k + 2] = (float) g2;
                gains[i + k + 3] = (float) g3;
            }
            for (; k < n; ++k, g *= ratio)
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
