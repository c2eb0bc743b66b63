// The engine on its own: filters, frame analysis, segmentation and decisions, with small fixtures
// that write frame records directly where the sound itself does not matter.
#include "Engine.h"
#include "ReferenceDecisions.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

using elo::FrameFlag;

namespace
{
constexpr double rate = 48000.0;

void expectSameBiquad (const elo::Biquad& a, const elo::Biquad& b)
{
    EXPECT_DOUBLE_EQ (a.b0, b.b0);
    EXPECT_DOUBLE_EQ (a.b1, b.b1);
    EXPECT_DOUBLE_EQ (a.b2, b.b2);
    EXPECT_DOUBLE_EQ (a.a1, b.a1);
    EXPECT_DOUBLE_EQ (a.a2, b.a2);
}

// Runs samples through analysis and segmentation the way the block pipeline does.
void analyse (elo::Engine& e, const testsig::Signal& s)
{
    for (float x : s)
    {
        e.analyseSample (x);
        if (e.hopComplete())
        {
            e.analyseHop();
            e.segmentWords();
            ++e.frameIndex;
        }
    }
}

// Writes one frame record and segments it, as if the hop had just been analysed.
void pushFrame (elo::Engine& e, std::uint8_t flags, float fullDb)
{
    elo::FrameRecord r;
    r.fullDb = fullDb;
    r.flags = flags;
    e.writeRecord (e.frameIndex, r);
    e.segmentWords();
    ++e.frameIndex;
}

void pushFrames (elo::Engine& e, int count, std::uint8_t flags, float fullDb)
{
    for (int i = 0; i < count; ++i)
        pushFrame (e, flags, fullDb);
}

// A decision fixture: frame records and word ids placed directly in the history.
struct DecisionFixture : ::testing::Test
{
    elo::Engine e;
    elo::BlockSettings block;

    void SetUp() override
    {
        e.prepare (rate);
        block.aWord = block.aFast = block.aSRelease = block.aPRelease = 1.0;
    }

    void setFrames (std::int64_t from, std::int64_t to, float fullDb, std::uint8_t flags, int word)
    {
        for (auto k = from; k <= to; ++k)
        {
            elo::FrameRecord r;
            r.fullDb = fullDb;
            r.flags = flags;
            e.writeRecord (k, r);
            e.wordOf[elo::Engine::ringIndex (k)] = word;
        }
    }

    elo::Decision decideAt (std::int64_t p)
    {
        e.frameIndex = p + e.lookaheadFrames;
        e.rebuildRunningSums(); // the frames were placed directly, not analysed one after another
        return e.decidePlaybackFrame (block);
    }
};
} // namespace

//==============================================================================
TEST (EngineFilters, CoefficientsAt48kHz)
{
    elo::Engine e;
    e.prepare (rate);
    EXPECT_NEAR (e.fullBandHP.b0, 0.996304407725, 1e-11);
    EXPECT_NEAR (e.fullBandHP.b2, 0.996304407725, 1e-11);
    EXPECT_NEAR (e.fullBandHP.b1, -1.99260881545, 1e-10);
    EXPECT_NEAR (e.fullBandHP.a1, -1.99259515826, 1e-10);
    EXPECT_NEAR (e.fullBandHP.a2, 0.992622472637, 1e-11);
    EXPECT_NEAR (e.sibilanceHP.b0, 0.612816380458, 1e-11);
    EXPECT_NEAR (e.sibilanceHP.b1, -1.22563276092, 1e-10);
    EXPECT_NEAR (e.sibilanceHP.a1, -1.01534742412, 1e-10);
    EXPECT_NEAR (e.sibilanceHP.a2, 0.435918097711, 1e-11);
}

TEST (EngineFilters, CornersAreLimitedToJustUnderNyquist)
{
    using elo::designBiquad;
    using elo::FilterType;

    struct Case
    {
        double rate;
        bool high;
        double sibilanceHz, splitHz;
    };
    const Case cases[] = {
        { 8000, true, 3600, 3600 },
        { 8000, false, 3600, 3600 },
        { 11025, true, 4961.25, 4961.25 },
        { 11025, false, 4500, 4200 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.rate) + (c.high ? " high" : " low"));
        elo::Engine e;
        e.prepare (c.rate);
        e.setVoice (c.high);
        expectSameBiquad (e.sibilanceHP, designBiquad (FilterType::highPass, c.sibilanceHz, 1.8, c.rate));
        expectSameBiquad (e.sibilanceSplitLP, designBiquad (FilterType::lowPass, c.splitHz, 1.4142, c.rate));
        expectSameBiquad (e.voiceLP, designBiquad (FilterType::lowPass, 3500, 1.4142, c.rate));
    }
}

