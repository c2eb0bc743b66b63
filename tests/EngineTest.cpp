// The engine on its own, with sound run through it as the processor does: the analysis filters,
// the frame records, the band split, and the decisions against the plain walk through the history.
// WordDecisionsTest.cpp checks segmentation and decisions on frame records written directly.
#include "EngineTestAccess.h"
#include "ReferenceDecisions.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

using elo::FrameFlag;

namespace
{
constexpr double rate = 48000.0;

// Runs a mono signal through the engine as the processor does: the samples up to each hop's end,
// then the end of the hop, whose decision (once the lookahead has filled) goes to onDecision,
// which returns false to stop. Returns the processed signal.
template <typename OnDecision>
testsig::Signal runEngine (elo::Engine& e, const testsig::Signal& s, const elo::BlockSettings& b, OnDecision&& onDecision)
{
    auto left = s, right = s;
    std::vector<float> dryLeft (s.size()), dryRight (s.size());
    for (size_t l = 0; l < s.size();)
    {
        const auto n = std::min (s.size() - l, (size_t) e.samplesLeftInHop());
        const bool hopDone = e.processRun (left.data() + l, right.data() + l, dryLeft.data() + l, dryRight.data() + l, (int) n, b);
        l += n;

        if (hopDone)
            if (const auto decision = e.endOfHop (b); decision && ! onDecision (*decision))
                break;
    }
    return left;
}

testsig::Signal runEngine (elo::Engine& e, const testsig::Signal& s, const elo::BlockSettings& b = {})
{
    return runEngine (e, s, b, [] (const elo::Decision&) { return true; });
}

std::unique_ptr<elo::Engine> preparedEngine (double sampleRate, bool highVoice = true)
{
    auto e = std::make_unique<elo::Engine>();
    e->prepare (sampleRate);
    e->setVoice (highVoice);
    return e;
}

} // namespace

//==============================================================================
// The levels of the four analysis bands for a steady tone, against the tone's own: each corner
// where its filter says (a second-order Butterworth section is 3 dB down there, the sibilance
// band's two sections with Q = 0.9 are 1.83 dB down), the corners limited to 0.45 x the rate,
// and only the sibilance band moving with the voice.
TEST (EngineFilters, BandLevelsOfTonesMatchTheCorners)
{
    enum Band
    {
        full,
        low,
        voice,
        sibilance
    };
    enum Voice
    {
        both,
        highOnly,
        lowOnly
    };
    struct Case
    {
        double rate;
        Voice voice;
        double hz;
        Band band;
        double minDb, maxDb;
    };
    constexpr double butterworthCorner = -3.0106, sibilanceCorner = -1.8303, near = 0.02;
    const Case cases[] = {
        // corners
        { 48000, both, 40, full, butterworthCorner - near, butterworthCorner + near },
        { 48000, both, 150, low, butterworthCorner - near, butterworthCorner + near },
        { 48000, both, 250, voice, butterworthCorner - near, butterworthCorner + near },
        { 48000, both, 3500, voice, butterworthCorner - near, butterworthCorner + near },
        { 48000, highOnly, 6000, sibilance, sibilanceCorner - near, sibilanceCorner + near },
        { 48000, lowOnly, 4500, sibilance, sibilanceCorner - near, sibilanceCorner + near },
        { 8000, both, 3500, voice, butterworthCorner - near, butterworthCorner + near },
        { 8000, both, 3600, sibilance, sibilanceCorner - near, sibilanceCorner + near },
        { 11025, highOnly, 4961.25, sibilance, sibilanceCorner - near, sibilanceCorner + near },
        { 11025, lowOnly, 4500, sibilance, sibilanceCorner - near, sibilanceCorner + near },
        // passbands and stopbands
        { 48000, both, 1000, full, -0.1, 0.1 },
        { 48000, both, 10, full, -100, -20 },
        { 48000, both, 50, low, -0.5, 0.1 },
        { 48000, both, 1000, low, -100, -25 },
        { 48000, both, 1000, voice, -0.5, 0.1 },
        { 48000, both, 50, voice, -100, -20 },
        { 48000, both, 12000, voice, -100, -15 },
        { 48000, both, 12000, sibilance, -0.5, 2.0 },
        { 48000, both, 1000, sibilance, -200, -40 },
        { 48000, highOnly, 4500, sibilance, -100, -5 },
    };

    constexpr float amplitude = 0.5f; // a level of -9.03 dB
    const double toneDb = 10.0 * std::log10 (amplitude * amplitude / 2.0);

    for (const auto& c : cases)
    {
        for (bool highVoice : { true, false })
        {
            if ((c.voice == highOnly && ! highVoice) || (c.voice == lowOnly && highVoice))
                continue;

            SCOPED_TRACE (std::to_string (c.rate) + " Hz rate, " + (highVoice ? "high" : "low") + " voice, " + std::to_string (c.hz)
                          + " Hz, band " + std::to_string ((int) c.band));
            auto e = preparedEngine (c.rate, highVoice);
            runEngine (*e, testsig::sine (c.hz, 1.5, c.rate, amplitude));

            // The mean power of the frames of the last second, after half a second to settle.
            const auto framesPerSecond = (std::int64_t) std::lround (c.rate / e->hopSize());
            double power = 0.0;
            for (auto k = e->frameIndex() - framesPerSecond; k < e->frameIndex(); ++k)
            {
                const auto& r = e->record (k);
                const float db[] = { r.fullDb, r.lowDb, r.voiceDb, r.sibDb };
                power += std::pow (10.0, db[c.band] / 10.0) / (double) framesPerSecond;
            }
            const double gainDb = 10.0 * std::log10 (power) - toneDb;
            EXPECT_GE (gainDb, c.minDb);
            EXPECT_LE (gainDb, c.maxDb);
        }
    }
}

