#include "finish/FileMeter.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>

namespace cli
{

void StandardPeakMeter::prepare (int numChannels, double sampleRate)
{
    assert (numChannels >= 1 && sampleRate > 0.0);
    // libebur128's interp_create (49, factor): the sinc's zero crossings fall on the samples,
    // so the first phase is the sample itself.
    constexpr int taps = 49;
    factor = sampleRate < 96000.0 ? 4 : sampleRate < 192000.0 ? 2 : 1;
    delay = (taps + factor - 1) / factor;
    coefficients.assign ((size_t) factor - 1, {});
    indices.assign ((size_t) factor - 1, {});
    for (int j = 0; j < taps && factor > 1; ++j)
    {
        const int f = j % factor;
        if (f == 0)
            continue;
        const double m = (double) j - (taps - 1) / 2.0, x = m * M_PI / factor;
        const double c = (std::abs (m) > 1e-6 ? std::sin (x) / x : 1.0) * 0.5 * (1.0 - std::cos (2.0 * M_PI * j / (taps - 1)));
        if (std::abs (c) > 1e-6)
        {
            coefficients[(size_t) f - 1].push_back ((float) c);
            indices[(size_t) f - 1].push_back (j / factor);
        }
    }
    history.assign ((size_t) numChannels, std::vector<float> ((size_t) (delay - 1 + chunk), 0.0f));
    largest = 0.0f;
}

void StandardPeakMeter::add (const float* const* channels, int numChannels, int numSamples, float screen)
{
    const int count = std::min (numChannels, (int) history.size());
    const int h = delay - 1;
    for (int c = 0; c < count; ++c)
    {
        auto& buffer = history[(size_t) c];
        for (int start = 0; start < numSamples; start += chunk)
        {
            const int n = std::min (chunk, numSamples - start);
            float near = 0.0f;
            for (int i = 0; i < h; ++i)
                near = std::max (near, std::fabs (buffer[(size_t) i]));
            for (int i = 0; i < n; ++i)
            {
                const float x = channels[c][start + i];
                buffer[(size_t) (h + i)] = std::isfinite (x) ? x : 0.0f;
                near = std::max (near, std::fabs (buffer[(size_t) (h + i)]));
            }
            largest = std::max (largest, near);
            if (near >= screen && factor > 1)
                for (int i = 0; i < n; ++i)
                {
                    const float* newest = buffer.data() + h + i;
                    for (size_t f = 0; f < coefficients.size(); ++f)
                    {
                        double sum = 0.0;
                        for (size_t t = 0; t < coefficients[f].size(); ++t)
                            sum += (double) newest[-indices[f][t]] * coefficients[f][t];
                        largest = std::max (largest, (float) std::fabs (sum));
                    }
                }
            std::copy (buffer.begin() + n, buffer.begin() + n + h, buffer.begin());
        }
    }
}

//==============================================================================
void FileMeter::prepare (int numChannels, double sampleRate)
{
    recorder.prepare (numChannels, sampleRate);
    peak.prepare (numChannels, sampleRate);
    samplePeak = 0.0f;
}

void FileMeter::add (const float* const* channels, int numChannels, int numSamples)
{
    float loudest = 0.0f;
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numSamples; ++i)
            if (const auto a = std::fabs (channels[c][i]); std::isfinite (a))
                loudest = std::max (loudest, a);
    samplePeak = std::max (samplePeak, loudest);
    recorder.add (channels, numSamples);
    // The points near the samples within 12 dB of the loudest so far: the loudest point lies there.
    peak.add (channels, numChannels, numSamples, samplePeak * 0.25118864f);
}

Loudness FileMeter::figures() const
{
    const auto& map = recorder.map();
    const auto db = [] (float v) { return v > 0.0f ? 20.0 * std::log10 ((double) v) : -std::numeric_limits<double>::infinity(); };
    return { gatedLoudness (map), loudnessRange (map),        db (peak.peak()),
             db (samplePeak),     maxWindowLoudness (map, 4), maxWindowLoudness (map, 30) };
}

} // namespace cli
