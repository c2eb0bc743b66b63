// The --loudness pass's true-peak limiter and meter, judged against analytic tone peaks and
// against libebur128 as an independent meter.
#include "finish/TruePeakLimiter.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr double pi = 3.14159265358979323846;

using Channels = std::vector<std::vector<float>>;

double toDb (double linear) { return linear > 0.0 ? 20.0 * std::log10 (linear) : -std::numeric_limits<double>::infinity(); }

float fromDb (double db) { return (float) std::pow (10.0, db / 20.0); }

// Spelled out from the engine's raw output, so the signals are the same with any standard library.
struct Random
{
    std::mt19937 engine;
    explicit Random (unsigned seed) : engine (seed) {}
    double unit() { return (double) (engine() >> 8) / 16777216.0; }
    double symmetric() { return 2.0 * unit() - 1.0; }
};

// amplitude * sin (2 pi hz n / rate + phase), starting after `offset` samples of silence.
// With a fade, it rises and falls over 10 ms so no onset overshoot hides the steady peak.
std::vector<float> tone (double hz, double phaseDeg, double amplitude, size_t length, size_t offset = 0, bool fade = false)
{
    const size_t fadeLength = fade ? 480 : 0;
    std::vector<float> s (offset + length, 0.0f);
    for (size_t n = 0; n < length; ++n)
    {
        const double edge = (double) std::min (n, length - 1 - n);
        const double gain = edge < (double) fadeLength ? std::pow (std::sin (0.5 * pi * edge / (double) fadeLength), 2.0) : 1.0;
        s[offset + n] = (float) (gain * amplitude * std::sin (2.0 * pi * hz * (double) n / rate + phaseDeg * pi / 180.0));
    }
    return s;
}

// Syllables of 80-300 ms under a raised-cosine envelope, voiced (harmonics of a falling pitch)
// or fricative (differenced noise), with pauses between. Its sample peak is 0.5; with clicks,
// every third pause gets a full-scale single-sample click, alternately up and down.
std::vector<float> speechLike (double seconds, unsigned seed, bool clicks)
{
    Random rng (seed);
    std::vector<float> s ((size_t) (seconds * rate), 0.0f);
    std::vector<size_t> clickAt;
    for (size_t pos = 0, syllable = 0; pos < s.size(); ++syllable)
    {
        const auto length = (size_t) ((0.08 + 0.22 * rng.unit()) * rate);
        const bool voiced = rng.unit() < 0.7;
        const double pitch = 100.0 + 120.0 * rng.unit(), level = 0.3 + 0.7 * rng.unit();
        double phase = 0.0, previous = 0.0;
        for (size_t i = 0; i < length && pos + i < s.size(); ++i)
        {
            const double x = (double) i / (double) length, envelope = std::pow (std::sin (pi * x), 2.0);
            double v = 0.0;
            if (voiced)
            {
                for (int h = 1; h * pitch < 5000.0; ++h)
                    v += std::sin (h * phase) / h;
                phase += 2.0 * pi * pitch * (1.0 - 0.2 * x) / rate;
            }
            else
            {
                const double w = rng.symmetric();
                v = w - previous;
                previous = w;
            }
            s[pos + i] = (float) (level * envelope * v);
        }
        const auto gap = (size_t) ((0.03 + 0.17 * rng.unit()) * rate);
        if (syllable % 3 == 2)
            clickAt.push_back (pos + length + gap / 2);
        pos += length + gap;
    }

    const float peak = std::abs (*std::max_element (s.begin(), s.end(), [] (float a, float b) { return std::abs (a) < std::abs (b); }));
    for (auto& x : s)
        x *= 0.5f / peak;
    for (size_t i = 0; clicks && i < clickAt.size(); ++i)
        if (clickAt[i] < s.size())
            s[clickAt[i]] = i % 2 == 0 ? 1.0f : -1.0f;
    return s;
}

double meterDb (const Channels& audio)
{
    cli::TruePeakMeter meter;
    meter.prepare ((int) audio.size());
    std::vector<const float*> pointers;
    for (auto& c : audio)
        pointers.push_back (c.data());
    meter.add (pointers.data(), (int) audio.size(), (int) audio[0].size());
    return meter.peakDb();
}