TEST (EngineFilters, VoiceSwitchMovesOnlyTheSibilanceFilters)
{
    elo::Engine e;
    e.prepare (44100.0);
    const elo::Engine high = e;
    e.fullLowState.s1[0] = 0.25; // states survive a voice change
    e.setVoice (false);

    EXPECT_FALSE (e.highVoice);
    EXPECT_EQ (e.fullLowState.s1[0], 0.25);
    expectSameBiquad (e.fullBandHP, high.fullBandHP);
    expectSameBiquad (e.lowBandLP, high.lowBandLP);
    expectSameBiquad (e.voiceHP, high.voiceHP);
    expectSameBiquad (e.voiceLP, high.voiceLP);
    expectSameBiquad (e.pitchLP, high.pitchLP);
    expectSameBiquad (e.plosiveSplitHP, high.plosiveSplitHP);
    EXPECT_NE (e.sibilanceHP.b0, high.sibilanceHP.b0);
    EXPECT_NE (e.sibilanceSplitLP.b0, high.sibilanceSplitLP.b0);
}

TEST (EngineFilters, BandSplitSumsBackToTheSample)
{
    for (bool high : { true, false })
    {
        elo::Engine e;
        e.prepare (rate);
        e.setVoice (high);
        const auto noise = testsig::whiteNoise (0.1, rate, 0.8f, 21);
        for (size_t i = 0; i < noise.size(); ++i)
        {
            const auto parts = e.splitBands (elo::Double2 { noise[i], -noise[i] });
            const auto sum = parts.lo + parts.mid + parts.hs;
            ASSERT_NEAR (sum[0], noise[i], 1e-12) << i;
            ASSERT_NEAR (sum[1], -noise[i], 1e-12) << i;
        }
    }
}

//==============================================================================
TEST (EngineAnalysis, SilenceReadsTheFloorAndLeavesThePhraseLevel)
{
    elo::Engine e;
    e.prepare (rate);
    analyse (e, testsig::silence (0.2, rate));

    ASSERT_EQ (e.frameIndex, 150);
    for (int k = 0; k < 150; ++k)
    {
        const auto& r = e.record (k);
        ASSERT_EQ (r.fullDb, -140.0f);
        ASSERT_EQ (r.lowDb, -140.0f);
        ASSERT_EQ (r.voiceDb, -140.0f);
        ASSERT_EQ (r.sibDb, -140.0f);
        ASSERT_EQ (r.flags, FrameFlag::silent);
        ASSERT_EQ (e.wordAt (k), -1);
    }
    EXPECT_EQ (e.phraseDb, -30.0);
}

TEST (EngineAnalysis, ToneIsVoicedAndMovesThePhraseLevel)
{
    elo::Engine e;
    e.prepare (rate);
    analyse (e, testsig::vowel (200, 0.5, rate, 0.1f));

    int voicedFrames = 0;
    for (int k = 40; k < e.frameIndex; ++k)
        voicedFrames += (e.record (k).flags & FrameFlag::voiced) != 0 ? 1 : 0;
    EXPECT_EQ (voicedFrames, e.frameIndex - 40);
    EXPECT_GT (e.periodicity, 0.95);

    // One more hop: the phrase level moves by the fixed fraction of the difference.
    const double before = e.phraseDb;
    analyse (e, testsig::vowel (200, 64.0 / rate, rate, 0.1f));
    const auto& r = e.record (e.frameIndex - 1);
    ASSERT_NE (r.flags & FrameFlag::voiced, 0);
    EXPECT_DOUBLE_EQ (e.phraseDb, before + (r.fullDb - before) * 0.0005331911363917197);
}

TEST (EngineAnalysis, WhiteNoiseIsNeverVoicedAndIsSibilantWhenLoud)
{
    elo::Engine e;
    e.prepare (rate);
    analyse (e, testsig::whiteNoise (1.0, rate, 0.3f, 99));

    int sibilantFrames = 0;
    double fullOverSib = 0.0, sibOverVoice = 0.0;
    const auto frames = (double) (e.frameIndex - 8);
    for (int k = 8; k < e.frameIndex; ++k)
    {
        const auto& r = e.record (k);
        ASSERT_EQ (r.flags & FrameFlag::voiced, 0) << k;
        fullOverSib += (r.fullDb - r.sibDb) / frames;
        sibOverVoice += (r.sibDb - r.voiceDb) / frames;
        sibilantFrames += (r.flags & FrameFlag::sibilant) != 0 ? 1 : 0;
    }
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

    for (const auto& c : cases)
    {
        elo::Engine e;
        e.prepare (rate);
        e.bandEnergy[0][0] = c.meanSquare * e.hopSize; // the full band
        e.analyseHop();
        EXPECT_EQ ((e.record (0).flags & FrameFlag::silent) != 0, c.silent) << e.record (0).fullDb;
        if (! c.silent)
        {
            EXPECT_EQ (e.record (0).fullDb, -62.0f);
        }
    }
}

