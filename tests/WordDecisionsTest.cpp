// Segmentation and decisions on frame records written directly into the stages, where the sound
// itself does not matter.
#include "dsp/Engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

using elo::FrameFlag;

namespace
{
constexpr int lookahead = elo::Engine::fixedLookaheadFrames;

// Frame records written directly and segmented one by one, as if each hop had just been analysed.
struct Segmenter
{
    elo::FrameHistory history;
    elo::WordSegmentation words;
    std::int64_t frameIndex = 0;

    void push (std::uint8_t flags, float fullDb, int count = 1)
    {
        for (int i = 0; i < count; ++i)
        {
            elo::FrameRecord r;
            r.fullDb = fullDb;
            r.flags = flags;
            history.writeRecord (frameIndex, r);
            words.segment (frameIndex, history);
            ++frameIndex;
        }
    }
};

// A decision fixture: frame records and word ids placed directly in the history.
struct DecisionFixture : ::testing::Test
{
    elo::FrameHistory history;
    elo::WordSegmentation words;
    elo::WordDecisions decisions;
    elo::BlockSettings block;
    double phraseDb = -30.0; // where preparation leaves it

    void SetUp() override
    {
        history.reset();
        words.prepare (lookahead);
        decisions.reset();
        block.aWord = block.aFast = block.aSRelease = block.aPRelease = 1.0;
    }

    void setFrames (std::int64_t from, std::int64_t to, float fullDb, std::uint8_t flags, int word)
    {
        for (auto k = from; k <= to; ++k)
        {
            elo::FrameRecord r;
            r.fullDb = fullDb;
            r.flags = flags;
            history.writeRecord (k, r);
            words.assignWord (k, word);
        }
    }

    elo::Decision decideAt (std::int64_t p)
    {
        // The frames were placed directly, not analysed one after another.
        const auto newest = p + lookahead - 1;
        history.rebuildRunningSums (newest);
        words.rebuildSpans (elo::WordDecisions::oldestFrameRead (newest, lookahead), newest);
        return decisions.decide (p, newest, history, words, phraseDb, block);
    }
};
} // namespace

//==============================================================================
TEST (EngineSegmentation, PausesOfUpTo25FramesAreBridged)
{
    auto s = std::make_unique<Segmenter>();
    const auto voiced = FrameFlag::voiced;

    s->push (voiced, -20.0f, 10);
    s->push (FrameFlag::silent, -140.0f, 25);
    s->push (voiced, -20.0f, 10);
    for (int k = 0; k < 45; ++k)
        EXPECT_EQ (s->words.wordAt (k), 1) << k;
    EXPECT_NE (s->history.record (0).flags & FrameFlag::wordStart, 0);
    EXPECT_EQ (s->history.record (20).flags, FrameFlag::silent); // bridged frames stay silent

    s->push (FrameFlag::silent, -140.0f, 26);
    EXPECT_EQ (s->words.wordAt (45 + 24), 1);
    EXPECT_EQ (s->words.wordAt (45 + 25), -1);
    s->push (voiced, -20.0f);
    EXPECT_EQ (s->words.wordAt (s->frameIndex - 1), 2);
    EXPECT_EQ (s->words.wordCounter(), 2);
}

