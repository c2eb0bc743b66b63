#pragma once

// Talk made for the leveler's tests: phrases of syllables over a noise floor, by voices at known
// levels, with the voiced stretches and the turns known; the leveler run on it; levels judged
// with libebur128, not with the leveler's own meter.
#include "finish/Leveler.h"

#include "TestSignals.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <utility>
#include <vector>

namespace levtest
{
inline constexpr double rate = 48000.0;
inline constexpr int cellFrames = 256;

inline float fromDb (double db) { return (float) std::pow (10.0, db / 20.0); }

// Talk with its voiced stretches and, for each turn, where it lies and who speaks.
struct Talk
{
    testsig::Signal samples;
    std::vector<std::pair<size_t, size_t>> vowels; // [start, end) frames
    struct Turn
    {
        size_t start, end;
        int speaker;
    };
    std::vector<Turn> turns;

    // A phrase of 4-8 syllables (a fricative now and then, 8 dB under the vowels or as told, a vowel whose level wanders by up to
    // 2 dB), then a pause of 0.35-0.8 s. The phrase's own level wanders by up to 3 dB (or as told), and one
    // phrase in twelve is said 5 dB louder, as a voice does.
    void phrase (std::mt19937& rng, double pitchHz, double levelDb, double wanderDb = 3.0, double sibilantDb = -8.0)
    {
        std::uniform_real_distribution<double> unit (0.0, 1.0);
        levelDb += (unit (rng) - 0.5) * 2.0 * wanderDb + (unit (rng) < 1.0 / 12.0 ? 5.0 : 0.0);
        const int syllables = 4 + (int) (unit (rng) * 5.0);
        for (int i = 0; i < syllables; ++i)
        {
            if (unit (rng) < 0.4)
                append (testsig::sibilant (0.06 + 0.04 * unit (rng), rate, fromDb (levelDb + sibilantDb), (unsigned) rng()));
            const auto start = samples.size();
            const double wander = (unit (rng) - 0.5) * 4.0;
            append (testsig::vowel (pitchHz * (0.9 + 0.2 * unit (rng)), 0.12 + 0.13 * unit (rng), rate, fromDb (levelDb + wander)));
            vowels.emplace_back (start, samples.size());
            append (testsig::silence (0.03 + 0.03 * unit (rng), rate));
        }
        append (testsig::silence (0.35 + 0.45 * unit (rng), rate));
    }

    // Turns of 1-2 phrases, the speakers taking turns.
    void turn (std::mt19937& rng, int speaker, double pitchHz, double levelDb)
    {
        const auto start = samples.size();
        const int phrases = 1 + (int) (rng() % 2);
        for (int p = 0; p < phrases; ++p)
            phrase (rng, pitchHz, levelDb);
        turns.push_back ({ start, samples.size(), speaker });
    }

    void append (const testsig::Signal& s) { samples.insert (samples.end(), s.begin(), s.end()); }

    void addNoiseFloor (double levelDb, unsigned seed)
    {
        const auto noise = testsig::whiteNoise ((double) samples.size() / rate, rate, fromDb (levelDb), seed);
        for (size_t i = 0; i < samples.size() && i < noise.size(); ++i)
            samples[i] += noise[i];
    }

