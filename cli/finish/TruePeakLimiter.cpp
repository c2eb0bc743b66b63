#include "finish/TruePeakLimiter.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <limits>

// The detector is most of the limiter's and the meter's work: it is built for wider vector units
// too, and the loader picks what the processor has. Each lane adds in the same order in every
// clone, and without fused multiply-adds, so all give the same result. No clones under the
// sanitizers or clang, whose runtimes or loaders do not take them.
#if defined(__x86_64__) && defined(__linux__) && defined(__GNUC__) && ! defined(__clang__) && ! defined(__SANITIZE_ADDRESS__) \
    && ! defined(__SANITIZE_THREAD__)
#define ELOCITA_DETECTOR_CLONES __attribute__ ((target_clones ("avx512f", "avx2", "default"), optimize ("fp-contract=off")))
#else
#define ELOCITA_DETECTOR_CLONES
#endif

namespace cli
{

namespace
{
    // ITU-R BS.1770-4 Annex 2, table 1: the 48-tap interpolation filter as its 4 phases of 12 taps,
    // tap 0 applying to the newest sample. All are multiples of 2^-13, exact in float.
    constexpr float phases[4][12] = {
        { 0.0017089843750f, 0.0109863281250f, -0.0196533203125f, 0.0332031250000f, -0.0594482421875f, 0.1373291015625f, 0.9721679687500f,
          -0.1022949218750f, 0.0476074218750f, -0.0266113281250f, 0.0148925781250f, -0.0083007812500f },
        { -0.0291748046875f, 0.0292968750000f, -0.0517578125000f, 0.0891113281250f, -0.1665039062500f, 0.4650878906250f, 0.7797851562500f,
          -0.2003173828125f, 0.1015625000000f, -0.0582275390625f, 0.0330810546875f, -0.0189208984375f },
        { -0.0189208984375f, 0.0330810546875f, -0.0582275390625f, 0.1015625000000f, -0.2003173828125f, 0.7797851562500f, 0.4650878906250f,
          -0.1665039062500f, 0.0891113281250f, -0.0517578125000f, 0.0292968750000f, -0.0291748046875f },
        { -0.0083007812500f, 0.0148925781250f, -0.0266113281250f, 0.0476074218750f, -0.1022949218750f, 0.9721679687500f, 0.1373291015625f,
          -0.0594482421875f, 0.0332031250000f, -0.0196533203125f, 0.0109863281250f, 0.0017089843750f },
    };

    // Reductions below this (1e-8 dB) count as none, so the release ends on a gain of exactly 1.
    constexpr double negligibleReduction = 1e-9;

    // Fixed-point unit of the moving average: exact sums, and 2^-40 is far below any audible gain.
    constexpr double fixedScale = 1099511627776.0; // 2^40

    // Gains of -1 and -3 dB, the thresholds of the reduction counts.
    constexpr double minus1Db = 0.89125093813374556, minus3Db = 0.70794578438413791;

    int lookaheadFrames (const cli::TruePeakLimiter::Settings& s) noexcept
    {
        return (int) std::clamp (std::lround (s.lookaheadMs * 0.001 * s.sampleRate), 1L, 1L << 20);
    }

