// The whole processor on speech-like fixtures: what each process does to the sound, the editor
// feed, the output stage and non-finite input.
#include "ReferenceDecisions.h"
#include "ReferenceEngine.h"
#include "TestSignals.h"

#include <gtest/gtest.h>
#include <thread>

using namespace testsig;

namespace
{
// Every fixture runs at this rate, and the sample counts written out below depend on it: 960 is 20
// ms and 9600 is 0.2 s.
constexpr double rate = 48000.0;

// A half-open range of samples, from inclusive and to exclusive, in the time of the input before
// any latency.
struct Segment
{
    size_t from, to;
};

// Builds a signal from parts and remembers where each part lies.
struct Phrase
{
    Signal signal;
    std::vector<Segment> parts;

    // Records the range before the signal grows: adding 100 and then 50 samples gives {0, 100} and
    // {100, 150}. Tests read parts.size() just before a call to get the index of the part about to
    // be added.
    Phrase& add (const Signal& s)
    {
        parts.push_back ({ signal.size(), signal.size() + s.size() });
        signal.insert (signal.end(), s.begin(), s.end());
        return *this;
    }
};

// Output level minus input level over the input's segment, both aligned for the lookahead.
double changeDb (const Signal& in, const Signal& out, Segment s, size_t latency)
{
    double sumIn = 0, sumOut = 0;
    // Output sample i + latency belongs to input sample i. If the output ends early, both sums
    // stop together, so the ratio still covers equal stretches.
    for (size_t i = s.from; i < s.to && i + latency < out.size(); ++i)
    {
        sumIn += (double) in[i] * in[i];
        sumOut += (double) out[i + latency] * out[i + latency];
    }
    // The sums are energies, hence 10 and not 20: half the amplitude gives about -6 dB. The small
    // constant keeps silence finite, and silence in and out gives 0 dB.
    return 10.0 * std::log10 ((sumOut + 1e-20) / (sumIn + 1e-20));
}

// A one-pole high-pass at 4 kHz, to look at the sibilance band alone.
Signal highBand (const Signal& s)
{
    // The share of the old low-pass state kept per sample, here exp(-0.524), about 0.59.
    // Subtracting the low-pass from the input leaves the highs.
    const double c = std::exp (-2.0 * M_PI * 4000.0 / rate);
    Signal out (s.size());
    double lp = 0;
    for (size_t i = 0; i < s.size(); ++i)
    {
        lp = (1 - c) * s[i] + c * lp;
        out[i] = (float) (s[i] - lp);
    }
    return out;
}

// Two one-pole low-passes at 100 Hz in series, for a steeper slope than a single pole gives. What
// remains is mostly the energy of a thump.
Signal lowBand (const Signal& s)
{
    const double c = std::exp (-2.0 * M_PI * 100.0 / rate);
    Signal out (s.size());
    double lp1 = 0, lp2 = 0;
    for (size_t i = 0; i < s.size(); ++i)
    {
        lp1 = (1 - c) * s[i] + c * lp1;
        // The second stage takes the value the first has just computed, so the order of these two
        // lines matters.
        lp2 = (1 - c) * lp1 + c * lp2;
        out[i] = (float) lp2;
    }
    return out;
}

// Runs a whole signal through one channel. Parameters have to be set by the caller beforehand, and
// the result still carries the latency, so input sample i is found at i + latency.
Signal processMono (ElocitaProcessor& p, const Signal& in, int blockSize = 512)
{
    // The channel layout has to be settled before prepareToPlay, which sets the processor up for
    // it.
    setLayout (p, 1, 1);
    p.prepareToPlay (rate, blockSize);
    return run (p, { in }, blockSize)[0];
}

// Leaves a single process active, so a measured change can be put down to it. Zeroing has to come
// first or it would wipe the value just set.
void onlyAmount (ElocitaProcessor& p, const char* id, float value)
{
    setAllAmountsToZero (p);
    setParameter (p, id, value);
}

// Three seconds of steady voiced sound that lets the phrase level settle near -16 dB.
Signal settlePhrase() { return vowel (150, 3.0, rate, 0.3f); }
} // namespace

