#include "finish/LoudnessMeter.h"

#include <ebur128.h>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>

namespace cli
{

// libebur128's sample peak costs more than its loudness: asked for only where needed.
LoudnessMeter::LoudnessMeter (int channels, double sampleRate, int measures)
    : channelCount (channels), truePeaks ((measures & truePeakToo) != 0), samplePeaks ((measures & samplePeak) != 0)
{
    assert (channels >= 1 && std::isfinite (sampleRate) && sampleRate > 0.0);
    const int mode = EBUR128_MODE_I | ((measures & range) != 0 ? EBUR128_MODE_LRA : 0) | (samplePeaks ? EBUR128_MODE_SAMPLE_PEAK : 0);
    state = ebur128_init ((unsigned) channels, (unsigned long) std::lround (sampleRate), mode);
    if (truePeaks)
        truePeak.prepare (channels);
}

LoudnessMeter::~LoudnessMeter()
{
    if (state != nullptr)
        ebur128_destroy (&state);
}

void LoudnessMeter::add (const float* const* channels, int numChannels, int numSamples, float* framePeaks)
{
    assert (numChannels >= 1 && numSamples >= 0);
    if (state == nullptr || numSamples <= 0)
        return;
    interleaved.resize ((size_t) numSamples * (size_t) channelCount);
    for (int i = 0; i < numSamples; ++i)
        for (int c = 0; c < channelCount; ++c)
            interleaved[(size_t) (i * channelCount + c)] = channels[std::min (c, numChannels - 1)][i];
    ebur128_add_frames_float (state, interleaved.data(), (size_t) numSamples);

    if (truePeaks)
    {
        const float* pointers[2] = { channels[0], channels[std::min (1, numChannels - 1)] };
        truePeak.add (pointers, std::min (channelCount, 2), numSamples, framePeaks);
    }
}

void LoudnessMeter::truePeakTail (int numSamples, float* framePeaks) const { truePeak.tail (numSamples, framePeaks); }

double LoudnessMeter::integratedLufs() const
{
    double value = -std::numeric_limits<double>::infinity();
    if (state != nullptr)
        ebur128_loudness_global (state, &value);
    return value;
}

double LoudnessMeter::rangeLu() const
{
    double value = 0.0;
    if (state != nullptr)
        ebur128_loudness_range (state, &value);
    return value;
}

double LoudnessMeter::truePeakDb() const
{
    return truePeaks && state != nullptr ? truePeak.peakDb() : -std::numeric_limits<double>::infinity();
}

double LoudnessMeter::samplePeakDb() const
{
    double peak = 0.0;
    for (int c = 0; samplePeaks && state != nullptr && c < channelCount; ++c)
    {
        double value = 0.0;
        if (ebur128_sample_peak (state, (unsigned) c, &value) == EBUR128_SUCCESS)
            peak = std::max (peak, value);
    }
    return peak > 0.0 ? 20.0 * std::log10 (peak) : -std::numeric_limits<double>::infinity();
}

void DcRemover::prepare (int numChannels, double sampleRate)
{
    assert (numChannels >= 1 && std::isfinite (sampleRate) && sampleRate > 0.0);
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
