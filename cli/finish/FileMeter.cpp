#include "finish/FileMeter.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>

// The points in the widest vectors the machine has, the same sums in the same order in each
// clone (as TruePeakLimiter.cpp's detector, and under the same conditions).
#if defined(__x86_64__) && defined(__linux__) && defined(__GNUC__) && ! defined(__clang__) && ! defined(__SANITIZE_ADDRESS__) \
    && ! defined(__SANITIZE_THREAD__)
#define ELOCITA_METER_CLONES __attribute__ ((target_clones ("avx2", "default"), optimize ("fp-contract=off")))
#else
#define ELOCITA_METER_CLONES
#endif

namespace cli
{

void StandardPeakMeter::prepare (int numChannels, double sampleRate)
{
    assert (numChannels >= 1 && sampleRate > 0.0);
    // libebur128's interp_create (49, factor): the sinc's zero crossings fall on the samples, so
    // the first subfilter is the sample itself; each other one has 12 taps at 4x, 24 at 2x.
    constexpr int length = 49;
    const int factor = sampleRate < 96000.0 ? 4 : sampleRate < 192000.0 ? 2 : 1;
    phases = factor - 1;
    taps = factor > 1 ? (length - 1) / factor : 0;
    std::fill (&coefficients[0][0], &coefficients[0][0] + maxPhases * maxTaps, 0.0f);
    for (int j = 0; j < length && factor > 1; ++j)
    {
        const int f = j % factor;
        if (f == 0)
            continue;
        const double m = (double) j - (length - 1) / 2.0, x = m * M_PI / factor;
        const double c = (std::abs (m) > 1e-6 ? std::sin (x) / x : 1.0) * 0.5 * (1.0 - std::cos (2.0 * M_PI * j / (length - 1)));
        // Tap j of subfilter f applies to the sample j / factor back from the newest.
        coefficients[f - 1][j / factor] = (float) c;
    }
    // No point can pass the samples it is made of by more than its phase's absolute sum.
    reach = 1.0f;
    for (int f = 0; f < phases; ++f)
    {
        float sum = 0.0f;
        for (int t = 0; t < taps; ++t)
            sum += std::fabs (coefficients[f][t]);
        reach = std::max (reach, sum * 1.0001f);
    }
    history.assign ((size_t) numChannels, std::vector<float> ((size_t) (maxTaps - 1 + chunk), 0.0f));
    largest = loudestSample = 0.0f;
}

ELOCITA_METER_CLONES void StandardPeakMeter::add (const float* const* channels, int numChannels, int numSamples)
{
    const int count = std::min (numChannels, (int) history.size());
    constexpr int h = maxTaps - 1, group = 8;
    static_assert (chunk % group == 0, "the last group reads inside the history");
    for (int c = 0; c < count; ++c)
    {
        auto& buffer = history[(size_t) c];
        for (int start = 0; start < numSamples; start += chunk)
        {
            const int n = std::min (chunk, numSamples - start);
            const float* x = channels[c] + start;
            float near = 0.0f, loudest = 0.0f;
            float* into = buffer.data() + h;
            for (int i = h - (taps - 1); i < h; ++i)
                near = std::max (near, std::fabs (buffer[(size_t) i]));
            bool finite = true;
            if (n == chunk)
            {
                // In lanes that do not depend on one another, which vectorise.
                float top[group] = {}, check[group] = {};
                for (int i = 0; i < chunk; i += group)
                    for (int k = 0; k < group; ++k)
                    {
                        into[i + k] = x[i + k];
                        top[k] = std::max (top[k], std::fabs (x[i + k]));
                        check[k] += x[i + k] * 0.0f; // NaN once a sample is NaN or infinite
                    }
                for (int k = 0; k < group; ++k)
                {
                    loudest = std::max (loudest, top[k]);
                    finite = finite && check[k] == 0.0f;
                }
            }
            else
                for (int i = 0; i < n; ++i)
                {
                    into[i] = x[i];
                    loudest = std::max (loudest, std::fabs (x[i]));
                    finite = finite && std::isfinite (x[i]);
                }
            if (! finite) // count them as silence
            {
                loudest = 0.0f;
                for (int i = 0; i < n; ++i)
                {
                    into[i] = std::isfinite (x[i]) ? x[i] : 0.0f;
                    loudest = std::max (loudest, std::fabs (into[i]));
                }
            }
            loudestSample = std::max (loudestSample, loudest);
            largest = std::max (largest, loudest);
            // Points only where they could pass the largest found so far.
            if (std::max (near, loudest) * reach > largest)
                for (int g = 0; g < n; g += group)
                {
                    // The same test for each group of frames, on the samples its points are made of.
                    float around = 0.0f;
                    for (int i = h + g - (taps - 1); i < h + g + group; ++i)
                        around = std::max (around, std::fabs (buffer[(size_t) i]));
                    if (around * reach <= largest)
                        continue;
                    float best[group] = {};
                    for (int f = 0; f < phases; ++f)
                    {
                        float sum[group] = {};
                        for (int t = 0; t < taps; ++t)
                            for (int k = 0; k < group; ++k)
                                sum[k] += coefficients[f][t] * buffer[(size_t) (h + g + k - t)];
                        for (int k = 0; k < group; ++k)
                            best[k] = std::max (best[k], std::fabs (sum[k]));
                    }
                    for (int k = 0; k < group && g + k < n; ++k)
                        largest = std::max (largest, best[k]);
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
}

void FileMeter::add (const float* const* channels, int numChannels, int numSamples)
{
    recorder.add (channels, numSamples);
    peak.add (channels, numChannels, numSamples);
}

Loudness FileMeter::figures() const
{
    const auto& map = recorder.map();
    const auto db = [] (float v) { return v > 0.0f ? 20.0 * std::log10 ((double) v) : -std::numeric_limits<double>::infinity(); };
    return { gatedLoudness (map),    loudnessRange (map),        db (peak.peak()),
             db (peak.samplePeak()), maxWindowLoudness (map, 4), maxWindowLoudness (map, 30) };
}

} // namespace cli