double ebur128Db (const Channels& audio)
{
    const size_t channels = audio.size(), frames = audio[0].size();
    std::vector<float> interleaved (channels * frames);
    for (size_t n = 0; n < frames; ++n)
        for (size_t c = 0; c < channels; ++c)
            interleaved[n * channels + c] = audio[c][n];

    ebur128_state* state = ebur128_init ((unsigned) channels, (unsigned long) rate, EBUR128_MODE_TRUE_PEAK);
    ebur128_add_frames_float (state, interleaved.data(), frames);
    double peak = 0.0;
    for (size_t c = 0; c < channels; ++c)
    {
        double value = 0.0;
        ebur128_true_peak (state, (unsigned) c, &value);
        peak = std::max (peak, value);
    }
    ebur128_destroy (&state);
    return toDb (peak);
}

struct Limited
{
    Channels output; // the input followed by latency samples of silence, through the limiter
    int latency;
    cli::TruePeakLimiter::Stats stats;
};

// In blocks of blockSize with an empty block between, as a caller might.
Limited limit (const Channels& input, int blockSize, double lookaheadMs = 5.0, double releaseMs = 150.0)
{
    cli::TruePeakLimiter limiter;
    limiter.prepare ({ rate, (int) input.size(), -1.0, lookaheadMs, 0.0, releaseMs });
    Limited run { input, limiter.latencySamples(), {} };
    for (auto& c : run.output)
        c.resize (c.size() + (size_t) run.latency, 0.0f);

    const int length = (int) run.output[0].size();
    std::vector<float*> pointers (run.output.size());
    for (int start = 0; start < length; start += blockSize)
    {
        for (size_t c = 0; c < pointers.size(); ++c)
            pointers[c] = run.output[c].data() + start;
        limiter.process (pointers.data(), (int) pointers.size(), std::min (blockSize, length - start));
        limiter.process (pointers.data(), (int) pointers.size(), 0);
    }
    run.stats = limiter.stats();
    return run;
}
} // namespace

