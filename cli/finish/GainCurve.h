#pragma once

#include <cstdint>
#include <utility>
#include <vector>

// A slowly moving gain over a whole file, as the leveler decides it: breakpoints in sample
// frames, straight lines in dB between them, flat before the first and after the last. An empty
// curve is a gain of exactly 1 everywhere.
namespace cli
{

struct GainCurve
{
    struct Point
    {
        std::int64_t frame = 0;
        double gainDb = 0.0;
    };
    std::vector<Point> points; // frames strictly increasing

    bool empty() const noexcept { return points.empty(); }

    // The gain in dB at one frame.
    double gainDbAt (std::int64_t frame) const noexcept;

    // Linear gains for frames [start, start + numFrames), in order; cheap enough per sample.
    void fill (std::int64_t start, int numFrames, float* gains) const noexcept;

    // The smallest and largest gain applied, dB; {0, 0} when empty.
    std::pair<double, double> rangeDb() const noexcept;
};

} // namespace cli