TEST (EngineFilters, VoiceChangeKeepsTheFilterMemories)
{
    // Switching the voice there and back again mid-stream leaves every memory where it was.
    const auto first = testsig::concat ({ testsig::vowel (150, 0.3, rate, 0.3f), testsig::whiteNoise (0.1, rate, 0.2f, 4) });
    const auto second = testsig::concat ({ testsig::whiteNoise (0.1, rate, 0.2f, 5), testsig::vowel (180, 0.3, rate, 0.3f) });

    auto straight = preparedEngine (rate);
    auto switched = preparedEngine (rate);
    EXPECT_EQ (runEngine (*switched, first), runEngine (*straight, first));
    switched->setVoice (false);
    EXPECT_FALSE (switched->highVoice());
    switched->setVoice (true);
    EXPECT_EQ (runEngine (*switched, second), runEngine (*straight, second));
    for (std::int64_t k = 0; k < straight->frameIndex(); ++k)
        EXPECT_EQ (switched->record (k).sibDb, straight->record (k).sibDb) << k;
}

TEST (EngineFilters, BandSplitAtUnityGainsSumsBackToTheSample)
{
    for (bool high : { true, false })
    {
        SCOPED_TRACE (high ? "high voice" : "low voice");
        auto e = preparedEngine (rate, high);
        const auto noise = testsig::whiteNoise (0.3, rate, 0.8f, 21);
        const auto out = runEngine (*e, noise); // every amount at 0: the gains stay at unity
        const auto latency = (size_t) e->latencySamples();

        int off = 0;
        size_t firstOff = 0;
        for (size_t i = 0; i + latency < out.size(); ++i)
            if (std::abs ((double) out[i + latency] - noise[i]) > 1e-12 && off++ == 0)
                firstOff = i;
        EXPECT_EQ (off, 0) << "first at sample " << firstOff;
    }
}

//==============================================================================
TEST (EngineAnalysis, SilenceReadsTheFloorAndLeavesThePhraseLevel)
{
    auto e = preparedEngine (rate);
    runEngine (*e, testsig::silence (0.2, rate));

    ASSERT_EQ (e->frameIndex(), 150);
    for (int k = 0; k < 150; ++k)
    {
        SCOPED_TRACE (k);
        const auto& r = e->record (k);
        EXPECT_EQ (r.fullDb, -140.0f);
        EXPECT_EQ (r.lowDb, -140.0f);
        EXPECT_EQ (r.voiceDb, -140.0f);
        EXPECT_EQ (r.sibDb, -140.0f);
        EXPECT_EQ (r.flags, FrameFlag::silent);
        EXPECT_EQ (e->wordAt (k), -1);
    }
    EXPECT_EQ (e->phraseDb(), -30.0);
}