TEST (EngineSegmentation, DipsSplitWordsOnlyWithinTheirLimits)
{
    struct Case
    {
        const char* name;
        int before, dip;
        int expectedWords;
    };
    // A dip needs 46 frames of word before it, and the rise must come within 75 frames of its
    // minimum: a longer dip starts again 75 frames after it, and splits there.
    const Case cases[] = {
        { "dip after 60 frames, short", 60, 20, 2 },
        { "dip after 30 frames", 30, 20, 1 },
        { "rise 100 frames after the minimum", 60, 100, 2 },
        { "rise 400 frames after the minimum", 60, 400, 2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto s = std::make_unique<Segmenter>();
        s->push (FrameFlag::voiced, -20.0f, c.before);
        s->push (FrameFlag::voiced, -40.0f, c.dip);
        s->push (FrameFlag::voiced, -20.0f, 20);
        EXPECT_EQ (s->words.wordCounter(), c.expectedWords);

        if (c.expectedWords == 2)
        {
            // The new word starts at the dip's minimum, or where a long dip last started again,
            // less than 75 frames before the rise; it is marked.
            const auto start = s->words.wordStartFrame();
            EXPECT_GE (start, c.before);
            EXPECT_LT (c.before + c.dip - start, lookahead / 2);
            EXPECT_NE (s->history.record (start).flags & FrameFlag::wordStart, 0);
            EXPECT_EQ (s->words.wordAt (start - 1), 1);
            EXPECT_EQ (s->words.wordAt (start), 2);
            EXPECT_EQ (s->words.wordAt (s->frameIndex - 1), 2);
        }
    }
}

TEST (EngineSegmentation, ADipWhoseRiseCameTooLateEndsAndLaterDipsStillSplit)
{
    struct Case
    {
        const char* name;
        int lateDip; // frames at the late dip's floor before the level rises again
        int expectedWords;
    };
    // The first dip's rise is unvoiced and the voice comes back 75 frames or more after the
    // minimum: no split there. Back near the word's peak, that dip is over, so a later dip with a
    // quick rise splits the word as any dip would.
    const Case cases[] = {
        { "a late rise, then a quick dip", 100, 2 },
        { "two quick dips", 20, 3 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto s = std::make_unique<Segmenter>();
        s->push (FrameFlag::voiced, -20.0f, 60);
        s->push (FrameFlag::voiced, -40.0f, 20);
        s->push (0, -20.0f, c.lateDip - 20);
        s->push (FrameFlag::voiced, -20.0f, 60);
        s->push (FrameFlag::voiced, -40.0f, 20);
        s->push (FrameFlag::voiced, -20.0f, 20);
        EXPECT_EQ (s->words.wordCounter(), c.expectedWords);
        EXPECT_EQ (s->words.currentWord(), c.expectedWords);
    }
}

TEST (EngineSegmentation, AFewFramesOfSoundBetweenPausesAreNoWord)
{
    struct Case
    {
        int soundFrames;
        bool word;
    };
    // Single frames of a room floor that cross the silence gate are not words; 8 frames are.
    const Case cases[] = { { 1, false }, { 3, false }, { 7, false }, { 8, true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.soundFrames);
        auto s = std::make_unique<Segmenter>();
        s->push (FrameFlag::voiced, -20.0f, 60);
        s->push (FrameFlag::silent, -140.0f, 40);
        const auto noise = s->frameIndex;
        s->push (FrameFlag::soft, -58.0f, c.soundFrames);
        s->push (FrameFlag::silent, -140.0f, 40);
        s->push (FrameFlag::voiced, -20.0f, 60);

        EXPECT_EQ (s->words.wordAt (noise), c.word ? 2 : -1);
        EXPECT_EQ (s->words.wordAt (noise + c.soundFrames + 10), c.word ? 2 : -1); // its bridged pause
        EXPECT_EQ ((s->history.record (noise).flags & FrameFlag::wordStart) != 0, c.word);
        EXPECT_EQ (s->history.record (noise).flags & ~FrameFlag::wordStart, FrameFlag::soft);
        // The next word takes the next id.
        EXPECT_EQ (s->words.currentWord(), c.word ? 3 : 2);
        EXPECT_EQ (s->words.wordAt (s->frameIndex - 1), s->words.currentWord());
    }

    // A dropped word's frames were all still ahead of the playback frame: one that sounds less
    // but lasts longer than the lookahead stays a word.
    auto s = std::make_unique<Segmenter>();
    s->push (FrameFlag::silent, -140.0f, 40);
    for (int i = 0; i < 7; ++i)
    {
        s->push (FrameFlag::soft, -58.0f);
        s->push (FrameFlag::silent, -140.0f, 24);
    }
    s->push (FrameFlag::silent, -140.0f, 26);
    EXPECT_EQ (s->words.wordAt (40), 1);
    EXPECT_EQ (s->words.wordCounter(), 1);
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
        { -30.0f, FrameFlag::voiced, 0.0 },  { -42.0f, FrameFlag::voiced, 4.0 }, // 12 dB under: +8 x even
        { -10.0f, FrameFlag::voiced, -4.0 }, // 20 dB over: -8 x even
        { -34.0f, FrameFlag::voiced, 2.0 },  { -42.0f, 0, 0.0 }, // not voiced: left alone
        { -61.0f, FrameFlag::voiced, 0.0 }, // 30 dB or more under: left alone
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
    block.consonantLiftDb = 2.0;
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
    EXPECT_EQ (decisions.state().countedWord, 1);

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
    decisions.state().wordGainDb = 6.0;
    setFrames (0, 600, -140.0f, FrameFlag::silent, -1);
    EXPECT_NEAR (decideAt (300).wordGainDb, 5.88, 1e-12);
    EXPECT_NEAR (decideAt (301).wordGainDb, 5.7624, 1e-12);

    // A cut below the floor is applied at the floor...
    namespace tuning = elo::tuning;
    block.breathCutDb = tuning::wordGainFloorDb - 6.0;
    setFrames (200, 300, -45.0f, FrameFlag::soft, 1);
    EXPECT_EQ (decideAt (220).wordGainDb, block.breathCutDb);
    EXPECT_DOUBLE_EQ (decisions.state().targets.word, std::pow (10.0, tuning::wordGainFloorDb / 20.0));

    // ...and Even Words and Lift Endings at their full reach together at the ceiling.
    SetUp();
    block.even = 1.0;
    block.endings = 1.0;
    setFrames (200, 249, -40.0f, FrameFlag::voiced, 1);
    setFrames (250, 300, -60.0f, FrameFlag::voiced, 1);
    setFrames (301, 600, -140.0f, FrameFlag::silent, -1);
    EXPECT_NEAR (decideAt (290).wordGainDb, tuning::evenReachDb + tuning::endingsReachDb, 1e-5);
    ASSERT_GT (tuning::evenReachDb + tuning::endingsReachDb, tuning::wordGainCeilingDb);
    EXPECT_NEAR (decisions.state().targets.word, std::pow (10.0, tuning::wordGainCeilingDb / 20.0), 1e-12);
}

TEST_F (DecisionFixture, PlosiveCutsFromFourFramesBeforeToTwentyNineAfter)
{
    block.plosiveCutDb = -10.0;
    setFrames (0, 700, -30.0f, FrameFlag::voiced, 1);
    setFrames (300, 300, -30.0f, FrameFlag::voiced | FrameFlag::plosive, 1);

    for (std::int64_t p = 280; p < 350; ++p)
    {
        SCOPED_TRACE (p);
        const auto d = decideAt (p);
        const bool inWindow = p >= 296 && p <= 329;
        EXPECT_EQ (d.pDb, inWindow ? -10.0 : 0.0);
        EXPECT_NEAR (decisions.state().targets.p, inWindow ? std::pow (10.0, -0.5) : 1.0, 1e-12);
    }
}

TEST_F (DecisionFixture, SibilanceCutStartsThreeFramesAheadAndScalesWithDepth)
{
    block.sDepth = 0.5;
    setFrames (0, 700, -30.0f, FrameFlag::voiced, 1);
    for (std::int64_t k = 300; k <= 305; ++k)
    {
        elo::FrameRecord r;
        r.fullDb = -25.0f;
        r.sibDb = -27.0f;
        r.voiceDb = -30.0f + (float) (k - 300); // sib - voice: 3, 2, 1, 0, -1, -2 dB
        r.flags = FrameFlag::sibilant;
        history.writeRecord (k, r);
    }

    for (std::int64_t p = 290; p < 315; ++p)
    {
        SCOPED_TRACE (p);
        const auto d = decideAt (p);
        if (p < 297 || p > 305)
            EXPECT_EQ (d.sDb, 0.0);
        else // the deepest of the next four frames: (w + 8) dB x amount
            EXPECT_NEAR (d.sDb, -0.5 * (std::min<double> (3.0, 300.0 + 3.0 - (double) std::max<std::int64_t> (p, 300)) + 8.0), 1e-5);
    }
}
