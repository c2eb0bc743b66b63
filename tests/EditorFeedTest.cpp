// The editor feed the processor publishes as it runs: when entries come, what they hold, that a
// reader on another thread sees only whole values, and that they match a plain walk of the history.
#include "ProcessorRuns.h"
#include "ReferenceDecisions.h"
#include "ReferenceEngine.h"

#include "plugin/EditorFeed.h"
#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>

using namespace testsig;
using namespace proctest;

//==============================================================================
TEST (EditorFeed, FirstEntryAfterPreparationComesAtTheFourthDecision)
{
    ElocitaProcessor p;
    setLayout (p, 1, 1);
    p.prepareToPlay (rate, 64);
    const int start = p.feed.writeIndex();
    const auto hop = (double) p.engine.hopSize() / rate;

    run (p, { silence (152 * hop, rate) }, 64);
    EXPECT_EQ (p.feed.writeIndex(), start);
    run (p, { silence (hop, rate) }, 64);
    ASSERT_EQ (p.feed.writeIndex(), (start + 1) % EditorFeed::size);

    const auto i = (size_t) start;
    EXPECT_NEAR (p.feed.levelDb[i].load(), -136.99f, 0.01f);
    EXPECT_EQ (p.feed.wordGainDb[i].load(), 0.0f);
    EXPECT_EQ (p.feed.sDb[i].load(), 0.0f);
    EXPECT_EQ (p.feed.pDb[i].load(), 0.0f);
    EXPECT_EQ (p.feed.flags[i].load(), elo::FrameFlag::silent);
    EXPECT_EQ (p.feed.marker[i].load(), 0);
    EXPECT_EQ (p.feed.phraseLevelDb.load(), -30.0f);
}

TEST (EditorFeed, MarkersStartEachWordWithThreeThenAlternate)
{
    ElocitaProcessor p;
    p.prepareToPlay (rate, 512);
    auto& e = p.engine;

    struct Step
    {
        int word;
        bool start;
        int marker;
    };
    // Words 7 and 8 back to back; word 8 starts between two entries, so its first entry
    // carries no wordStart flag but still shows 3.
    const Step steps[] = { { -1, false, 0 }, { 7, true, 3 },  { 7, false, 2 },  { 7, false, 2 },
                           { 8, false, 3 },  { 8, false, 1 }, { -1, false, 0 }, { 8, false, 3 } };

    std::int64_t frame = 400;
    for (const auto& s : steps)
    {
        elo::EngineTestAccess::frameIndex (e) = frame + e.lookaheadFrames();
        elo::FrameRecord r;
        r.flags = s.start ? elo::FrameFlag::wordStart : 0;
        elo::EngineTestAccess::history (e).writeRecord (frame, r);
        elo::EngineTestAccess::words (e).assignWord (frame, s.word);

        p.feed.decimator = 3; // this call writes an entry
        const int i = p.feed.writeIndex();
        p.publishMapEntry (1.5, -2.0, -3.0);
        EXPECT_EQ (p.feed.marker[(size_t) i].load(), s.marker) << "frame " << frame;
        EXPECT_EQ (p.feed.wordGainDb[(size_t) i].load(), 1.5f);
        frame += 4;
    }
}

TEST (EditorFeed, ReaderThreadSeesOnlyWholeValues)
{
    ElocitaProcessor p;
    p.prepareToPlay (rate, 256);
    const auto input = concat (
        { settlePhrase(), sibilant (0.2, rate, 0.2f, 3), breath (0.3, rate, 0.02f, 4), vowel (130, 0.5, rate, 0.2f), silence (0.2, rate) });

    std::atomic<bool> done { false };
    std::atomic<int> badValues { 0 };
    std::thread reader (
        [&]
        {
            while (! done.load())
            {
                const int w = p.feed.writeIndex();
                for (int k = 0; k < EditorFeed::size; ++k)
                {
                    const auto i = (size_t) ((w + k) % EditorFeed::size);
                    const float level = p.feed.levelDb[i].load (std::memory_order_relaxed);
                    const float s = p.feed.sDb[i].load (std::memory_order_relaxed);
                    const auto marker = p.feed.marker[i].load (std::memory_order_relaxed);
                    const auto flags = p.feed.flags[i].load (std::memory_order_relaxed);
                    if (! std::isfinite (level) || level < -140.0f || level > 20.0f || s > 0.0f || s < (float) -elo::tuning::sCutMaxDb
                        || marker > 3 || flags > 63)
                        badValues.fetch_add (1);
                }
                if (! std::isfinite (p.inputPeakDb.load()) || p.feed.wordsHeard.load() < 0)
                    badValues.fetch_add (1);
            }
        });

    run (p, { input, input }, 256);
    done.store (true);
    reader.join();
    EXPECT_EQ (badValues.load(), 0);
    EXPECT_GE (p.feed.wordsHeard.load(), 1);
}