TEST (EngineAnalysis, PlosiveNeedsALowBandJumpWithinEightFrames)
{
    elo::Engine e;
    e.prepare (rate);
    analyse (e, testsig::concat ({ testsig::silence (0.1, rate), testsig::thump (rate, 0.8f), testsig::silence (0.1, rate) }));

    int plosiveFrames = 0;
    for (int k = 0; k < e.frameIndex; ++k)
        plosiveFrames += (e.record (k).flags & FrameFlag::plosive) != 0 ? 1 : 0;
    EXPECT_GE (plosiveFrames, 1);

    // A pitched vowel, however low, is not a plosive.
    elo::Engine vowel;
    vowel.prepare (rate);
    analyse (vowel, testsig::vowel (110, 1.0, rate, 0.5f));
    for (int k = 40; k < vowel.frameIndex; ++k)
        ASSERT_EQ (vowel.record (k).flags & FrameFlag::plosive, 0) << k;
}

//==============================================================================
TEST (EngineSegmentation, PausesOfUpTo25FramesAreBridged)
{
    elo::Engine e;
    e.prepare (rate);
    const auto voiced = FrameFlag::voiced;

    pushFrames (e, 10, voiced, -20.0f);
    pushFrames (e, 25, FrameFlag::silent, -140.0f);
    pushFrames (e, 10, voiced, -20.0f);
    for (int k = 0; k < 45; ++k)
        ASSERT_EQ (e.wordAt (k), 1) << k;
    EXPECT_NE (e.record (0).flags & FrameFlag::wordStart, 0);
    EXPECT_EQ (e.record (20).flags, FrameFlag::silent); // bridged frames stay silent

    pushFrames (e, 26, FrameFlag::silent, -140.0f);
    EXPECT_EQ (e.wordAt (45 + 24), 1);
    EXPECT_EQ (e.wordAt (45 + 25), -1);
    pushFrame (e, voiced, -20.0f);
    EXPECT_EQ (e.wordAt (e.frameIndex - 1), 2);
    EXPECT_EQ (e.wordCounter, 2);
}

TEST (EngineSegmentation, DipsSplitWordsOnlyWithinTheirLimits)
{
    struct Case
    {
        const char* name;
        int before, dip;
        int expectedWords;
    };
    // A dip needs 46 frames of word before it, and the rise must come within 75 frames of its minimum.
    const Case cases[] = {
        { "dip after 60 frames, short", 60, 20, 2 },
        { "dip after 30 frames", 30, 20, 1 },
        { "rise 100 frames after the minimum", 60, 100, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        elo::Engine e;
        e.prepare (rate);
        pushFrames (e, c.before, FrameFlag::voiced, -20.0f);
        pushFrames (e, c.dip, FrameFlag::voiced, -40.0f);
        pushFrames (e, 20, FrameFlag::voiced, -20.0f);
        EXPECT_EQ (e.wordCounter, c.expectedWords);

        if (c.expectedWords == 2)
        {
            // The new word starts at the dip's minimum, which is marked.
            const auto start = e.wordStartFrame;
            EXPECT_NE (e.record (start).flags & FrameFlag::wordStart, 0);
            EXPECT_EQ (e.wordAt (start - 1), 1);
            EXPECT_EQ (e.wordAt (start), 2);
            EXPECT_EQ (e.wordAt (e.frameIndex - 1), 2);
        }
    }
}

//==============================================================================
TEST_F (DecisionFixture, EvenWordsMovesWordsTowardThePhraseLevel)
{
    struct Case
    {
        float meanDb;
        std::uint8_t flags;
        double expectedDb;
    };
    block.even = 0.5;
    const Case cases[] = {
        { -30.0f, FrameFlag::voiced, 0.0 },
        { -42.0f, FrameFlag::voiced, 4.0 },  // 12 dB under: +8 x even
        { -10.0f, FrameFlag::voiced, -4.0 }, // 20 dB over: -8 x even
        { -34.0f, FrameFlag::voiced, 2.0 },
        { -42.0f, 0, 0.0 },                  // not voiced: left alone
        { -61.0f, FrameFlag::voiced, 0.0 },  // 30 dB or more under: left alone
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.meanDb);
        SetUp();
        setFrames (200, 500, c.meanDb, c.flags, 1);
        const auto d = decideAt (250);
        EXPECT_NEAR (d.wordGainDb, c.expectedDb, 1e-5);
        EXPECT_TRUE (d.wordHeard);
    }
}

