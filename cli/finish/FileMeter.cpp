#include "finish/FileMeter.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace cli
{

void FileMeter::prepare (int numChannels, double sampleRate)
{
    recorder.prepare (numChannels, sampleRate);
    peak.prepare (numChannels, 0.0);
    samplePeak = screenLevel = 0.0f;
}

float FileMeter::add (const float* const* channels, int numChannels, int numSamples)
{
    // The fine points are worked out near the samples within 12 dB of the loudest so far: the
    // loudest point of the file lies there.
    float loudest = 0.0f;
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numSamples; ++i)
            if (const auto a = std::fabs (channels[c][i]); std::isfinite (a))
                loudest = std::max (loudest, a);
    samplePeak = std::max (samplePeak, loudest);
    if (samplePeak > screenLevel)
    {
        screenLevel = samplePeak;
        peak.setLevel (screenLevel);
    }
    recorder.add (channels, numSamples);
    return peak.add (channels, numChannels, numSamples);
}

Loudness FileMeter::figures() const
{
    const auto& map = recorder.map();
    const double samplePeakDb = samplePeak > 0.0f ? 20.0 * std::log10 ((double) samplePeak) : -std::numeric_limits<double>::infinity();
    return {
        gatedLoudness (map), loudnessRange (map), peak.peakDb(), samplePeakDb, maxWindowLoudness (map, 4), maxWindowLoudness (map, 30)
    };
}

} // namespace cli
