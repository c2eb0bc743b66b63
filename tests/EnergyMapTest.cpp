// The loudness pass's own loudness figures, from the kept K-weighted energy, against libebur128
// measuring the audio itself: with no gain, under a leveler's curve, and the loudness range.
#include "finish/EnergyMap.h"
#include "finish/GainCurve.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace
{
using Channels = std::vector<std::vector<float>>;

// Phrases of a gliding harmonic tone with noise, 1.5 s on and 0.7 s of a faint floor, louder
// every other phrase; the second channel quieter, with a tone near the top of the band.
Channels material (double rate, int channels, unsigned seed)
{
    std::mt19937 rng (seed);
    const auto n = (size_t) (20.0 * rate);
    Channels audio ((size_t) channels, std::vector<float> (n));
    double phase = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        const double t = (double) i / rate, inPhrase = std::fmod (t, 2.2);
        const double level = inPhrase < 1.5 ? (std::fmod (t, 4.4) < 2.2 ? 0.3 : 0.08) : 0.002;
        phase += 2.0 * M_PI * (120.0 + 40.0 * std::sin (t)) / rate;
        const double noise = (double) (rng() >> 8) / 16777216.0 - 0.5;
        audio[0][i] = (float) (level * (std::sin (phase) + 0.4 * std::sin (3.0 * phase) + 0.3 * noise));
        if (channels > 1)
            audio[1][i] = (float) (0.5 * audio[0][i] + 0.05 * level * std::sin (2.0 * M_PI * 15000.0 * t));
    }
    return audio;
}

struct Reference
{
    double lufs, range;
};

Reference libebur128 (const Channels& audio, double rate)
{
    const size_t channels = audio.size(), frames = audio[0].size();
    std::vector<float> interleaved (channels * frames);
    for (size_t i = 0; i < frames; ++i)
        for (size_t c = 0; c < channels; ++c)
            interleaved[i * channels + c] = audio[c][i];
    auto* st = ebur128_init ((unsigned) channels, (unsigned long) rate, EBUR128_MODE_I | EBUR128_MODE_LRA);
    ebur128_add_frames_float (st, interleaved.data(), frames);
    Reference r {};
    ebur128_loudness_global (st, &r.lufs);
    ebur128_loudness_range (st, &r.range);
    ebur128_destroy (&st);
    return r;
}

cli::EnergyMap record (const Channels& audio, double rate)
{
    cli::EnergyRecorder recorder;
    recorder.prepare ((int) audio.size(), rate);
    // In uneven blocks, as a render delivers them.
    for (size_t start = 0, block = 1000; start < audio[0].size(); start += block, block = block == 1000 ? 357 : 1000)
    {
        const auto n = std::min (block, audio[0].size() - start);
        const float* pointers[2] = { audio[0].data() + start, audio.back().data() + start };
        recorder.add (pointers, (int) n);
    }
    return recorder.map();
}
} // namespace

TEST (EnergyMap, MeasuresAsLibebur128DoesWithAndWithoutACurve)
{
    struct Case
    {
        const char* name;
        double rate;
        int channels;
    };
    const Case cases[] = { { "mono, 48 kHz", 48000.0, 1 }, { "stereo, 44.1 kHz", 44100.0, 2 }, { "stereo, 96 kHz", 96000.0, 2 } };

    // A leveler's curve: 6 dB down over the first phrases, then a 10 dB rise over two seconds.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto audio = material (c.rate, c.channels, 11);
        const auto map = record (audio, c.rate);
        const auto reference = libebur128 (audio, c.rate);
        EXPECT_NEAR (cli::gatedLoudness (map), reference.lufs, 0.01);
        EXPECT_NEAR (cli::loudnessRange (map), reference.range, 0.05);

        cli::GainCurve curve;
        curve.points = { { 0, -6.0 }, { (std::int64_t) (8.0 * c.rate), -6.0 }, { (std::int64_t) (10.0 * c.rate), 4.0 } };
        auto curved = audio;
        std::vector<float> gains (audio[0].size());
        curve.fill (0, (int) gains.size(), gains.data());
        for (auto& channel : curved)
            for (size_t i = 0; i < channel.size(); ++i)
                channel[i] *= gains[i];
        const auto power = cli::slicePowerGains (map, curve);
        const auto curvedReference = libebur128 (curved, c.rate);
        EXPECT_NEAR (cli::gatedLoudness (map, &power), curvedReference.lufs, 0.02);
        EXPECT_NEAR (cli::loudnessRange (map, &power), curvedReference.range, 0.1);
    }
}

TEST (EnergyMap, SilenceHasNoLoudness)
{
    const Channels silence { std::vector<float> (96000, 0.0f) };
    const auto map = record (silence, 48000.0);
    EXPECT_EQ (cli::gatedLoudness (map), -std::numeric_limits<double>::infinity());
    EXPECT_EQ (cli::loudnessRange (map), 0.0);
    const auto steps = cli::gatedSteps (map);
    EXPECT_TRUE (std::none_of (steps.begin(), steps.end(), [] (bool b) { return b; }));
}