TEST (EngineAnalysis, ToneIsVoicedAndMovesThePhraseLevel)
{
    auto e = preparedEngine (rate);
    runEngine (*e, testsig::vowel (200, 0.5, rate, 0.1f));

    int voicedFrames = 0;
    for (int k = 40; k < e->frameIndex(); ++k)
        voicedFrames += (e->record (k).flags & FrameFlag::voiced) != 0 ? 1 : 0;
    EXPECT_EQ (voicedFrames, e->frameIndex() - 40);
    EXPECT_GT (elo::EngineTestAccess::analysis (*e).periodicity(), 0.95);

    // One more hop: the phrase level moves by the fixed fraction of the difference.
    const double before = e->phraseDb();
    runEngine (*e, testsig::vowel (200, 64.0 / rate, rate, 0.1f));
    const auto& r = e->record (e->frameIndex() - 1);
    ASSERT_NE (r.flags & FrameFlag::voiced, 0);
    EXPECT_DOUBLE_EQ (e->phraseDb(), before + (r.fullDb - before) * 0.0005331911363917197);
}

TEST (EngineAnalysis, WhiteNoiseIsNeverVoicedAndIsSibilantWhenLoud)
{
    auto e = preparedEngine (rate);
    runEngine (*e, testsig::whiteNoise (1.0, rate, 0.3f, 99));

    int sibilantFrames = 0, voicedFrames = 0;
    double fullOverSib = 0.0, sibOverVoice = 0.0;
    const auto frames = (double) (e->frameIndex() - 8);
    for (int k = 8; k < e->frameIndex(); ++k)
    {
        const auto& r = e->record (k);
        voicedFrames += (r.flags & FrameFlag::voiced) != 0 ? 1 : 0;
        fullOverSib += (r.fullDb - r.sibDb) / frames;
        sibOverVoice += (r.sibDb - r.voiceDb) / frames;
        sibilantFrames += (r.flags & FrameFlag::sibilant) != 0 ? 1 : 0;
    }
    EXPECT_EQ (voicedFrames, 0);
    EXPECT_NEAR (fullOverSib, 0.6, 0.3);
    EXPECT_NEAR (sibOverVoice, 7.7, 0.5);
    EXPECT_GE (sibilantFrames, 0.95 * frames);
}

TEST (EngineAnalysis, FrameExactlyAtTheGateIsNotSilent)
{
    struct Case
    {
        double meanSquare;
        bool silent;
    };
    // The gate is -62 dB while the phrase level is at its start of -30 dB.
    const Case cases[] = { { std::pow (10.0, -6.2) - 1e-14, false }, { std::pow (10.0, -6.2001), true } };
    constexpr int hopSize = 64;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.meanSquare);
        elo::Periodicity pitch;
        pitch.prepare (rate);
        elo::FrameAnalysis analysis;
        analysis.prepare (rate);
        auto history = std::make_unique<elo::FrameHistory>();

        analysis.state().bandEnergy[0][0] = c.meanSquare * hopSize; // the full band
        analysis.analyseHop (0, hopSize, pitch, *history);
        EXPECT_EQ ((history->record (0).flags & FrameFlag::silent) != 0, c.silent) << history->record (0).fullDb;
        if (! c.silent)
        {
            EXPECT_EQ (history->record (0).fullDb, -62.0f);
        }
    }
}

TEST (EngineAnalysis, PlosiveNeedsALowBandJumpWithinEightFrames)
{
    auto e = preparedEngine (rate);
    runEngine (*e, testsig::concat ({ testsig::silence (0.1, rate), testsig::thump (rate, 0.8f), testsig::silence (0.1, rate) }));

    int plosiveFrames = 0;
    for (int k = 0; k < e->frameIndex(); ++k)
        plosiveFrames += (e->record (k).flags & FrameFlag::plosive) != 0 ? 1 : 0;
    EXPECT_GE (plosiveFrames, 1);

    // A pitched vowel, however low, is not a plosive.
    auto vowel = preparedEngine (rate);
    runEngine (*vowel, testsig::vowel (110, 1.0, rate, 0.5f));
    plosiveFrames = 0;
    for (int k = 40; k < vowel->frameIndex(); ++k)
        plosiveFrames += (vowel->record (k).flags & FrameFlag::plosive) != 0 ? 1 : 0;
    EXPECT_EQ (plosiveFrames, 0);
}

