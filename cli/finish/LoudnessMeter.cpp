/*
 * Interleaves planar blocks into a scratch buffer for libebur128, which gathers loudness, range
 * and sample peak, and passes the same blocks to a separate true-peak detector when that was
 * requested. The measures chosen at construction decide what gets gathered. Figures can be read
 * after any add and cover everything added so far. If libebur128 fails to initialise, add does
 * nothing and the getters return their silent defaults.
 */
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
    // The meter's channel count sets the layout, not the caller's: missing channels repeat the
    // last one given, so mono into a two-channel meter fills both sides, and surplus channels are
    // ignored.
    interleaved.resize ((size_t) numSamples * (size_t) channelCount);
    for (int i = 0; i < numSamples; ++i)
        for (int c = 0; c < channelCount; ++c)
            interleaved[(size_t) (i * channelCount + c)] = channels[std::min (c, numChannels - 1)][i];
    ebur128_add_frames_float (state, interleaved.data(), (size_t) numSamples);

    if (truePeaks)
    {
        // The detector gets two channels at most, so any beyond the second count for loudness but
        // not for true peak.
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
    // Starting at zero makes silence, an unrequested measure and a failed state all end as -inf; a
    // linear peak of 0.5 gives about -6.02.
    double peak = 0.0;
    for (int c = 0; samplePeaks && state != nullptr && c < channelCount; ++c)
    {
        double value = 0.0;
        if (ebur128_sample_peak (state, (unsigned) c, &value) == EBUR128_SUCCESS)
            peak = std::max (peak, value);
    }
    return peak > 0.0 ? 20.0 * std::log10 (peak) : -std::numeric_limits<double>::infinity();
}

} // namespace cli