//==============================================================================
// The processor against a shadow pipeline whose decisions walk the history the plain way: with
// one hop per block, after every block the targets, the words heard, the newest map entry and the
// audio must be what the walk gives.
TEST (EditorFeed, WordStatisticsFromRunningSumsLeaveFeedAndOutputAsTheWalkHadThem)
{
    constexpr int hop = 64; // at 48 kHz
    const auto left = concat ({ wordsAndPauses (rate), continuousSpeech (12.0, rate, 3) });
    auto right = left;
    for (auto& x : right)
        x *= 0.7f;

    ElocitaProcessor p;
    setParameter (p, paramid::consonants, 60.0f);
    setParameter (p, paramid::breaths, 80.0f);
    p.prepareToPlay (rate, hop);

    auto shadow = std::make_unique<reference::Engine>();
    shadow->prepare (rate);
    reference::Decider walk;
    // The amounts and smoothing as the processor hands them to its engine.
    const auto b = p.blockSettings();

    juce::AudioBuffer<float> buffer (2, hop);
    juce::MidiBuffer midi;
    int decisions = 0, heard = 0, entries = 0, breathEntries = 0, lastWord = -1;
    double largestDifference = 0.0;

    for (size_t pos = 0; pos + hop <= left.size(); pos += hop)
    {
        // The shadow runs the block's samples the way processBlock does, with the walk deciding.
        float expected[2][hop];
        elo::Decision decision;
        for (int i = 0; i < hop; ++i)
        {
            const float l = left[pos + (size_t) i], r = right[pos + (size_t) i];
            buffer.setSample (0, i, l);
            buffer.setSample (1, i, r);

            shadow->analyseSample (((double) l + (double) r) * 0.5);
            const int read = shadow->pushDelay (l, r);
            shadow->advanceGains (b);
            const float dL = shadow->delayLeft (read), dR = shadow->delayRight (read);
            const auto out = shadow->applyGains (elo::Double2 { dL, dR });
            // The output stage at full mix, no listen, no gain match, no compare, 0 dB.
            expected[0][i] = ((float) out[0] - dL) * 1.0f + dL;
            expected[1][i] = ((float) out[1] - dR) * 1.0f + dR;

            if (! shadow->hopComplete())
                continue;

            shadow->analyseHop();
            if (shadow->playbackFrame() < 0)
                continue;

            decision = walk.decide (*shadow, b);
            shadow->setTargets (walk.targetWord, walk.targetS, walk.targetP);
            ++decisions;
            heard += decision.wordHeard ? 1 : 0;
        }

        const int write = p.feed.writeIndex();
        p.processBlock (buffer, midi);

        const auto& targets = elo::EngineTestAccess::decisions (p.engine).state().targets;
        ASSERT_EQ (targets.word, shadow->targets().word) << "block at " << pos;
        ASSERT_EQ (targets.s, shadow->targets().s) << "block at " << pos;
        ASSERT_EQ (targets.p, shadow->targets().p) << "block at " << pos;
        ASSERT_EQ (p.feed.wordsHeard.load(), heard) << "block at " << pos;

        if (p.feed.writeIndex() != write)
        {
            ++entries;
            const auto frame = shadow->playbackFrame();
            const auto& record = shadow->record (frame);
            const int word = shadow->wordAt (frame);
            const int marker = word < 0 ? 0 : ((record.flags & elo::FrameFlag::wordStart) != 0 || word != lastWord) ? 3 : 1 + (word & 1);
            lastWord = word;
            const auto i = (size_t) write;
            ASSERT_EQ (p.feed.levelDb[i].load(), (float) shadow->meanLevelDb (frame, 4)) << "frame " << frame;
            ASSERT_EQ (p.feed.wordGainDb[i].load(), (float) decision.wordGainDb) << "frame " << frame;
            ASSERT_EQ (p.feed.sDb[i].load(), (float) decision.sDb) << "frame " << frame;
            ASSERT_EQ (p.feed.pDb[i].load(), (float) decision.pDb) << "frame " << frame;
            ASSERT_EQ (p.feed.flags[i].load(), record.flags) << "frame " << frame;
            ASSERT_EQ (p.feed.marker[i].load(), marker) << "frame " << frame;
            ASSERT_EQ (p.feed.decision[i].load(), decision.breath ? EditorFeed::breathCut : 0) << "frame " << frame;
            breathEntries += decision.breath ? 1 : 0;
        }

        for (int i = 0; i < hop; ++i)
            for (int ch = 0; ch < 2; ++ch)
            {
                const double difference = std::abs ((double) buffer.getSample (ch, i) - expected[ch][i]);
                largestDifference = std::max (largestDifference, difference);
                ASSERT_LE (difference, 1e-6) << "sample " << pos + (size_t) i << " channel " << ch;
            }
    }

    std::printf ("    %d decisions, %d words heard, %d map entries, largest output difference %.3g\n", decisions, heard, entries,
                 largestDifference);
    EXPECT_EQ (entries, decisions / 4);
    EXPECT_GT (heard, 5);
    EXPECT_GT (breathEntries, 0); // the breath bit was seen set, not only clear
}

