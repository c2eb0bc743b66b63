// The leveler of --level on talk made in the test: phrases of syllables over a noise floor, by
// one or two voices at known levels, with the voiced stretches known. Levels are judged with
// libebur128, not with the leveler's own meter.
#include "finish/Leveler.h"

#include "CliTestFiles.h"
#include "TestSignals.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace
{
constexpr double rate = 48000.0;
constexpr int cellFrames = 256;

float fromDb (double db) { return (float) std::pow (10.0, db / 20.0); }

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

    // A phrase of 4-8 syllables (a fricative now and then, a vowel whose level wanders by up to
    // 2 dB), then a pause of 0.35-0.8 s. The phrase's own level wanders by up to 3 dB, and one
    // phrase in twelve is said 5 dB louder, as a voice does.
    void phrase (std::mt19937& rng, double pitchHz, double levelDb)
    {
        std::uniform_real_distribution<double> unit (0.0, 1.0);
        levelDb += (unit (rng) - 0.5) * 6.0 + (unit (rng) < 1.0 / 12.0 ? 5.0 : 0.0);
        const int syllables = 4 + (int) (unit (rng) * 5.0);
        for (int i = 0; i < syllables; ++i)
        {
            if (unit (rng) < 0.4)
                append (testsig::sibilant (0.06 + 0.04 * unit (rng), rate, fromDb (levelDb - 8.0), (unsigned) rng()));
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
Talk dialogue (double apartDb, double seconds, unsigned seed)
{
    std::mt19937 rng (seed);
    Talk t;
    for (int turn = 0; (double) t.samples.size() < seconds * rate; ++turn)
        t.turn (rng, turn % 2, turn % 2 == 0 ? 120.0 : 135.0, turn % 2 == 0 ? -20.0 : -20.0 - apartDb);
    t.addNoiseFloor (-65.0, seed + 1);
    return t;
}

// One voice whose second half is `stepDb` under its first.
Talk halves (double stepDb, double seconds, unsigned seed)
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
Leveled level (const Talk& t, const std::vector<bool>& voicedCells, const testsig::Signal* input = nullptr)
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
double loudness (const testsig::Signal& s, const std::vector<std::pair<size_t, size_t>>& stretches)
{
    auto* state = ebur128_init (1, (unsigned long) rate, EBUR128_MODE_I);
    for (const auto& [a, b] : stretches)
        ebur128_add_frames_float (state, s.data() + a, b - a);
    double lufs = 0.0;
    ebur128_loudness_global (state, &lufs);
    ebur128_destroy (&state);
    return lufs;
}

std::vector<std::pair<size_t, size_t>> turnsOf (const Talk& t, int speaker)
{
    std::vector<std::pair<size_t, size_t>> result;
    for (const auto& turn : t.turns)
        if (turn.speaker == speaker)
            result.emplace_back (turn.start, turn.end);
    return result;
}

// Level of the noise floor in the pauses of a speaker's turns, against that speaker's loudness.
double speechToFloorDb (const testsig::Signal& s, const Talk& t, int speaker)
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
} // namespace

TEST (Leveler, BringsSpeakersAndSectionsToOneLevelAndKeepsEachFloorWhereItWas)
{
    struct Case
    {
        const char* name;
        Talk talk;
        double apartDb;
    };
    const Case cases[] = {
        { "dialogue 10 dB apart", dialogue (10.0, 90.0, 11), 10.0 },
        { "dialogue 15 dB apart", dialogue (15.0, 90.0, 12), 15.0 },
        { "halves 12 dB apart", halves (12.0, 60.0, 13), 12.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto leveled = level (c.talk, c.talk.voicedCells());
        const auto a = turnsOf (c.talk, 0), b = turnsOf (c.talk, 1);
        EXPECT_NEAR (loudness (c.talk.samples, a) - loudness (c.talk.samples, b), c.apartDb, 2.0); // the fixture itself
        EXPECT_LT (std::abs (loudness (leveled.out, a) - loudness (leveled.out, b)), 2.0);
        EXPECT_GE (leveled.figures.sections, 2);
        EXPECT_LE (leveled.figures.maxGainDb - leveled.figures.minGainDb, c.apartDb + 2.0);
        for (int speaker : { 0, 1 })
            EXPECT_NEAR (speechToFloorDb (leveled.out, c.talk, speaker), speechToFloorDb (c.talk.samples, c.talk, speaker), 3.0)
                << "speaker " << speaker;
    }
}

TEST (Leveler, LeavesEvenSpeechAlone)
{
    for (unsigned seed : { 21u, 22u, 23u })
    {
        SCOPED_TRACE (seed);
        const auto talk = halves (0.0, 120.0, seed);
        const auto leveled = level (talk, talk.voicedCells());
        const auto [lo, hi] = leveled.curve.rangeDb();
        EXPECT_GE (lo, -1.0);
        EXPECT_LE (hi, 1.0);
        EXPECT_EQ (leveled.figures.sections, 1);
    }
}

TEST (Leveler, MovesOnlyInPausesAndWithinItsRange)
{
    const auto talk = dialogue (30.0, 60.0, 31); // further apart than the range allows
    const auto leveled = level (talk, talk.voicedCells());
    EXPECT_TRUE (leveled.figures.limited);
    const auto [lo, hi] = leveled.curve.rangeDb();
    EXPECT_GE (lo, -15.0);
    EXPECT_LE (hi, 15.0);
    ASSERT_GE (leveled.curve.points.size(), 2u);

    // Between two points the gain changes; no vowel may overlap such a ramp.
    const auto& p = leveled.curve.points;
    for (size_t i = 1; i < p.size(); ++i)
    {
        if (p[i].gainDb == p[i - 1].gainDb)
            continue;
        for (const auto& [a, b] : talk.vowels)
            EXPECT_FALSE ((std::int64_t) a < p[i].frame && (std::int64_t) b > p[i - 1].frame)
                << "a ramp from " << p[i - 1].frame << " to " << p[i].frame << " runs through the vowel at " << a;
    }
}

namespace
{
// The talk through the processor, as the renderer runs it: the processed samples replace the
// talk's, and the voiced flags the engine reports for each cell are returned.
std::vector<bool> processThroughEngine (Talk& talk)
{
    ElocitaProcessor processor;
    testsig::setLayout (processor, 1, 1);
    constexpr int block = 512;
    processor.prepareToPlay (rate, block);
    const auto latency = (size_t) processor.getLatencySamples();
    EXPECT_EQ (processor.engine.hopSize() * 4, cellFrames);

    auto input = talk.samples;
    input.resize (input.size() + latency, 0.0f);
    std::vector<bool> voiced;
    int read = processor.feed.writeIndex();
    juce::AudioBuffer<float> buffer (1, block);
    juce::MidiBuffer midi;
    testsig::Signal out;
    for (size_t pos = 0; pos < input.size(); pos += block)
    {
        const int n = (int) std::min<size_t> (block, input.size() - pos);
        buffer.setSize (1, n, false, false, true);
        buffer.copyFrom (0, 0, input.data() + pos, n);
        processor.processBlock (buffer, midi);
        out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + n);
        read = processor.feed.readSince (read,
                                         [&] (const EditorFeed::Entry& e) { voiced.push_back ((e.flags & elo::FrameFlag::voiced) != 0); });
    }
    talk.samples.assign (out.begin() + (std::ptrdiff_t) latency, out.end());
    return voiced;
}

// The talk with a pause of `pauseSeconds` after every turn, holding only the floor and, in its
// middle, `sound`.
Talk withPauseSounds (const Talk& t, const testsig::Signal& sound, double pauseSeconds, double floorDb, unsigned seed)
{
    Talk result;
    size_t vowel = 0;
    for (const auto& turn : t.turns)
    {
        const auto shift = result.samples.size() - turn.start;
        result.samples.insert (result.samples.end(), t.samples.begin() + (std::ptrdiff_t) turn.start,
                               t.samples.begin() + (std::ptrdiff_t) turn.end);
        for (; vowel < t.vowels.size() && t.vowels[vowel].first < turn.end; ++vowel)
            result.vowels.emplace_back (t.vowels[vowel].first + shift, t.vowels[vowel].second + shift);
        result.turns.push_back ({ turn.start + shift, turn.end + shift, turn.speaker });
        auto pause = testsig::whiteNoise (pauseSeconds, rate, fromDb (floorDb), seed++);
        const auto at = (pause.size() - std::min (sound.size(), pause.size())) / 2;
        for (size_t i = 0; i < sound.size() && at + i < pause.size(); ++i)
            pause[at + i] += sound[i];
        result.append (pause);
    }
    return result;
}
} // namespace

// The whole road: the processor's output leveled from the voiced frames the engine reports, as
// the renderer does it.
TEST (Leveler, FollowsTheVoicesTheEngineHears)
{
    auto talk = dialogue (10.0, 60.0, 51);
    const auto original = talk.samples;
    const auto voiced = processThroughEngine (talk);

    const auto leveled = level (talk, voiced, &original);
    const auto a = turnsOf (talk, 0), b = turnsOf (talk, 1);
    EXPECT_GT (loudness (talk.samples, a) - loudness (talk.samples, b), 7.0); // the processing alone keeps them apart
    EXPECT_LT (std::abs (loudness (leveled.out, a) - loudness (leveled.out, b)), 2.0);
}

// Sounds in the pauses between a loud and a quiet stretch of speech (noise, a breath, a
// plosive) may pass the engine's voiced test for a few cells; the leveler must not give them the
// quiet stretch's gain. Through the pauses the gain holds that of the speech on either side (or
// ramps between the two), and every section keeps its distance from speech to floor.
TEST (Leveler, HoldsItsGainThroughSoundsInPauses)
{
    struct Case
    {
        const char* name;
        testsig::Signal sound;
    };
    const Case cases[] = {
        { "noise bursts", testsig::whiteNoise (0.12, rate, fromDb (-45.0), 71) },
        { "breaths", testsig::breath (0.3, rate, fromDb (-40.0), 72) },
        { "plosives", testsig::thump (rate, fromDb (-35.0), 73) },
        { "floor only", testsig::Signal() },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto talk = withPauseSounds (halves (12.0, 60.0, 74), c.sound, 1.6, -65.0, 75);
        const auto original = talk.samples;
        const auto voiced = processThroughEngine (talk);
        const auto leveled = level (talk, voiced, &original);
        const auto a = turnsOf (talk, 0), b = turnsOf (talk, 1);
        EXPECT_LT (std::abs (loudness (leveled.out, a) - loudness (leveled.out, b)), 2.0);

        int over = 0;
        double worst = -100.0;
        for (size_t v = 1; v < talk.vowels.size(); ++v)
        {
            const auto from = (std::int64_t) talk.vowels[v - 1].second, to = (std::int64_t) talk.vowels[v].first;
            if (to - from < (std::int64_t) (1.0 * rate))
                continue; // only the pauses made between turns
            const double before = leveled.curve.gainDbAt (from - 1), after = leveled.curve.gainDbAt (to);
            for (auto f = from; f < to; f += 64)
            {
                const double excess = leveled.curve.gainDbAt (f) - std::max (before, after);
                worst = std::max (worst, excess);
                over += excess > 0.5 ? 1 : 0;
            }
        }
        EXPECT_EQ (over, 0) << "the gain in a pause rose up to " << worst << " dB over the speech on both sides";
        for (int speaker : { 0, 1 })
            EXPECT_NEAR (speechToFloorDb (leveled.out, talk, speaker), speechToFloorDb (talk.samples, talk, speaker), 3.0)
                << "speaker " << speaker;
    }
}

// As a user runs it: a dialogue and a recording whose second half is 12 dB down, leveled and
// brought to a loudness target, judged on the written file.
TEST (Leveler, RendererLevelsToOneLoudnessAndReportsIt)
{
    clitest::TempDir tmp;
    struct Case
    {
        const char* name;
        Talk talk;
    };
    const Case cases[] = { { "dialogue", dialogue (10.0, 60.0, 61) }, { "halves", halves (12.0, 60.0, 62) } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto input = tmp / "in.wav", output = tmp / "out.wav", report = tmp / "out.json";
        clitest::writeAudio (input, { c.talk.samples }, rate, 24);
        const auto run = clitest::runCli ({ "-y", "--level", "--loudness", "-20", "--report", report.getFullPathName(),
                                            input.getFullPathName(), output.getFullPathName() });
        ASSERT_EQ (run.exitCode, 0) << run.output;
        const auto written = clitest::readAudio (output);
        testsig::Signal out (written.getReadPointer (0), written.getReadPointer (0) + written.getNumSamples());
        EXPECT_NEAR (loudness (out, { { 0, out.size() } }), -20.0, 0.2);
        EXPECT_LT (std::abs (loudness (out, turnsOf (c.talk, 0)) - loudness (out, turnsOf (c.talk, 1))), 2.0);

        const auto json = juce::JSON::parse (report);
        const auto* leveler = json.getProperty ("leveler", {}).getDynamicObject();
        ASSERT_NE (leveler, nullptr) << report.loadFileAsString();
        EXPECT_GT ((double) leveler->getProperty ("max_gain_db") - (double) leveler->getProperty ("min_gain_db"), 7.0);
        EXPECT_GT ((double) leveler->getProperty ("loudness_range_before_lu"), 6.0);
        EXPECT_LT ((double) leveler->getProperty ("loudness_range_after_lu"), 6.0);
    }
}

TEST (Leveler, NoSpeechNoCurve)
{
    const auto noise = testsig::whiteNoise (10.0, rate, 0.1f, 41);
    cli::EnergyRecorder energy;
    energy.prepare (1, rate);
    const float* channel = noise.data();
    energy.add (&channel, (int) noise.size());
    cli::Leveler leveler ({ rate, 1, cellFrames, 15.0 });
    leveler.measure (energy.map());
    cli::Leveler::Figures figures;
    EXPECT_TRUE (leveler.decide (std::vector<bool> (noise.size() / cellFrames, false), figures).empty());
    EXPECT_EQ (figures.sections, 0);
}

TEST (GainCurve, FollowsStraightLinesInDbAndIsFlatOutside)
{
    cli::GainCurve curve;
    curve.points = { { 100, -6.0 }, { 200, 6.0 }, { 300, 6.0 } };
    std::vector<float> gains (400);
    for (int split : { 400, 1, 64, 150 }) // in one go and in pieces
    {
        SCOPED_TRACE (split);
        for (int start = 0; start < 400; start += split)
            curve.fill (start, std::min (split, 400 - start), gains.data() + start);
        for (int f : { 0, 50, 100, 150, 175, 200, 250, 300, 399 })
            EXPECT_NEAR (20.0 * std::log10 (gains[(size_t) f]), curve.gainDbAt (f), 1e-4) << "frame " << f;
    }
    EXPECT_DOUBLE_EQ (curve.gainDbAt (0), -6.0);
    EXPECT_DOUBLE_EQ (curve.gainDbAt (150), 0.0);
    EXPECT_DOUBLE_EQ (curve.gainDbAt (1000), 6.0);
}

// A leveler's move lasts seconds: every frame of a long ramp stays on the line, in any pieces
// (the fill steps several frames at a time and must not drift over a long run).
TEST (GainCurve, LongRampsStayOnTheLineAtEveryFrame)
{
    struct Case
    {
        double fromDb, toDb;
        std::int64_t length;
    };
    for (const auto& c : { Case { -15.0, 15.0, 480000 }, Case { 3.0, -9.0, 96001 }, Case { 0.0, 0.5, 7 } })
        for (int split : { 480000, 8192, 4093, 3 })
        {
            SCOPED_TRACE (testing::Message() << c.fromDb << " to " << c.toDb << " dB over " << c.length << ", in pieces of " << split);
            cli::GainCurve curve;
            curve.points = { { 1000, c.fromDb }, { 1000 + c.length, c.toDb } };
            const auto total = (int) (c.length + 2000);
            std::vector<float> gains ((size_t) total);
            for (int start = 0; start < total; start += split)
                curve.fill (start, std::min (split, total - start), gains.data() + start);
            double worst = 0.0;
            for (int f = 0; f < total; ++f)
                worst = std::max (worst, std::abs (20.0 * std::log10 ((double) gains[(size_t) f]) - curve.gainDbAt (f)));
            EXPECT_LT (worst, 1e-4);
        }
}