// BS.2217-style inter-sample peak tones, whose true peak is known exactly. The standard's
// interpolator puts its points 1/8 and 3/8 of a sample off the peaks of fs/4 and fs/6 tones
// and is not flat up there (its middle phases are 0.22 dB up at fs/4, down at fs/6), so those
// read a few tenths of a dB off, within what BS.2217 allows; low tones read within hundredths.
TEST (TruePeakMeter, ReadsTheTruePeakOfInterSamplePeakTones)
{
    struct Case
    {
        const char* name;
        double hz, phaseDeg, amplitude, trueDb, tolerance;
    };
    const Case cases[] = {
        { "997 Hz at -6 dB", 997.0, 0.0, 0.5, -6.0206, 0.02 },
        { "fs/4, 0 deg: peaks on the samples", 12000.0, 0.0, 0.5, -6.0206, 0.01 },
        { "fs/4, 45 deg: samples 3 dB under the peaks", 12000.0, 45.0, 0.5 * std::sqrt (2.0), -3.0103, 0.1 },
        { "fs/4, 45 deg, full-scale samples", 12000.0, 45.0, std::sqrt (2.0), 3.0103, 0.1 },
        { "fs/6, 0 deg: samples 1.25 dB under the peaks", 8000.0, 0.0, 1.0, 0.0, 0.35 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The louder tone on the right: the reading is the larger channel's.
        const Channels audio { tone (c.hz, c.phaseDeg, 0.5 * c.amplitude, 9600, 0, true),
                               tone (c.hz, c.phaseDeg, c.amplitude, 9600, 0, true) };
        EXPECT_NEAR (meterDb (audio), c.trueDb, c.tolerance);
        EXPECT_NEAR (ebur128Db (audio), c.trueDb, 0.2) << "the test tone itself is off";
    }

    EXPECT_EQ (meterDb ({ std::vector<float> (480, 0.0f) }), -std::numeric_limits<double>::infinity());
}

// The finer meter that checks the written output reads tones up to 23 kHz within hundredths of
// their true peak (but for the 4x grid's own limit), where BS.1770's 12-tap phases read them low, and full-band noise no lower
// than libebur128 does.
TEST (FinePeakMeter, ReadsHighTonesAndNoiseAtLeastAsHighAsTheStandardMeters)
{
    const auto fine = [] (const Channels& audio, double level)
    {
        cli::FinePeakMeter meter;
        meter.prepare ((int) audio.size(), level);
        std::vector<const float*> pointers;
        for (auto& c : audio)
            pointers.push_back (c.data());
        meter.add (pointers.data(), (int) audio.size(), (int) audio[0].size());
        return meter.peakDb();
    };
    for (const double hz : { 997.0, 12000.0, 18000.0, 20000.0, 22000.0, 23000.0 })
        for (const double phase : { 10.0, 45.0, 77.0 })
        {
            SCOPED_TRACE (std::to_string (hz) + " Hz at " + std::to_string (phase) + " deg");
            const Channels audio { tone (hz, phase, 0.5, 24000, 0, true) };
            // A steady fs/4 tone keeps its phase to the 4x grid: up to 0.17 dB between the points.
            EXPECT_LE (fine (audio, 0.5), -6.0206 + 0.05);
            EXPECT_GE (fine (audio, 0.5), -6.0206 - (hz == 12000.0 ? 0.18 : 0.05));
        }

    Random rng (5);
    std::vector<float> noise (48000);
    for (auto& x : noise)
        x = (float) (0.3 * rng.symmetric());
    const Channels audio { noise };
    EXPECT_GE (fine (audio, 1.0), ebur128Db (audio));
    EXPECT_GE (fine (audio, 1.0), meterDb (audio));
    // Far under the level it reads the samples alone.
    EXPECT_NEAR (fine ({ tone (997.0, 0.0, 0.01, 24000, 0, true) }, 1.0), toDb (0.01), 0.01);
}

// Each case boosted so its peaks lie far over a -1 dBTP ceiling: the output stays under it by
// libebur128 (within its own 0.1 dB) and by our meter, in any block size, and the figures
// match the excess libebur128 finds at the input. With a one-sample lookahead and no release
// the gain is neither smoothed nor carried on, so a gain one sample out of place lets a peak
// straight through.
TEST (TruePeakLimiter, KeepsTheCeilingInAnyBlockSize)
{
    std::vector<float> speech = speechLike (6.0, 1234, true);
    for (auto& x : speech)
        x *= 4.0f;
    std::vector<float> speechBroken = speech;
    speechBroken[48000] = std::numeric_limits<float>::quiet_NaN();
    speechBroken[96000] = std::numeric_limits<float>::infinity();

    // Alone, in pairs and triples of either sign; side by side, a pair peaks between its samples.
    std::vector<float> spikes (48000, 0.0f);
    const size_t spikeAt[] = { 4800, 9600, 9601, 14400, 14403, 19200, 19201, 24000, 24240, 33600, 33610, 33620, 38401, 38402, 38403 };
    for (size_t at : spikeAt)
        spikes[at] = at % 2 == 0 ? fromDb (-1.0 + 8.0) : -fromDb (-1.0 + 8.0);
    spikes[9601] = spikes[9600];

    const auto burst = tone (12000.0, 45.0, 4.0 * std::sqrt (2.0), 24000, 4800);

    struct Case
    {
        const char* name;
        double lookaheadMs, releaseMs;
        Channels input, measurable; // measurable: the input as libebur128 can take it
    };
    const Case cases[] = {
        { "speech-like with full-scale clicks, +12 dB, a NaN and an inf", 5.0, 150.0, { speechBroken, speech }, { speech, speech } },
        { "fs/4 at 45 deg, full-scale samples, +12 dB, sudden start and end", 5.0, 150.0, { burst }, {} },
        { "single-sample spikes 8 dB over, alone and side by side", 5.0, 150.0, { spikes }, {} },
        { "fs/4 burst, one-sample lookahead, no release", 1.0 / 48.0, 0.0, { burst }, {} },
        { "spikes, one-sample lookahead, no release", 1.0 / 48.0, 0.0, { spikes }, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const Limited run = limit (c.input, 512, c.lookaheadMs, c.releaseMs);
        for (auto& channel : run.output)
            EXPECT_TRUE (std::all_of (channel.begin(), channel.end(), [] (float x) { return std::isfinite (x); }));

        EXPECT_LE (ebur128Db (run.output), -1.0 + 0.1);
        EXPECT_LE (meterDb (run.output), -1.0);

        const double inputOverDb = ebur128Db (c.measurable.empty() ? c.input : c.measurable) + 1.0;
        EXPECT_NEAR (run.stats.maxOverDb, inputOverDb, 0.35);
        EXPECT_GE (run.stats.maxReductionDb, run.stats.maxOverDb);
        EXPECT_LE (run.stats.maxReductionDb, run.stats.maxOverDb + 0.5);
        EXPECT_EQ (run.stats.samples, (long long) run.output[0].size());
        EXPECT_GT (run.stats.samplesOver3Db, 0);
        EXPECT_LE (run.stats.samplesOver3Db, run.stats.samplesOver1Db);
        EXPECT_LE (run.stats.samplesOver1Db, run.stats.samples);

        for (int blockSize : { 1, 7 })
            EXPECT_TRUE (limit (c.input, blockSize, c.lookaheadMs, c.releaseMs).output == run.output) << "in blocks of " << blockSize;
    }
}

// Under the ceiling the limiter is exactly a delay of latencySamples().
TEST (TruePeakLimiter, IsAPureDelayUnderTheCeiling)
{
    std::vector<float> left = speechLike (4.0, 99, false), right = speechLike (4.0, 7, false);
    const double peak = meterDb ({ left, right });
    for (auto* c : { &left, &right })
        for (auto& x : *c)
            x *= fromDb (-1.5 - peak);

    const Limited run = limit ({ left, right }, 512);
    EXPECT_GE (run.latency, 240) << "shorter than the 5 ms lookahead";
    EXPECT_LE (run.latency, 240 + 12);
    for (auto& [in, out] : { std::pair { &left, &run.output[0] }, std::pair { &right, &run.output[1] } })
    {
        EXPECT_TRUE (std::all_of (out->begin(), out->begin() + run.latency, [] (float x) { return x == 0.0f; }));
        EXPECT_TRUE (std::equal (in->begin(), in->end(), out->begin() + run.latency));
    }
    EXPECT_EQ (run.stats.maxReductionDb, 0.0);
    EXPECT_EQ (run.stats.samplesOver1Db, 0);
    EXPECT_EQ (run.stats.maxOverDb, 0.0);
}

// A loud section and lone spikes on the left only, a steady 0.25 on the right: the right
// channel's output is the gain itself. It must be the left's gain too, change smoothly, fall
// only within the lookahead, put each spike in the bottom of its dip and return to 1.
TEST (TruePeakLimiter, OneSmoothGainForBothChannels)
{
    const size_t loudFrom = 24000, loudTo = 48000, length = 6 * 48000;
    std::vector<float> left = tone (1000.0, 0.0, 0.3, length);
    for (size_t n = loudFrom; n < loudTo; ++n)
        left[n] *= 12.0f; // 1 kHz peaks at 3.6, 12 dB over the ceiling
    const std::vector<size_t> spikes { 96000, 108000, 120000 };
    for (size_t at : spikes)
        left[at] = fromDb (-1.0 + 8.0);
    const std::vector<float> right (length, 0.25f);

    const Limited run = limit ({ left, right }, 512);
    std::vector<double> gain (length);
    for (size_t n = 0; n < length; ++n)
        gain[n] = run.output[1][n + (size_t) run.latency] / 0.25;

    for (size_t n = 0; n < length; ++n)
    {
        if (std::abs (left[n]) > 0.05f)
        {
            ASSERT_NEAR (run.output[0][n + (size_t) run.latency] / left[n], gain[n], 1e-6) << "at " << n;
        }
    }

    double largestStep = 0.0;
    for (size_t n = 1; n < length; ++n)
        largestStep = std::max (largestStep, std::abs (gain[n] - gain[n - 1]));
    EXPECT_LE (largestStep, 0.005) << "a 12 dB dip over 5 ms needs steps of 0.003";

    EXPECT_TRUE (std::all_of (gain.begin(), gain.begin() + (long) (loudFrom - 250), [] (double g) { return g == 1.0; }));
    EXPECT_LT (*std::min_element (gain.begin() + (long) loudFrom, gain.begin() + (long) loudTo), fromDb (-12.0));

    for (size_t at : spikes)
    {
        SCOPED_TRACE ("spike at " + std::to_string (at));
        const double bottom = *std::min_element (gain.begin() + (long) (at - 400), gain.begin() + (long) (at + 400));
        EXPECT_NEAR (gain[at], bottom, 1e-6);
        EXPECT_LE (std::abs (left[at] * gain[at]), fromDb (-1.0));
    }

    // Within 0.1 dB of unity 5 release times (150 ms) after the loud section; exactly 1 in the end.
    EXPECT_GE (gain[loudTo + 240 + 5 * 7200], fromDb (-0.1));
    EXPECT_EQ (gain.back(), 1.0);
}