    float finiteOrZero (float x) noexcept { return std::isfinite (x) ? x : 0.0f; }
} // namespace

//==============================================================================
void TruePeakInterpolator::reset() noexcept { std::fill (std::begin (buffer), std::end (buffer), 0.0f); }

ELOCITA_DETECTOR_CLONES void TruePeakInterpolator::process (const float* x, int numSamples, float* peaks) noexcept
{
    assert (numSamples >= 0 && numSamples <= maxBlock);
    const int n = std::clamp (numSamples, 0, maxBlock);
    if (n == 0)
        return;
    for (int i = 0; i < n; ++i)
        buffer[history + i] = finiteOrZero (x[i]);

    // In groups of 8 samples with fixed-length loops, which the compiler turns into vector code.
    // The last group may read stale samples past n; their results are dropped.
    constexpr int group = 8;
    static_assert (maxBlock % group == 0, "the last group ends inside found");
    static_assert (history >= 11 && delay < history, "the 12 taps and the delayed sample lie in the history");
    float found[maxBlock];
    for (int g = 0; g < n; g += group)
    {
        const float* newest = buffer + history + g; // newest[t - j] is the sample j back from g + t
        float best[group];
        for (int t = 0; t < group; ++t)
            best[t] = std::fabs (newest[t - delay]);

        // The filter's centre lies between taps 5 and 6: phase k lands (7 - 2k) / 8 of a sample
        // before the sample delay back.
        for (const auto& phase : phases)
        {
            float sum[group] = {};
            for (int j = 0; j < 12; ++j)
                for (int t = 0; t < group; ++t)
                    sum[t] += phase[j] * newest[t - j];
            for (int t = 0; t < group; ++t)
                best[t] = std::max (best[t], std::fabs (sum[t]));
        }
        std::copy (best, best + group, found + g);
    }
    for (int i = 0; i < n; ++i)
        peaks[i] = std::max (peaks[i], found[i]);

    std::copy (buffer + n, buffer + n + history, buffer);
}

//==============================================================================
void LinkedPeakDetector::prepare (int numChannels)
{
    assert (numChannels >= 1);
    interpolators.assign ((size_t) std::max (numChannels, 0), TruePeakInterpolator {});
}

void LinkedPeakDetector::reset() noexcept
{
    for (auto& i : interpolators)
        i.reset();
}

void LinkedPeakDetector::process (const float* const* channels, int numChannels, int numSamples, float* peaks) noexcept
{
    const int count = std::min (numChannels, (int) interpolators.size());
    for (int start = 0; start < numSamples; start += TruePeakInterpolator::maxBlock)
    {
        const int n = std::min (TruePeakInterpolator::maxBlock, numSamples - start);
        std::fill (peaks + start, peaks + start + n, 0.0f);
        for (int c = 0; c < count; ++c)
            interpolators[(size_t) c].process (channels[c] + start, n, peaks + start);
    }
}

void LinkedPeakDetector::tail (int numSamples, float* peaks) const
{
    auto copy = *this;
    constexpr float silence[TruePeakInterpolator::maxBlock] = {};
    const float* channels[2] = { silence, silence };
    for (int start = 0; start < numSamples; start += TruePeakInterpolator::maxBlock)
        copy.process (channels, std::min ((int) interpolators.size(), 2), std::min (TruePeakInterpolator::maxBlock, numSamples - start),
                      peaks + start);
}

//==============================================================================
void TruePeakMeter::prepare (int numChannels)
{
    detector.prepare (numChannels);
    reset();
}

void TruePeakMeter::reset() noexcept
{
    detector.reset();
    peak = 0.0f;
}

void TruePeakMeter::add (const float* const* channels, int numChannels, int numSamples, float* framePeaks) noexcept
{
    assert (numChannels >= 1 && numSamples >= 0);
    float found[TruePeakInterpolator::maxBlock];
    for (int start = 0; start < numSamples; start += TruePeakInterpolator::maxBlock)
    {
        const int n = std::min (TruePeakInterpolator::maxBlock, numSamples - start);
        const float* starts[2] = { channels[0] + start, channels[std::min (1, numChannels - 1)] + start };
        float* out = framePeaks != nullptr ? framePeaks + start : found;
        detector.process (starts, std::min (numChannels, 2), n, out);
        peak = std::max (peak, *std::max_element (out, out + n));
    }
}

double TruePeakMeter::peakDb() const
{
    float rest[TruePeakInterpolator::delay] = {};
    tail (TruePeakInterpolator::delay, rest);
    const float p = std::max (peak, *std::max_element (std::begin (rest), std::end (rest)));
    return p > 0.0f ? 20.0 * std::log10 ((double) p) : -std::numeric_limits<double>::infinity();
}

//==============================================================================
namespace
{
    double besselI0 (double x)
    {
        double sum = 1.0, term = 1.0;
        for (int k = 1; k < 40; ++k)
        {
            term *= (x / (2.0 * k)) * (x / (2.0 * k));
            sum += term;
        }
        return sum;
    }