    std::vector<bool> voicedCells() const
    {
        std::vector<bool> cells ((samples.size() + cellFrames - 1) / cellFrames, false);
        for (const auto& [a, b] : vowels)
            for (size_t c = (a + cellFrames / 2) / cellFrames; c < cells.size() && c * cellFrames + cellFrames / 2 < b; ++c)
                cells[c] = true;
        return cells;
    }
};

// Two voices taking turns, the second `apartDb` under the first.
inline Talk dialogue (double apartDb, double seconds, unsigned seed)
{
    std::mt19937 rng (seed);
    Talk t;
    for (int turn = 0; (double) t.samples.size() < seconds * rate; ++turn)
        t.turn (rng, turn % 2, turn % 2 == 0 ? 120.0 : 135.0, turn % 2 == 0 ? -20.0 : -20.0 - apartDb);
    t.addNoiseFloor (-65.0, seed + 1);
    return t;
}

// One voice whose second half is `stepDb` under its first.
inline Talk halves (double stepDb, double seconds, unsigned seed)
{
    std::mt19937 rng (seed);
    Talk t;
    while ((double) t.samples.size() < seconds * rate)
    {
        const bool second = (double) t.samples.size() >= seconds * rate / 2;
        t.turn (rng, second ? 1 : 0, 150.0, second ? -20.0 - stepDb : -20.0);
    }
    t.addNoiseFloor (-65.0, seed + 1);
    return t;
}

struct Leveled
{
    cli::GainCurve curve;
    cli::Leveler::Figures figures;
    testsig::Signal out;
};

// Levels the talk as it stands, told the input it was made from when it was processed.
inline Leveled level (const Talk& t, const std::vector<bool>& voicedCells, const testsig::Signal* input = nullptr)
{
    cli::EnergyRecorder processed, original;
    processed.prepare (1, rate);
    original.prepare (1, rate);
    for (size_t pos = 0; pos < t.samples.size(); pos += 4096)
    {
        const int n = (int) std::min<size_t> (4096, t.samples.size() - pos);
        const float* at = t.samples.data() + pos;
        processed.add (&at, n);
        if (input != nullptr)
        {
            const float* in = input->data() + pos;
            original.add (&in, n);
        }
    }
    cli::Leveler leveler ({ rate, 1, cellFrames, 15.0 });
    leveler.measure (processed.map(), input != nullptr ? &original.map() : nullptr);
    Leveled result;
    result.curve = leveler.decide (voicedCells, result.figures);
    std::vector<float> gains (t.samples.size());
    result.curve.fill (0, (int) gains.size(), gains.data());
    result.out = t.samples;
    for (size_t i = 0; i < gains.size(); ++i)
        result.out[i] *= gains[i];
    return result;
}

// Integrated loudness of some stretches of a signal together, by libebur128.
inline double loudness (const testsig::Signal& s, const std::vector<std::pair<size_t, size_t>>& stretches)
{
    auto* state = ebur128_init (1, (unsigned long) rate, EBUR128_MODE_I);
    for (const auto& [a, b] : stretches)
        ebur128_add_frames_float (state, s.data() + a, b - a);
    double lufs = 0.0;
    ebur128_loudness_global (state, &lufs);
    ebur128_destroy (&state);
    return lufs;
}

inline std::vector<std::pair<size_t, size_t>> turnsOf (const Talk& t, int speaker)
{
    std::vector<std::pair<size_t, size_t>> result;
    for (const auto& turn : t.turns)
        if (turn.speaker == speaker)
            result.emplace_back (turn.start, turn.end);
    return result;
}

// Level of the noise floor in the pauses of a speaker's turns, against that speaker's loudness.
inline double speechToFloorDb (const testsig::Signal& s, const Talk& t, int speaker)
{
    double floorEnergy = 0.0;
    size_t floorFrames = 0;
    for (const auto& turn : t.turns)
    {
        if (turn.speaker != speaker)
            continue;
        // The stretch between two vowels more than 0.3 s apart holds only the floor.
        for (size_t v = 1; v < t.vowels.size(); ++v)
        {
            const auto gapStart = t.vowels[v - 1].second + (size_t) (0.05 * rate), gapEnd = t.vowels[v].first - (size_t) (0.15 * rate);
            if (t.vowels[v - 1].second < turn.start || t.vowels[v].first >= turn.end || gapEnd <= gapStart + (size_t) (0.1 * rate))
                continue;
            for (size_t i = gapStart; i < gapEnd; ++i)
                floorEnergy += (double) s[i] * s[i];
            floorFrames += gapEnd - gapStart;
        }
    }
    return loudness (s, turnsOf (t, speaker)) - 10.0 * std::log10 (floorEnergy / (double) std::max<size_t> (1, floorFrames));
}
} // namespace levtest