//==============================================================================
TEST (ProcessingEndToEnd, QuietWordBetweenLoudOnesComesOutLouder)
{
    Phrase ph;
    ph.add (settlePhrase()).add (silence (0.1, rate));
    ph.add (vowel (160, 0.3, rate, 0.3f)).add (silence (0.1, rate));
    // Four parts exist at this point, so the quiet word gets index 4. The loud one after it gets
    // 6, because a silence lies between them.
    const auto quiet = ph.parts.size();
    ph.add (vowel (170, 0.3, rate, 0.03f)).add (silence (0.1, rate));
    const auto loud = ph.parts.size();
    // The closing silence is longer than the 0.2 s latency; without it the end of the last word
    // would not have left the processor when the run stops.
    ph.add (vowel (180, 0.3, rate, 0.3f)).add (silence (0.3, rate));

    ElocitaProcessor p;
    onlyAmount (p, paramid::even, 100.0f);
    const auto out = processMono (p, ph.signal);
    const auto latency = (size_t) p.getLatencySamples();

    const double quietChange = changeDb (ph.signal, out, ph.parts[quiet], latency);
    const double loudChange = changeDb (ph.signal, out, ph.parts[loud], latency);
    // The phrase level sits between them: the quiet word is raised, the loud one lowered.
    EXPECT_GT (quietChange, 6.0);
    EXPECT_LT (loudChange, -3.0);
    // The long opening vowel counts as a word too, followed by the three short ones.
    EXPECT_EQ (p.feed.wordsHeard.load(), 4);
}

TEST (ProcessingEndToEnd, SibilanceIsTamedOnlyWhileItSounds)
{
    Phrase ph;
    ph.add (settlePhrase());
    const auto before = ph.parts.size();
    ph.add (vowel (150, 0.3, rate, 0.3f));
    const auto sib = ph.parts.size();
    ph.add (sibilant (0.15, rate, 0.25f, 17));
    const auto after = ph.parts.size();
    ph.add (vowel (150, 0.3, rate, 0.3f)).add (silence (0.3, rate));

    ElocitaProcessor p;
    onlyAmount (p, paramid::s, 100.0f);
    const auto out = processMono (p, ph.signal);
    const auto latency = (size_t) p.getLatencySamples();
    // The filters run over the complete signals before any segment is cut out, so they have
    // already settled when a segment begins.
    const auto inHigh = highBand (ph.signal);
    const auto outHigh = highBand (out);

    EXPECT_LT (changeDb (inHigh, outHigh, ph.parts[sib], latency), -3.0);
    // Away from the sibilant (20 ms clear of it on both sides) nothing changes.
    auto clear = [] (Segment s) { return Segment { s.from + 960, s.to - 960 }; };
    EXPECT_NEAR (changeDb (ph.signal, out, clear (ph.parts[before]), latency), 0.0, 0.1);
    EXPECT_NEAR (changeDb (ph.signal, out, clear (ph.parts[after]), latency), 0.0, 0.1);
}

TEST (ProcessingEndToEnd, ThumpLosesItsLowBandAroundIt)
{
    Phrase ph;
    ph.add (settlePhrase()).add (silence (0.1, rate));
    const auto thumpAt = ph.parts.size();
    ph.add (thump (rate, 0.8f));
    const auto vowelAfter = ph.parts.size();
    ph.add (vowel (150, 0.4, rate, 0.3f)).add (silence (0.3, rate));

    ElocitaProcessor p;
    onlyAmount (p, paramid::p, 100.0f);
    const auto out = processMono (p, ph.signal);
    const auto latency = (size_t) p.getLatencySamples();

    // Measured in the low band because that is where the cut acts; a full-band figure would mix in
    // content the process leaves alone.
    EXPECT_LT (changeDb (lowBand (ph.signal), lowBand (out), ph.parts[thumpAt], latency), -8.0);
    auto late = ph.parts[vowelAfter];
    // Skips 12000 samples and leaves the last 0.15 s of the vowel, which has to pass unchanged.
    late.from += (size_t) (0.25 * rate); // well after the 45 ms hold and its 50 ms release
    EXPECT_NEAR (changeDb (ph.signal, out, late, latency), 0.0, 0.1);
}