    // The fine meter's three phases, tap j applying to the sample j - taps/2 + 1 after the one the
    // point follows; each phase sums to 1.
    struct FinePhases
    {
        float h[3][FinePeakMeter::taps];
        FinePhases()
        {
            constexpr double pi = 3.14159265358979323846, beta = 5.0, half = FinePeakMeter::taps / 2;
            for (int p = 0; p < 3; ++p)
            {
                double sum = 0.0;
                for (int j = 0; j < FinePeakMeter::taps; ++j)
                {
                    const double t = (j - half + 1) - (p + 1) / 4.0; // the tap's distance from the point, in samples
                    const double r = t / half;
                    const double window = std::abs (r) < 1.0 ? besselI0 (beta * std::sqrt (1.0 - r * r)) / besselI0 (beta) : 0.0;
                    const double v = (t == 0.0 ? 1.0 : std::sin (pi * t) / (pi * t)) * window;
                    h[p][j] = (float) v;
                    sum += v;
                }
                for (auto& v : h[p])
                    v = (float) (v / sum);
            }
        }
    };

    const FinePhases& finePhases()
    {
        static const FinePhases table;
        return table;
    }
} // namespace

void FinePeakMeter::prepare (int numChannels, double level)
{
    assert (numChannels >= 1 && std::isfinite (level));
    finePhases();
    history.assign ((size_t) std::max (numChannels, 1), std::vector<float> ((size_t) (taps - 1 + chunk), 0.0f));
    screen = (float) (level * std::pow (10.0, -12.0 / 20.0));
    reset();
}

void FinePeakMeter::reset() noexcept
{
    for (auto& h : history)
        std::fill (h.begin(), h.end(), 0.0f);
    peak = 0.0f;
}

float FinePeakMeter::add (const float* const* channels, int numChannels, int numSamples) noexcept
{
    const int count = std::min (numChannels, (int) history.size());
    const float before = peak;
    peak = 0.0f;
    for (int c = 0; c < count; ++c)
        for (int start = 0; start < numSamples; start += chunk)
            addChunk (c, channels[c] + start, std::min (chunk, numSamples - start));
    const float found = peak;
    peak = std::max (before, found);
    return found;
}

ELOCITA_DETECTOR_CLONES void FinePeakMeter::addChunk (int channel, const float* x, int n) noexcept
{
    assert (channel >= 0 && channel < (int) history.size() && n >= 0 && n <= chunk);
    auto& buffer = history[(size_t) channel];
    constexpr int h = taps - 1, half = taps / 2;
    float loudest = 0.0f;
    for (int i = 0; i < n; ++i)
    {
        buffer[(size_t) (h + i)] = finiteOrZero (x[i]);
        loudest = std::max (loudest, std::fabs (buffer[(size_t) (h + i)]));
    }
    peak = std::max (peak, loudest);

    // The points after the samples half - 1 back from each new one, when those lie near the level.
    float near = 0.0f;
    for (int i = half - 1; i < half + n; ++i)
        near = std::max (near, std::fabs (buffer[(size_t) i]));
    if (near >= screen)
    {
        const auto& fineTaps = finePhases().h;
        constexpr int group = 8;
        static_assert (chunk % group == 0, "the last group reads inside the history");
        const float* b = buffer.data();
        for (int g = 0; g < n; g += group)
        {
            float best[group] = {};
            for (const auto& phase : fineTaps)
            {
                float sum[group] = {};
                for (int j = 0; j < taps; ++j)
                    for (int t = 0; t < group; ++t)
                        sum[t] += phase[j] * b[g + t + j];
                for (int t = 0; t < group; ++t)
                    best[t] = std::max (best[t], std::fabs (sum[t]));
            }
            for (int t = 0; t < group && g + t < n; ++t)
                peak = std::max (peak, best[t]);
        }
    }
    std::copy (buffer.begin() + n, buffer.begin() + n + h, buffer.begin());
}

double FinePeakMeter::peakDb() const
{
    // The points after the last samples, with silence after them.
    auto copy = *this;
    const float silence[chunk] = {};
    for (size_t c = 0; c < copy.history.size(); ++c)
        copy.addChunk ((int) c, silence, taps / 2);
    const float p = copy.peak;
    return p > 0.0f ? 20.0 * std::log10 ((double) p) : -std::numeric_limits<double>::infinity();
}

//==============================================================================
void TruePeakLimiter::prepare (const Settings& s)
{
    assert (s.numChannels >= 1 && s.numChannels <= 2);
    assert (std::isfinite (s.sampleRate) && s.sampleRate > 0.0);
    channelCount = std::max (s.numChannels, 1);
    window = lookaheadFrames (s);

    // A peak found at frame p lies between the samples p - 6 and p - 5 (the interpolator's
    // delay). With the audio delayed by window + 5, the average of window reductions that ends
    // at p + window - 1 reaches the sample p - 6; holding each reduction window + 1 frames
    // makes the averages that reach both p - 6 and p - 5 lie wholly within the hold, so neither
    // sample gets more gain than the peak allows.
    // A further hold bridges the gaps between the pitch pulses of a voiced sound, so that the
    // gain does not ripple at the voice's pitch (which would be heard as distortion).
    hold = window + 1 + (int) std::clamp (std::lround (s.holdMs * 0.001 * s.sampleRate), 0L, 1L << 20);
    latency = window + TruePeakInterpolator::delay;

    ceiling = std::pow (10.0, s.ceilingDb / 20.0);
    threshold = ceiling * std::pow (10.0, -(safetyMarginDb + std::max (s.extraMarginDb, 0.0)) / 20.0);
    releaseCoefficient = s.releaseMs > 0.0 ? std::exp (-1000.0 / (s.releaseMs * s.sampleRate)) : 0.0;
    averageScale = 1.0 / (fixedScale * window);

    detector.prepare (channelCount);
    delayLine.assign ((size_t) channelCount * (size_t) latency, 0.0f);
    heldValue.assign ((size_t) hold, 0.0);
    heldFrame.assign ((size_t) hold, 0);
    averageRing.assign ((size_t) window, 0);
    reset();
}

void TruePeakLimiter::reset()
{
    detector.reset();
    std::fill (delayLine.begin(), delayLine.end(), 0.0f);
    std::fill (averageRing.begin(), averageRing.end(), 0);
    delayPos = heldFirst = heldCount = averagePos = 0;
    frame = averageSum = 0;
    released = 0.0;
    figures = {};
    minGain = 1.0;
    maxPeak = 0.0f;
}

int TruePeakLimiter::latencySamples() const noexcept { return latency; }

int TruePeakLimiter::latencyFor (const Settings& s) noexcept { return lookaheadFrames (s) + TruePeakInterpolator::delay; }

const TruePeakLimiter::Stats& TruePeakLimiter::stats() const noexcept { return figures; }

double TruePeakLimiter::nextGain (float peak) noexcept
{
    ++frame;
    // Nothing held, released or averaged: the gain stays exactly 1 (most frames of a pass).
    if (peak <= threshold && heldCount == 0 && released == 0.0 && averageSum == 0)
    {
        averagePos = averagePos + 1 == window ? 0 : averagePos + 1;
        return 1.0;
    }
    const auto slot = [this] (int i) { return (size_t) (heldFirst + i < hold ? heldFirst + i : heldFirst + i - hold); };

    // Zero never outranks anything held, so only real reductions enter the queue.
    if (peak > threshold)
    {
        const double need = 1.0 - threshold / (double) peak;
        while (heldCount > 0 && heldValue[slot (heldCount - 1)] <= need)
            --heldCount;
        heldValue[slot (heldCount)] = need;
        heldFrame[slot (heldCount)] = frame;
        ++heldCount;
    }
    if (heldCount > 0 && heldFrame[slot (0)] <= frame - hold)
    {
        heldFirst = heldFirst + 1 == hold ? 0 : heldFirst + 1;
        --heldCount;
    }
    const double held = heldCount > 0 ? heldValue[slot (0)] : 0.0;

    released = std::max (held, released * releaseCoefficient);
    if (released < negligibleReduction)
        released = 0.0;

    // Rounded up, so the averaged gain never exceeds what the reductions ask for.
    const std::int64_t fixed = released > 0.0 ? (std::int64_t) (released * fixedScale) + 1 : 0;
    averageSum += fixed - averageRing[(size_t) averagePos];
    averageRing[(size_t) averagePos] = fixed;
    averagePos = averagePos + 1 == window ? 0 : averagePos + 1;

    return averageSum == 0 ? 1.0 : 1.0 - (double) averageSum * averageScale;
}

void TruePeakLimiter::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    assert (latency > 0 && numChannels >= 1 && numSamples >= 0); // prepared
    const int count = std::min (numChannels, channelCount);
    if (count <= 0 || latency <= 0)
        return;