//==============================================================================
// The word statistics come from running sums kept by analysis and segmentation; every decision
// must be the one the plain walk through the history gives.
TEST (EngineDecisions, RunningSumsDecideAsTheWalkThroughTheHistory)
{
    struct Case
    {
        const char* name;
        testsig::Signal signal;
        double rate;
        bool longWords; // else words, splits and breaths of every kind
    };
    const Case cases[] = {
        { "continuous speech over a noise floor", testsig::continuousSpeech (30.0, rate, 1), rate, true },
        { "words and pauses", testsig::wordsAndPauses (rate), rate, false },
        { "words and pauses at 44.1 kHz", testsig::wordsAndPauses (44100.0), 44100.0, false },
    };

    elo::BlockSettings block; // every process at 100 %
    block.even = block.endings = block.sDepth = 1.0;
    block.consonantLiftDb = elo::tuning::consonantFullLiftDb;
    block.plosiveCutDb = elo::tuning::plosiveFullCutDb;
    block.breathCutDb = elo::tuning::breathFullCutDb;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto e = preparedEngine (c.rate);
        reference::Decider expected;
        int decisions = 0, cutWords = 0, heard = 0, breaths = 0, splits = 0;
        double largestDifference = 0.0;

        // Stops the case at its first difference.
        runEngine (*e, c.signal, block,
                   [&] (const elo::Decision& got)
                   {
                       const auto want = expected.decide (*e, block);
                       const auto p = e->playbackFrame();
                       const auto& state = elo::EngineTestAccess::decisions (*e).state();
                       ++decisions;
                       cutWords += expected.lastWordWasCut ? 1 : 0;
                       heard += want.wordHeard ? 1 : 0;
                       breaths += want.wordGainDb == block.breathCutDb ? 1 : 0;
                       splits += e->wordAt (p) >= 0 && e->wordAt (p - 1) >= 0 && e->wordAt (p) != e->wordAt (p - 1) ? 1 : 0;

                       // Only the order of the power summation differs, which can move the word's
                       // mean level by a rounding step of its float.
                       const double difference = std::abs (got.wordGainDb - want.wordGainDb);
                       largestDifference = std::max (largestDifference, difference);
                       const bool same = difference <= 1e-5 && got.wordHeard == want.wordHeard && got.breath == want.breath
                                         && got.sDb == want.sDb && got.pDb == want.pDb && state.countedWord == expected.countedWord
                                         && state.plosiveHold == expected.plosiveHold
                                         && std::abs (state.targets.word - expected.targetWord) <= 1e-6 * expected.targetWord;
                       EXPECT_TRUE (same) << "frame " << p << ": word gain " << got.wordGainDb << " / " << want.wordGainDb << ", heard "
                                          << got.wordHeard << " / " << want.wordHeard << ", breath " << got.breath << " / " << want.breath
                                          << ", S " << got.sDb << " / " << want.sDb << ", P " << got.pDb << " / " << want.pDb
                                          << ", counted word " << state.countedWord << " / " << expected.countedWord << ", plosive hold "
                                          << state.plosiveHold << " / " << expected.plosiveHold << ", word target " << state.targets.word
                                          << " / " << expected.targetWord;
                       return same;
                   });

        std::printf ("    %s: %d decisions, %d words heard, largest word gain difference %.3g dB\n", c.name, decisions, heard,
                     largestDifference);
        EXPECT_GT (heard, 0);
        if (c.longWords)
        {
            // Many decisions saw words run into the 1.5 s limit (a latched dip once made that most;
            // a dip that starts again splits the floor's long pauses: about 1 in 22 now).
            EXPECT_GT (cutWords, decisions / 40);
        }
        else
        {
            EXPECT_GT (breaths, 0);
            EXPECT_GT (splits, 0);
        }
    }
}

