// The editor feed the processor publishes as it runs: when entries come, what they hold, that a
// reader on another thread sees only whole values, and that they match a plain walk of the history.
#include "ProcessorRuns.h"
#include "ReferenceDecisions.h"

#include <gtest/gtest.h>
#include <thread>

using namespace testsig;
using namespace proctest;

//==============================================================================
TEST (EditorFeed, FirstEntryAfterPreparationComesAtTheFourthDecision)
{
    ElocitaProcessor p;
    setLayout (p, 1, 1);
    p.prepareToPlay (rate, 64);
    const int start = p.mapWrite.load();
    const auto hop = (double) p.engine.hopSize / rate;

    run (p, { silence (152 * hop, rate) }, 64);
    EXPECT_EQ (p.mapWrite.load(), start);
    run (p, { silence (hop, rate) }, 64);
    ASSERT_EQ (p.mapWrite.load(), (start + 1) % ElocitaProcessor::mapSize);

    const auto i = (size_t) start;
    EXPECT_NEAR (p.mapLevelDb[i].load(), -136.99f, 0.01f);
    EXPECT_EQ (p.mapWordGainDb[i].load(), 0.0f);
    EXPECT_EQ (p.mapSDb[i].load(), 0.0f);
    EXPECT_EQ (p.mapPDb[i].load(), 0.0f);
    EXPECT_EQ (p.mapFlags[i].load(), elo::FrameFlag::silent);
    EXPECT_EQ (p.mapMarker[i].load(), 0);
    EXPECT_EQ (p.phraseLevelDb.load(), -30.0f);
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
    const Step steps[] = { { -1, false, 0 }, { 7, true, 3 }, { 7, false, 2 }, { 7, false, 2 },
                           { 8, false, 3 }, { 8, false, 1 }, { -1, false, 0 }, { 8, false, 3 } };

    std::int64_t frame = 400;
    for (const auto& s : steps)
    {
        e.frameIndex = frame + e.lookaheadFrames;
        elo::FrameRecord r;
        r.flags = s.start ? elo::FrameFlag::wordStart : 0;
        e.writeRecord (frame, r);
        e.wordOf[elo::Engine::ringIndex (frame)] = s.word;

        e.mapDecimator = 3; // this call writes an entry
        const int i = p.mapWrite.load();
        p.publishMapEntry (1.5, -2.0, -3.0);
        EXPECT_EQ (p.mapMarker[(size_t) i].load(), s.marker) << "frame " << frame;
        EXPECT_EQ (p.mapWordGainDb[(size_t) i].load(), 1.5f);
        frame += 4;
    }
}