//==============================================================================
// The word map's feed on its own: what its readers get back across the ring's wrap, and that a
// reader on another thread only ever sees whole entries, in order.
namespace
{
// Every field of entry n is a function of n, so a reader can tell a torn entry from a whole one.
EditorFeed::Entry entryNumber (int n)
{
    EditorFeed::Entry e;
    e.levelDb = (float) n;
    e.wordGainDb = -(float) n;
    e.sDb = (float) n + 0.5f;
    e.pDb = (float) n * 2.0f;
    e.flags = (std::uint8_t) (n & 0xff);
    e.marker = (std::uint8_t) ((n >> 8) & 0xff);
    e.decision = (std::uint8_t) ((n * 7) & 0xff);
    return e;
}

bool isEntryNumber (const EditorFeed::Entry& e, int n)
{
    const auto want = entryNumber (n);
    return e.levelDb == want.levelDb && e.wordGainDb == want.wordGainDb && e.sDb == want.sDb && e.pDb == want.pDb && e.flags == want.flags
           && e.marker == want.marker && e.decision == want.decision;
}
} // namespace

TEST (EditorFeedRing, ReadersGetEveryEntryInOrderAcrossTheWrap)
{
    constexpr int size = EditorFeed::size;

    struct Case
    {
        const char* what;
        int before, since; // entries pushed before the reader's index is taken, then after it
    };
    const Case cases[] = { { "from the start", 0, 10 },
                           { "up to the wrap", size - 10, 10 },
                           { "across the wrap", size - 10, 20 },
                           { "one whole ring", 5, size - 1 },
                           { "nothing new", 300, 0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto feed = std::make_unique<EditorFeed>();
        int n = 0;
        for (; n < c.before; ++n)
            feed->push (entryNumber (n));

        const int from = feed->writeIndex();
        for (; n < c.before + c.since; ++n)
            feed->push (entryNumber (n));

        std::vector<int> got;
        int k = c.before;
        const int next = feed->readSince (from, [&] (const EditorFeed::Entry& e) { got.push_back (isEntryNumber (e, k++) ? 1 : 0); });
        EXPECT_EQ (next, (c.before + c.since) % size);
        EXPECT_EQ ((int) got.size(), c.since);
        EXPECT_EQ (std::count (got.begin(), got.end(), 0), 0);

        // The whole ring, oldest first: the last `size` entries pushed, the unwritten ones before them.
        int oldest = n - size, wrong = 0;
        feed->readRing (
            [&] (const EditorFeed::Entry& e)
            {
                const bool whole = oldest < 0 ? e.levelDb == 0.0f : isEntryNumber (e, oldest);
                wrong += whole ? 0 : 1;
                ++oldest;
            });
        EXPECT_EQ (wrong, 0);
    }
}

TEST (EditorFeedRing, AReaderOnAnotherThreadSeesOnlyWholeEntriesInOrder)
{
    const auto feed = std::make_unique<EditorFeed>();
    constexpr int total = 200000;

    // The writer stays within half a ring of the reader, so no entry is written over unread.
    std::atomic<int> readUpTo { 0 };
    int next = 0, from = feed->writeIndex(), torn = 0, batches = 0;
    std::thread writer (
        [&]
        {
            for (int n = 0; n < total; ++n)
            {
                while (n - readUpTo.load (std::memory_order_acquire) >= EditorFeed::size / 2)
                    std::this_thread::yield();
                feed->push (entryNumber (n));
            }
        });

    while (next < total)
    {
        const int before = next;
        from = feed->readSince (from,
                                [&] (const EditorFeed::Entry& e)
                                {
                                    torn += isEntryNumber (e, next) ? 0 : 1;
                                    ++next;
                                });
        readUpTo.store (next, std::memory_order_release);
        if (next == before)
            std::this_thread::yield();
        else
            ++batches;
    }
    writer.join();

    EXPECT_EQ (torn, 0);
    EXPECT_EQ (next, total);
    EXPECT_GT (batches, total / EditorFeed::size); // read while the writer ran, not after it
}
