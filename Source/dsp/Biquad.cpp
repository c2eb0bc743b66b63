/*
 * Turns a corner frequency into the coefficients that runBiquad needs, with the division by a0
 * done here once instead of at every sample.
 */
#include "dsp/Biquad.h"

#include <algorithm>
#include <cmath>

namespace elo
{

namespace
{
    constexpr double twoPi = 6.283185307179586;
} // namespace

Biquad designBiquad (FilterType type, double cornerHz, double divisor, double sampleRate) noexcept
{
    // At 8000 Hz a 6000 Hz corner becomes 3600 Hz, which keeps w0 below pi and alpha positive.
    const double f0 = std::min (0.45 * sampleRate, cornerHz);
    const double w0 = f0 * twoPi / sampleRate;
    const double sinW = std::sin (w0), cosW = std::cos (w0);
    const double alpha = sinW / divisor;
    const double a0 = 1.0 + alpha;

    Biquad c;

    if (type == FilterType::lowPass)
    {
        c.b0 = c.b2 = (1.0 - cosW) * 0.5 / a0;
        c.b1 = (1.0 - cosW) / a0;
    }
    else
    {
        c.b0 = c.b2 = (1.0 + cosW) * 0.5 / a0;
        c.b1 = -(1.0 + cosW) / a0;
    }

    c.a1 = -2.0 * cosW / a0;
    c.a2 = (1.0 - alpha) / a0;
    return c;
}

} // namespace elo