    for (int start = 0; start < numSamples; start += chunk)
    {
        const int n = std::min (chunk, numSamples - start);
        const float* starts[2] = { channels[0] + start, channels[std::min (1, count - 1)] + start };
        detector.process (starts, count, n, peaks);
        applyGains (channels, count, start, n, peaks);
    }
    updateFigures (numSamples);
}

void TruePeakLimiter::process (float* const* channels, int numChannels, int numSamples, const float* detectedPeaks) noexcept
{
    assert (latency > 0 && numChannels >= 1 && numSamples >= 0); // prepared
    const int count = std::min (numChannels, channelCount);
    if (count <= 0 || latency <= 0)
        return;

    for (int start = 0; start < numSamples; start += chunk)
        applyGains (channels, count, start, std::min (chunk, numSamples - start), detectedPeaks + start);
    updateFigures (numSamples);
}

void TruePeakLimiter::gainsOnly (const float* detectedPeaks, int numSamples, float* frameGains) noexcept
{
    assert (latency > 0 && numSamples >= 0); // prepared
    for (int i = 0; i < numSamples; ++i)
    {
        const auto peak = finiteOrZero (detectedPeaks[i]);
        maxPeak = std::max (maxPeak, peak);
        const double g = nextGain (peak);
        frameGains[i] = (float) g;
        minGain = std::min (minGain, g);
        figures.samplesOver1Db += g < minus1Db ? 1 : 0;
        figures.samplesOver3Db += g < minus3Db ? 1 : 0;
    }
    updateFigures (numSamples);
}