//==============================================================================
// What preparing for a rate sizes, clears and keeps, through the processor that prepares it.
TEST (EnginePreparation, SizesFollowTheSampleRate)
{
    struct Row
    {
        double rate;
        int hop, latency, delaySize, pitchDecimation;
    };
    const Row rows[] = {
        { 8000, 16, 2400, 4096, 1 },   { 22050, 29, 4350, 8192, 2 },    { 32000, 43, 6450, 8192, 3 },    { 44100, 59, 8850, 16384, 4 },
        { 48000, 64, 9600, 16384, 4 }, { 88200, 118, 17700, 32768, 7 }, { 96000, 128, 19200, 32768, 8 }, { 192000, 256, 38400, 65536, 16 },
    };

    ElocitaProcessor p;
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.rate);
        p.prepareToPlay (row.rate, 512);
        const auto& delay = elo::EngineTestAccess::gains (p.engine).state();
        const auto& pitch = elo::EngineTestAccess::periodicity (p.engine).state();
        EXPECT_EQ (p.engine.hopSize(), row.hop);
        EXPECT_EQ (p.getLatencySamples(), row.latency);
        EXPECT_EQ (delay.delaySize, row.delaySize);
        EXPECT_EQ ((int) delay.delayLeft.size(), row.delaySize);
        EXPECT_EQ (pitch.decimation, row.pitchDecimation);
        EXPECT_EQ ((int) pitch.ring.size(), 1024);
    }
}

TEST (EnginePreparation, ResetsHistoryAndKeepsWhatItShould)
{
    ElocitaProcessor p;
    p.prepareToPlay (48000.0, 512);
    testsig::run (p, { testsig::vowel (150, 1.0, 48000, 0.3f) }, 512, 1);

    auto& decisions = elo::EngineTestAccess::decisions (p.engine).state();
    const auto& words = elo::EngineTestAccess::words (p.engine);
    decisions.wordGainDb = 4.0;
    p.prepareToPlay (48000.0, 512);

    EXPECT_EQ (p.engine.frameIndex(), 0);
    EXPECT_EQ (words.wordCounter(), 0);
    EXPECT_EQ (words.currentWord(), -1);
    EXPECT_DOUBLE_EQ (p.engine.phraseDb(), -30.0);
    EXPECT_EQ (p.feed.wordsHeard.load(), 0);
    EXPECT_DOUBLE_EQ (decisions.wordGainDb, 4.0); // left alone, so the map fades from it
    for (int i = 0; i < elo::FrameHistory::historySize; ++i)
    {
        ASSERT_EQ (p.engine.wordAt (i), -1);
        ASSERT_EQ (p.engine.record (i).flags, elo::FrameFlag::silent);
        ASSERT_EQ (p.engine.record (i).fullDb, -120.0f);
    }
    for (auto x : elo::EngineTestAccess::gains (p.engine).state().delayLeft)
        ASSERT_EQ (x, 0.0f);
}

// The gains move toward their targets with fixed time constants: after one time constant a
// step has gone 1 - 1/e of the way, at any rate.
TEST (EngineGains, SmoothingTimeConstants)
{
    struct Case
    {
        const char* what;
        double elo::BlockSettings::*coefficient;
        double seconds;
    };
    const Case cases[] = {
        { "word gain", &elo::BlockSettings::aWord, elo::tuning::wordGainSeconds },
        { "S and P cut attack", &elo::BlockSettings::aFast, elo::tuning::cutAttackSeconds },
        { "S cut release", &elo::BlockSettings::aSRelease, elo::tuning::sCutReleaseSeconds },
        { "P cut release", &elo::BlockSettings::aPRelease, elo::tuning::pCutReleaseSeconds },
    };

    for (const double sampleRate : { 44100.0, 48000.0, 96000.0 })
    {
        const auto e = preparedEngine (sampleRate);
        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::string (c.what) + " at " + std::to_string (sampleRate));
            const double a = e->smoothing().*c.coefficient;
            double gain = 1.0;
            for (int i = 0; i < (int) std::lround (c.seconds * sampleRate); ++i)
                gain += a * (0.0 - gain);
            EXPECT_NEAR (gain, std::exp (-1.0), 0.01);
        }
    }
}