TEST_F (DecisionFixture, LiftEndingsOnlyWhenTheEndIsInViewAndVoiced)
{
    block.endings = 1.0;
    setFrames (200, 249, -20.0f, FrameFlag::voiced, 1);
    setFrames (250, 300, -35.0f, FrameFlag::voiced, 1); // the tail is 9 dB under peak - 6 dB
    setFrames (301, 600, -140.0f, FrameFlag::silent, -1);
    EXPECT_NEAR (decideAt (290).wordGainDb, 7.0, 1e-5); // lifted by the excess, at most 7 dB

    setFrames (250, 300, -29.0f, FrameFlag::voiced, 1);
    EXPECT_NEAR (decideAt (290).wordGainDb, 3.0, 1e-5);

    setFrames (290, 290, -29.0f, 0, 1); // an unvoiced frame is never lifted
    EXPECT_NEAR (decideAt (290).wordGainDb, 0.0, 1e-9);

    setFrames (301, 600, -29.0f, FrameFlag::voiced, 1); // the end is beyond the newest frame
    EXPECT_NEAR (decideAt (290).wordGainDb, 0.0, 1e-9);
}

TEST_F (DecisionFixture, ConsonantsLiftUnvoicedStartsThatAreNotSibilance)
{
    block.consonants = 0.5;
    setFrames (199, 199, -140.0f, FrameFlag::silent, -1);
    setFrames (200, 204, -25.0f, 0, 1);
    setFrames (205, 500, -25.0f, FrameFlag::voiced, 1);
    EXPECT_NEAR (decideAt (200).wordGainDb, 2.0, 1e-9);
    EXPECT_NEAR (decideAt (204).wordGainDb, 2.0, 1e-9);
    EXPECT_NEAR (decideAt (205).wordGainDb, 0.0, 1e-9); // voiced

    // Mostly sibilance at the start: that is for S, not Consonants.
    setFrames (200, 240, -25.0f, FrameFlag::sibilant, 1);
    EXPECT_NEAR (decideAt (200).wordGainDb, 0.0, 1e-9);
}

TEST_F (DecisionFixture, BreathsAreCutAndNeverCounted)
{
    block.breathCutDb = -6.0;
    block.even = 1.0;
    const auto breath = (std::uint8_t) (FrameFlag::soft);

    setFrames (200, 290, -45.0f, breath, 1); // 91 frames: a breath
    setFrames (291, 600, -140.0f, FrameFlag::silent, -1);
    auto d = decideAt (220);
    EXPECT_EQ (d.wordGainDb, -6.0);
    EXPECT_FALSE (d.wordHeard);
    EXPECT_EQ (e.countedWord, 1);

    SetUp();
    block.breathCutDb = -6.0;
    setFrames (200, 289, -45.0f, breath, 1); // 90 frames: a short unvoiced word
    setFrames (290, 600, -140.0f, FrameFlag::silent, -1);
    d = decideAt (220);
    EXPECT_EQ (d.wordGainDb, 0.0);
    EXPECT_TRUE (d.wordHeard);
}

TEST_F (DecisionFixture, WordGainFadesBetweenWordsAndIsLimitedWhenApplied)
{
    e.wordGainDb = 6.0;
    setFrames (0, 600, -140.0f, FrameFlag::silent, -1);
    EXPECT_NEAR (decideAt (300).wordGainDb, 5.88, 1e-12);
    EXPECT_NEAR (decideAt (301).wordGainDb, 5.7624, 1e-12);

    // -30 dB is applied as -24 dB...
    block.breathCutDb = -30.0;
    setFrames (200, 300, -45.0f, FrameFlag::soft, 1);
    EXPECT_EQ (decideAt (220).wordGainDb, -30.0);
    EXPECT_DOUBLE_EQ (e.targetWord, 0.06309573444801933);

    // ...and +15 dB (Even Words 8 plus Lift Endings 7) as +12 dB.
    SetUp();
    block.even = 1.0;
    block.endings = 1.0;
    setFrames (200, 249, -40.0f, FrameFlag::voiced, 1);
    setFrames (250, 300, -60.0f, FrameFlag::voiced, 1);
    setFrames (301, 600, -140.0f, FrameFlag::silent, -1);
    EXPECT_NEAR (decideAt (290).wordGainDb, 15.0, 1e-5);
    EXPECT_NEAR (e.targetWord, std::pow (10.0, 12.0 / 20.0), 1e-12);
}