void TruePeakLimiter::applyGains (float* const* channels, int count, int start, int n, const float* framePeaks) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        const auto peak = finiteOrZero (framePeaks[i]);
        maxPeak = std::max (maxPeak, peak);
        const double g = nextGain (peak);
        gains[i] = g;
        minGain = std::min (minGain, g);
        figures.samplesOver1Db += g < minus1Db ? 1 : 0;
        figures.samplesOver3Db += g < minus3Db ? 1 : 0;
    }

    for (int c = 0; c < count; ++c)
    {
        float* io = channels[c] + start;
        float* line = delayLine.data() + (size_t) c * (size_t) latency;
        // In runs up to the end of the line, so the inner loop has no wrap test.
        for (int done = 0, pos = delayPos; done < n;)
        {
            const int run = std::min (n - done, latency - pos);
            for (int i = 0; i < run; ++i)
            {
                const float delayed = line[pos + i];
                line[pos + i] = finiteOrZero (io[done + i]);
                io[done + i] = (float) (delayed * gains[done + i]);
            }
            done += run;
            pos = pos + run == latency ? 0 : pos + run;
        }
    }
    delayPos = (delayPos + n) % latency;
}

void TruePeakLimiter::updateFigures (int numSamples) noexcept
{
    figures.samples += numSamples > 0 ? numSamples : 0;
    figures.maxReductionDb = minGain < 1.0 ? -20.0 * std::log10 (minGain) : 0.0;
    figures.maxOverDb = maxPeak > ceiling ? 20.0 * std::log10 (maxPeak / ceiling) : 0.0;
}

} // namespace cli
