/*
 * A one-pole high-pass filter per channel: each output is the change in the input plus the last
 * output times the pole. The last input and output are kept between calls, so blocks of any size
 * join without a seam. prepare comes first and clears that state, startFrom may then set it, and
 * process works in place.
 */
#include "render/DcRemover.h"

#include <cassert>
#include <cmath>

namespace cli
{

void DcRemover::prepare (int numChannels, double sampleRate)
{
    assert (numChannels >= 1 && std::isfinite (sampleRate) && sampleRate > 0.0);
    // A corner of 5 Hz: at 48000 Hz the pole is about 0.99935.
    pole = std::exp (-2.0 * 3.14159265358979323846 * 5.0 / sampleRate);
    lastIn.assign ((size_t) std::max (numChannels, 1), 0.0);
    lastOut.assign (lastIn.size(), 0.0);
}

void DcRemover::startFrom (const float* const* channels, int numSamples)
{
    for (size_t c = 0; c < lastIn.size() && numSamples > 0; ++c)
    {
        double sum = 0.0;
        for (int i = 0; i < numSamples; ++i)
            sum += std::isfinite (channels[c][i]) ? channels[c][i] : 0.0f;
        // The mean stands in for the input before the first sample: a constant 0.1 then gives 0 at
        // once, not a jump to 0.1 that dies away slowly.
        lastIn[c] = sum / numSamples;
    }
}

void DcRemover::process (float* const* channels, int numSamples) noexcept
{
    assert (! lastIn.empty() && numSamples >= 0); // prepared
    if (lastIn.size() == 2)
    {
        // Both channels in one loop: two independent recursions run side by side.
        double xl = lastIn[0], yl = lastOut[0], xr = lastIn[1], yr = lastOut[1];
        float *left = channels[0], *right = channels[1];
        for (int i = 0; i < numSamples; ++i)
        {
            // A NaN or infinity would stay in the recursion for good, so the previous input takes
            // its place.
            const double l = std::isfinite (left[i]) ? (double) left[i] : xl, r = std::isfinite (right[i]) ? (double) right[i] : xr;
            yl = l - xl + pole * yl;
            yr = r - xr + pole * yr;
            xl = l;
            xr = r;
            left[i] = (float) yl;
            right[i] = (float) yr;
        }
        lastIn = { xl, xr };
        lastOut = { yl, yr };
        return;
    }
    for (size_t c = 0; c < lastIn.size(); ++c)
    {
        double x1 = lastIn[c], y1 = lastOut[c];
        float* io = channels[c];
        for (int i = 0; i < numSamples; ++i)
        {
            const double x = std::isfinite (io[i]) ? (double) io[i] : x1;
            y1 = x - x1 + pole * y1;
            x1 = x;
            io[i] = (float) y1;
        }
        lastIn[c] = x1;
        lastOut[c] = y1;
    }
}

} // namespace cli