TEST (EditorFeed, ReaderThreadSeesOnlyWholeValues)
{
    ElocitaProcessor p;
    p.prepareToPlay (rate, 256);
    const auto input = concat ({ settlePhrase(), sibilant (0.2, rate, 0.2f, 3), breath (0.3, rate, 0.02f, 4),
                                 vowel (130, 0.5, rate, 0.2f), silence (0.2, rate) });

    std::atomic<bool> done { false };
    std::atomic<int> badValues { 0 };
    std::thread reader ([&]
    {
        while (! done.load())
        {
            const int w = p.mapWrite.load();
            for (int k = 0; k < ElocitaProcessor::mapSize; ++k)
            {
                const auto i = (size_t) ((w + k) % ElocitaProcessor::mapSize);
                const float level = p.mapLevelDb[i].load (std::memory_order_relaxed);
                const float s = p.mapSDb[i].load (std::memory_order_relaxed);
                const auto marker = p.mapMarker[i].load (std::memory_order_relaxed);
                const auto flags = p.mapFlags[i].load (std::memory_order_relaxed);
                if (! std::isfinite (level) || level < -140.0f || level > 20.0f || s > 0.0f || s < -14.0f || marker > 3 || flags > 63)
                    badValues.fetch_add (1);
            }
            if (! std::isfinite (p.inputPeakDb.load()) || p.wordsHeard.load() < 0)
                badValues.fetch_add (1);
        }
    });

    run (p, { input, input }, 256);
    done.store (true);
    reader.join();
    EXPECT_EQ (badValues.load(), 0);
    EXPECT_GE (p.wordsHeard.load(), 1);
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

    auto shadow = std::make_unique<elo::Engine>();
    shadow->prepare (rate);
    reference::Decider walk;
    elo::BlockSettings b;
    auto raw = [&p] (const char* id) { return (double) p.parameters.getRawParameterValue (id)->load(); };
    b.even = raw (paramid::even) * 0.01;
    b.endings = raw (paramid::endings) * 0.01;
    b.consonants = raw (paramid::consonants) * 0.01;
    b.sFactor = raw (paramid::s) * -0.01;
    b.plosiveCutDb = raw (paramid::p) * 0.01 * -20.0;
    b.breathCutDb = raw (paramid::breaths) * 0.01 * -20.0;
    b.aWord = 1.0 - std::exp (-1.0 / (0.004 * rate));
    b.aFast = 1.0 - std::exp (-1.0 / (0.0008 * rate));
    b.aSRelease = 1.0 - std::exp (-1.0 / (0.012 * rate));
    b.aPRelease = 1.0 - std::exp (-1.0 / (0.05 * rate));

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
            const float dL = shadow->delayLeft[(size_t) read], dR = shadow->delayRight[(size_t) read];
            const auto out = shadow->applyGains (elo::Double2 { dL, dR });
            // The output stage at full mix, no listen, no gain match, no compare, 0 dB.
            expected[0][i] = ((float) out[0] - dL) * 1.0f + dL;
            expected[1][i] = ((float) out[1] - dR) * 1.0f + dR;

            if (! shadow->hopComplete())
                continue;

            shadow->analyseHop();
            shadow->segmentWords();
            ++shadow->frameIndex;
            if (shadow->playbackFrame() < 0)
                continue;

            decision = walk.decide (*shadow, b);
            shadow->targetWord = walk.targetWord;
            shadow->targetS = walk.targetS;
            shadow->targetP = walk.targetP;
            ++decisions;
            heard += decision.wordHeard ? 1 : 0;
        }

        const int write = p.mapWrite.load();
        p.processBlock (buffer, midi);

        ASSERT_EQ (p.engine.targetWord, shadow->targetWord) << "block at " << pos;
        ASSERT_EQ (p.engine.targetS, shadow->targetS) << "block at " << pos;
        ASSERT_EQ (p.engine.targetP, shadow->targetP) << "block at " << pos;
        ASSERT_EQ (p.wordsHeard.load(), heard) << "block at " << pos;

        if (p.mapWrite.load() != write)
        {
            ++entries;
            const auto frame = shadow->playbackFrame();
            const auto& record = shadow->record (frame);
            const int word = shadow->wordAt (frame);
            const int marker = word < 0 ? 0 : ((record.flags & elo::FrameFlag::wordStart) != 0 || word != lastWord) ? 3 : 1 + (word & 1);
            lastWord = word;
            const auto i = (size_t) write;
            ASSERT_EQ (p.mapLevelDb[i].load(), (float) shadow->meanLevelDb (frame, 4)) << "frame " << frame;
            ASSERT_EQ (p.mapWordGainDb[i].load(), (float) decision.wordGainDb) << "frame " << frame;
            ASSERT_EQ (p.mapSDb[i].load(), (float) decision.sDb) << "frame " << frame;
            ASSERT_EQ (p.mapPDb[i].load(), (float) decision.pDb) << "frame " << frame;
            ASSERT_EQ (p.mapFlags[i].load(), record.flags) << "frame " << frame;
            ASSERT_EQ (p.mapMarker[i].load(), marker) << "frame " << frame;
            ASSERT_EQ (p.mapDecision[i].load(), decision.breath ? ElocitaProcessor::breathCut : 0) << "frame " << frame;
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

    std::printf ("    %d decisions, %d words heard, %d map entries, largest output difference %.3g\n", decisions, heard,
                 entries, largestDifference);
    EXPECT_EQ (entries, decisions / 4);
    EXPECT_GT (heard, 5);
    EXPECT_GT (breathEntries, 0); // the breath bit was seen set, not only clear
}
