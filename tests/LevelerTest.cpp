// The leveler of --level on talk made in the test: phrases of syllables over a noise floor, by
// one or two voices at known levels, with the voiced stretches known. Levels are judged with
// libebur128, not with the leveler's own meter.
#include "CliTestFiles.h"
#include "LevelerTalk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

using namespace levtest;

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