TEST_F (DecisionFixture, PlosiveCutsFromFourFramesBeforeToTwentyNineAfter)
{
    block.plosiveCutDb = -10.0;
    setFrames (0, 700, -30.0f, FrameFlag::voiced, 1);
    setFrames (300, 300, -30.0f, FrameFlag::voiced | FrameFlag::plosive, 1);

    for (std::int64_t p = 280; p < 350; ++p)
    {
        const auto d = decideAt (p);
        const bool inWindow = p >= 296 && p <= 329;
        ASSERT_EQ (d.pDb, inWindow ? -10.0 : 0.0) << p;
        ASSERT_NEAR (e.targetP, inWindow ? std::pow (10.0, -0.5) : 1.0, 1e-12);
    }
}

TEST_F (DecisionFixture, SibilanceCutStartsThreeFramesAheadAndScalesWithDepth)
{
    block.sFactor = -0.5;
    setFrames (0, 700, -30.0f, FrameFlag::voiced, 1);
    for (std::int64_t k = 300; k <= 305; ++k)
    {
        elo::FrameRecord r;
        r.fullDb = -25.0f;
        r.sibDb = -27.0f;
        r.voiceDb = -30.0f + (float) (k - 300); // sib - voice: 3, 2, 1, 0, -1, -2 dB
        r.flags = FrameFlag::sibilant;
        e.writeRecord (k, r);
    }

    for (std::int64_t p = 290; p < 315; ++p)
    {
        const auto d = decideAt (p);
        if (p < 297 || p > 305)
            ASSERT_EQ (d.sDb, 0.0) << p;
        else // the deepest of the next four frames: (w + 8) dB x amount
            ASSERT_NEAR (d.sDb, -0.5 * (std::min<double> (3.0, 300.0 + 3.0 - (double) std::max<std::int64_t> (p, 300)) + 8.0), 1e-5) << p;
    }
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
    block.even = block.endings = block.consonants = 1.0;
    block.sFactor = -1.0;
    block.plosiveCutDb = block.breathCutDb = -20.0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto e = std::make_unique<elo::Engine>();
        e->prepare (c.rate);
        reference::Decider expected;
        int decisions = 0, cutWords = 0, heard = 0, breaths = 0, splits = 0;
        double largestDifference = 0.0;

        for (float x : c.signal)
        {
            e->analyseSample (x);
            if (! e->hopComplete())
                continue;

            e->analyseHop();
            e->segmentWords();
            ++e->frameIndex;
            if (e->playbackFrame() < 0)
                continue;

            const auto want = expected.decide (*e, block);
            const auto got = e->decidePlaybackFrame (block);
            const auto p = e->playbackFrame();
            ++decisions;
            cutWords += expected.lastWordWasCut ? 1 : 0;
            heard += want.wordHeard ? 1 : 0;
            breaths += want.wordGainDb == block.breathCutDb ? 1 : 0;
            splits += e->wordAt (p) >= 0 && e->wordAt (p - 1) >= 0 && e->wordAt (p) != e->wordAt (p - 1) ? 1 : 0;

            // Only the order of the power summation differs, which can move the word's mean level
            // by a rounding step of its float.
            largestDifference = std::max (largestDifference, std::abs (got.wordGainDb - want.wordGainDb));
            ASSERT_NEAR (got.wordGainDb, want.wordGainDb, 1e-5) << "frame " << p;
            ASSERT_EQ (got.wordHeard, want.wordHeard) << "frame " << p;
            ASSERT_EQ (got.breath, want.breath) << "frame " << p;
            ASSERT_EQ (got.sDb, want.sDb) << "frame " << p;
            ASSERT_EQ (got.pDb, want.pDb) << "frame " << p;
            ASSERT_EQ (e->countedWord, expected.countedWord) << "frame " << p;
            ASSERT_EQ (e->plosiveHold, expected.plosiveHold) << "frame " << p;
            ASSERT_NEAR (e->targetWord, expected.targetWord, 1e-6 * expected.targetWord) << "frame " << p;
        }

        std::printf ("    %s: %d decisions, %d words heard, largest word gain difference %.3g dB\n", c.name, decisions, heard,
                     largestDifference);
        EXPECT_GT (heard, 0);
        if (c.longWords)
        {
            EXPECT_GT (cutWords, decisions / 2); // words ran into the 1.5 s limit
        }
        else
        {
            EXPECT_GT (breaths, 0);
            EXPECT_GT (splits, 0);
        }
    }
}