TEST (ProcessingEndToEnd, BreathBetweenPhrasesIsTurnedDownAndNotCounted)
{
    Phrase ph;
    ph.add (settlePhrase()).add (silence (0.2, rate));
    const auto breathAt = ph.parts.size();
    ph.add (breath (0.35, rate, 0.02f, 31)).add (silence (0.2, rate));
    ph.add (vowel (150, 0.4, rate, 0.3f)).add (silence (0.3, rate));

    ElocitaProcessor p;
    onlyAmount (p, paramid::breaths, 100.0f);
    const auto out = processMono (p, ph.signal);
    const auto latency = (size_t) p.getLatencySamples();

    EXPECT_LT (changeDb (ph.signal, out, ph.parts[breathAt], latency), -8.0);
    EXPECT_EQ (p.feed.wordsHeard.load(), 2); // the two vowels, not the breath
}

//==============================================================================
TEST (EditorFeed, FirstEntryAfterPreparationComesAtTheFourthDecision)
{
    ElocitaProcessor p;
    setLayout (p, 1, 1);
    p.prepareToPlay (rate, 64);
    // The starting position is read, not assumed to be 0, so the test does not depend on where
    // preparation leaves the ring.
    const int start = p.feed.writeIndex();
    const auto hop = (double) p.engine.hopSize() / rate;

    // The latency of 9600 samples is 150 hops of 64, and the first decision falls on hop 150.
    // After 152 hops there have been three, one short of the four that make an entry.
    run (p, { silence (152 * hop, rate) }, 64);
    EXPECT_EQ (p.feed.writeIndex(), start);
    run (p, { silence (hop, rate) }, 64);
    ASSERT_EQ (p.feed.writeIndex(), (start + 1) % EditorFeed::size);

    // The write index names the slot to be filled next, so the new entry lies at its old value.
    const auto i = (size_t) start;
    // Digital silence reads as a finite floor, not minus infinity, so the editor can plot it.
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

    // One map entry: the word at that frame (-1 for none), whether the frame itself carries the
    // start flag, and the marker expected. After its first entry a word shows 1 + (word & 1), so 7
    // gives 2 and 8 gives 1.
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

    // The last step returns to word 8 after a gap and expects 3 again: the comparison is with the
    // previous entry, which had no word, and not with the last word seen.
    std::int64_t frame = 400;
    for (const auto& s : steps)
    {
        // The entry describes the frame now being played, which lies lookaheadFrames behind the
        // analysis, so the analysis position is set that far ahead.
        elo::EngineTestAccess::frameIndex (e) = frame + e.lookaheadFrames();
        elo::FrameRecord r;
        r.flags = s.start ? elo::FrameFlag::wordStart : 0;
        elo::EngineTestAccess::history (e).writeRecord (frame, r);
        elo::EngineTestAccess::words (e).assignWord (frame, s.word);

        p.feed.decimator = 3; // this call writes an entry
        // Read before publishing, because the call moves the index on to the next slot.
        const int i = p.feed.writeIndex();
        p.publishMapEntry (1.5, -2.0, -3.0);
        EXPECT_EQ (p.feed.marker[(size_t) i].load(), s.marker) << "frame " << frame;
        EXPECT_EQ (p.feed.wordGainDb[(size_t) i].load(), 1.5f);
        // Entries are four frames apart, the spacing the decimator gives in normal running.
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
    // Scans the entire ring again and again while the main thread processes audio. Slots not yet
    // written are read as well, so their initial values must also lie within the limits.
    std::thread reader ([&]
    {
        while (! done.load())
        {
            const int w = p.feed.writeIndex();
            for (int k = 0; k < EditorFeed::size; ++k)
            {
                const auto i = (size_t) ((w + k) % EditorFeed::size);
                // Relaxed loads are enough because each value is checked by itself; the test does
                // not expect the fields of one slot to come from the same entry.
                const float level = p.feed.levelDb[i].load (std::memory_order_relaxed);
                const float s = p.feed.sDb[i].load (std::memory_order_relaxed);
                const auto marker = p.feed.marker[i].load (std::memory_order_relaxed);
                const auto flags = p.feed.flags[i].load (std::memory_order_relaxed);
                // The S gain only cuts, so it may not be positive; markers run from 0 to 3, and 63
                // is the largest number six flag bits can form.
                if (! std::isfinite (level) || level < -140.0f || level > 20.0f || s > 0.0f || s < -14.0f || marker > 3 || flags > 63)
                    badValues.fetch_add (1);
            }
            if (! std::isfinite (p.inputPeakDb.load()) || p.feed.wordsHeard.load() < 0)
                badValues.fetch_add (1);
        }
    });

    run (p, { input, input }, 256);
    // The flag ends the reader's loop and the join waits for it. Only then is the count final, and
    // a thread still joinable at destruction would end the program.
    done.store (true);
    reader.join();
    EXPECT_EQ (badValues.load(), 0);
    EXPECT_GE (p.feed.wordsHeard.load(), 1);
}

//==============================================================================
TEST (OutputStage, MixAndListenAgainstTheDelayedDrySignal)
{
    const auto input = concat ({ settlePhrase(), sibilant (0.2, rate, 0.3f, 8), vowel (120, 0.3, rate, 0.05f), silence (0.3, rate) });

    // Each render uses a new processor, so no filter or gain state passes from one setting to the
    // next.
    auto render = [&] (float mix, bool listen)
    {
        ElocitaProcessor p;
        setParameter (p, paramid::mix, mix);
        setParameter (p, paramid::listen, listen ? 1.0f : 0.0f);
        setParameter (p, paramid::s, 100.0f);
        return processMono (p, input);
    };

    const auto processed = render (100, false);
    const auto dry = render (0, false);
    const auto silent = render (0, true);
    const auto changes = render (100, true);
    const size_t latency = 9600;

    for (size_t i = 0; i < input.size(); ++i)
    {
        // Exact equality: at mix 0 the output is the input shifted by the latency, bit for bit,
        // with zeros until the delay has filled.
        ASSERT_EQ (dry[i], i < latency ? 0.0f : input[i - latency]) << i;
        // Listen plays processed minus dry, scaled by the mix, so at mix 0 nothing is left.
        ASSERT_EQ (silent[i], 0.0f) << i;
        ASSERT_NEAR (changes[i], processed[i] - dry[i], 1e-6f) << i;
    }
    // If the processing did nothing, the comparisons above would hold with plain zeros; this rules
    // that out.
    EXPECT_GT (rmsDb (changes, latency, changes.size()), -60.0); // the processing did change something
}

TEST (OutputStage, CompareCrossfadesToDryAndOutputScalesBoth)
{
    const auto input = concat ({ settlePhrase(), sibilant (0.3, rate, 0.3f, 8) });
    const size_t latency = 9600;

    ElocitaProcessor p;
    setParameter (p, paramid::s, 100.0f);
    // Gain match is on to show that it does not reach the compare path, which must give the dry
    // signal with the output gain alone.
    setParameter (p, paramid::gainMatch, 1.0f);
    setLayout (p, 1, 1);
    p.prepareToPlay (rate, 480);

    const auto firstHalf = Signal (input.begin(), input.begin() + 96000);
    run (p, { firstHalf }, 480);
    // Both parameters change between two runs, so they take effect at a block edge: 96000 samples
    // are exactly 200 blocks of 480.
    setParameter (p, paramid::compare, 1.0f);
    setParameter (p, paramid::output, -24.0f);
    const auto rest = Signal (input.begin() + 96000, input.end());
    const auto out = run (p, { rest }, 480)[0];

    // After the 0.02 s crossfade and the 0.03 s output ramp: the delayed dry signal at -24 dB.
    for (size_t i = 1440; i < rest.size(); ++i)
        ASSERT_NEAR (out[i], input[96000 + i - latency] * 0.0630957f, 2e-7f) << i;
    // Shows that the change is gradual. Sample 100 is about 2 ms in, well inside both ramps.
    EXPECT_NE (out[100], input[96000 + 100 - latency] * 0.0630957f); // still fading at the start

    for (float outputDb : { -24.0f, 24.0f })
    {
        ElocitaProcessor q;
        // At mix 0 only the delayed input and the output gain remain, so the gain can be checked
        // alone. The factors are 10^(-24/20) and 10^(24/20).
        setParameter (q, paramid::mix, 0.0f);
        setParameter (q, paramid::output, outputDb);
        const auto scaled = processMono (q, input);
        const float expectedGain = outputDb < 0 ? 0.0630957f : 15.848932f;
        // Every 97th sample gives a spread over the whole take. The tolerance grows with the gain
        // because rounding errors are scaled by it too.
        for (size_t i = latency; i < input.size(); i += 97)
            ASSERT_NEAR (scaled[i], input[i - latency] * expectedGain, 1e-6f * expectedGain) << i;
    }
}

TEST (OutputStage, GainMatchRestoresTheInputLevel)
{
    // Steady noise keeps S engaged, which lowers the level; gain match brings it back.
    const auto input = whiteNoise (8.0, rate, 0.3f, 77);

    ElocitaProcessor off;
    setParameter (off, paramid::s, 100.0f);
    const auto unmatched = processMono (off, input);
    EXPECT_EQ (off.gainMatchDb.load(), 0.0f);

    ElocitaProcessor on;
    setParameter (on, paramid::s, 100.0f);
    setParameter (on, paramid::gainMatch, 1.0f);
    const auto matched = processMono (on, input);

    // Uses the last second, when the slow gain match has settled, and compares it with the input
    // 9600 samples earlier, the sound that produced it.
    const size_t tailFrom = input.size() - 48000, latency = 9600;
    const double loss = rmsDb (unmatched, tailFrom, input.size()) - rmsDb (input, tailFrom - latency, input.size() - latency);
    // The loss is output minus input, hence negative. At least 1 dB must be missing, or a gain
    // match that did nothing could pass the checks below.
    ASSERT_LT (loss, -1.0);
    EXPECT_NEAR (on.gainMatchDb.load(), -loss, 0.5);
    EXPECT_NEAR (rmsDb (matched, tailFrom, input.size()), rmsDb (input, tailFrom - latency, input.size() - latency), 0.5);

    // Switched off, the published value is 0 at once although the gain is still ramping back.
    setParameter (on, paramid::gainMatch, 0.0f);
    // Continues without preparing again, so the match gain reached above is still in place. 0.05 s
    // is 2400 samples, less than five blocks, too short for the ramp to finish.
    run (on, { whiteNoise (0.05, rate, 0.3f, 78) }, 512);
    EXPECT_EQ (on.gainMatchDb.load(), 0.0f);
    EXPECT_GT (on.outputStage.currentMatchGain(), 1.01f);
}

//==============================================================================
TEST (NonFiniteInput, CostsOnlyTheBadSamples)
{
    const auto clean = concat ({ vowel (150, 1.0, rate, 0.3f), sibilant (0.2, rate, 0.3f, 2), vowel (140, 1.0, rate, 0.3f) });
    auto broken = clean;
    auto zeroed = clean;
    const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity() };
    // The 300 bad samples cycle through the three kinds, 100 of each. They begin 1.25 s in, inside
    // the second vowel, so there is sound before and after them.
    for (size_t i = 60000; i < 60300; ++i)
    {
        broken[i] = bad[i % 3];
        zeroed[i] = 0.0f;
    }

    ElocitaProcessor a, b;
    // Gain match follows the signal level over time, so one bad value getting into it would also
    // spoil later samples.
    setParameter (a, paramid::gainMatch, 1.0f);
    setParameter (b, paramid::gainMatch, 1.0f);
    const auto outBroken = processMono (a, broken);
    const auto outZeroed = processMono (b, zeroed);

    // A non-finite sample enters as silence: the result is that of the same take with zeros there.
    for (size_t i = 0; i < clean.size(); ++i)
    {
        ASSERT_TRUE (std::isfinite (outBroken[i])) << i;
        // Exact equality over the whole take shows that no filter, level or gain keeps a trace of
        // the bad samples.
        ASSERT_EQ (outBroken[i], outZeroed[i]) << i;
    }
    // Sound must return after the gap; two outputs that both fell silent would be equal as well.
    EXPECT_GT (rmsDb (outBroken, 60300 + 9600, clean.size()), -20.0);
}

//==============================================================================
// The processor against a shadow pipeline whose decisions walk the history the plain way: with
// one hop per block, after every block the targets, the words heard, the newest map entry and the
// audio must be what the walk gives.
TEST (EditorFeed, WordStatisticsFromRunningSumsLeaveFeedAndOutputAsTheWalkHadThem)
{
    constexpr int hop = 64; // at 48 kHz
    const auto left = concat ({ wordsAndPauses (rate), continuousSpeech (12.0, rate, 3) });
    // The right channel is quieter, so swapped channels or a mono result on both sides would not
    // match.
    auto right = left;
    for (auto& x : right)
        x *= 0.7f;

    ElocitaProcessor p;
    setParameter (p, paramid::consonants, 60.0f);
    setParameter (p, paramid::breaths, 80.0f);
    // With a block as long as a hop, each processBlock call completes one hop and makes at most
    // one decision, so the two sides can be compared after every block.
    p.prepareToPlay (rate, hop);

    auto shadow = std::make_unique<reference::Engine>();
    shadow->prepare (rate);
    reference::Decider walk;
    // The same settings the processor derives from its parameters, worked out once because nothing
    // changes during the run. Percentages become fractions and a full cut is -20 dB, so breaths at
    // 80 give 0.8 * -20 = -16 dB.
    elo::BlockSettings b;
    auto raw = [&p] (const char* id) { return (double) p.parameters.getRawParameterValue (id)->load(); };
    b.even = raw (paramid::even) * 0.01;
    b.endings = raw (paramid::endings) * 0.01;
    b.consonants = raw (paramid::consonants) * 0.01;
    b.sFactor = raw (paramid::s) * -0.01;
    b.plosiveCutDb = raw (paramid::p) * 0.01 * -20.0;
    b.breathCutDb = raw (paramid::breaths) * 0.01 * -20.0;
    // One-pole smoothing coefficients from time constants: 4 ms is 192 samples, so each sample
    // covers 1 - exp(-1/192), about 0.0052, of the remaining distance.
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

            // Analysis hears the average of both channels, while the delay keeps them apart. The
            // gains advance once per sample and then apply to both channels alike.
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
            // Until the lookahead has filled, no frame is being played yet and there is nothing to
            // decide.
            if (shadow->playbackFrame() < 0)
                continue;

            decision = walk.decide (*shadow, b);
            // The hop ends with the block's last sample, which already has its gain, so new
            // targets act from the next block on.
            shadow->setTargets (walk.targetWord, walk.targetS, walk.targetP);
            ++decisions;
            heard += decision.wordHeard ? 1 : 0;
        }

        // Taken before the call: a changed index afterwards shows that an entry was written, and
        // this is its slot.
        const int write = p.feed.writeIndex();
        p.processBlock (buffer, midi);

        const auto& targets = elo::EngineTestAccess::decisions (p.engine).state().targets;
        // Targets must agree exactly, although one side keeps running sums and the other walks the
        // history.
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
            // No word gives 0. A start flag, or a word other than the previous entry's, gives 3;
            // otherwise 1 or 2 by the word's parity. lastWord changes only at entries, so a word
            // that began between two of them still shows 3.
            const int marker = word < 0 ? 0 : ((record.flags & elo::FrameFlag::wordStart) != 0 || word != lastWord) ? 3 : 1 + (word & 1);
            lastWord = word;
            const auto i = (size_t) write;
            // An entry stands for four frames, so its level is their mean and not that of the
            // newest frame alone.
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
                // Audio gets a small tolerance where the targets had none, which allows for
                // rounding differences along the sample path.
                ASSERT_LE (difference, 1e-6) << "sample " << pos + (size_t) i << " channel " << ch;
            }
    }

    std::printf ("    %d decisions, %d words heard, %d map entries, largest output difference %.3g\n", decisions, heard,
                 entries, largestDifference);
    // One entry per four decisions; the integer division drops a last group that is not complete.
    EXPECT_EQ (entries, decisions / 4);
    // Makes sure the material really produced words, since a run without any would match just as
    // well.
    EXPECT_GT (heard, 5);
    EXPECT_GT (breathEntries, 0); // the breath bit was seen set, not only clear
}
