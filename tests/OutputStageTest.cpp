// The output stage: mix, listening to the changes, compare, output level and gain match, against
// the delayed dry signal.
#include "ProcessorRuns.h"

#include "plugin/OutputStage.h"
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>

using namespace testsig;
using namespace proctest;

//==============================================================================
TEST (OutputStage, MixAndListenAgainstTheDelayedDrySignal)
{
    const auto input = concat ({ settlePhrase(), sibilant (0.2, rate, 0.3f, 8), vowel (120, 0.3, rate, 0.05f), silence (0.3, rate) });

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
        ASSERT_EQ (dry[i], i < latency ? 0.0f : input[i - latency]) << i;
        ASSERT_EQ (silent[i], 0.0f) << i;
        ASSERT_NEAR (changes[i], processed[i] - dry[i], 1e-6f) << i;
    }
    EXPECT_GT (rmsDb (changes, latency, changes.size()), -60.0); // the processing did change something
}

TEST (OutputStage, CompareCrossfadesToDryAndOutputScalesBoth)
{
    const auto input = concat ({ settlePhrase(), sibilant (0.3, rate, 0.3f, 8) });
    const size_t latency = 9600;
    // The ends of the output range, and the gain a level in dB is.
    const auto& outputRange = params::table[params::indexOf (paramid::output)];
    const auto gainOf = [] (float db) { return (float) std::pow (10.0, db / 20.0); };
    const float lowest = gainOf (outputRange.start);

    ElocitaProcessor p;
    setParameter (p, paramid::s, 100.0f);
    setParameter (p, paramid::gainMatch, 1.0f);
    setLayout (p, 1, 1);
    p.prepareToPlay (rate, 480);

    const auto firstHalf = Signal (input.begin(), input.begin() + 96000);
    run (p, { firstHalf }, 480);
    setParameter (p, paramid::compare, 1.0f);
    setParameter (p, paramid::output, outputRange.start);
    const auto rest = Signal (input.begin() + 96000, input.end());
    const auto out = run (p, { rest }, 480)[0];

    // After the compare crossfade and the output ramp: the delayed dry signal at the lowest output.
    const auto settled = (size_t) std::lround (std::max (OutputStage::compareRampSeconds, OutputStage::outputRampSeconds) * rate);
    for (size_t i = settled; i < rest.size(); ++i)
        ASSERT_NEAR (out[i], input[96000 + i - latency] * lowest, 2e-7f) << i;
    EXPECT_NE (out[100], input[96000 + 100 - latency] * lowest); // still fading at the start

    // A case of its own, so that a failed ASSERT_ ends only that case.
    const auto check = [&] (float outputDb)
    {
        ElocitaProcessor q;
        setParameter (q, paramid::mix, 0.0f);
        setParameter (q, paramid::output, outputDb);
        const auto scaled = processMono (q, input);
        const float expectedGain = gainOf (outputDb);
        for (size_t i = latency; i < input.size(); i += 97)
            ASSERT_NEAR (scaled[i], input[i - latency] * expectedGain, 1e-6f * expectedGain) << i;
    };
    for (float outputDb : { outputRange.start, outputRange.end })
        check (outputDb);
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

    const size_t tailFrom = input.size() - 48000, latency = 9600;
    const double loss = rmsDb (unmatched, tailFrom, input.size()) - rmsDb (input, tailFrom - latency, input.size() - latency);
    ASSERT_LT (loss, -1.0);
    EXPECT_NEAR (on.gainMatchDb.load(), -loss, 0.5);
    EXPECT_NEAR (rmsDb (matched, tailFrom, input.size()), rmsDb (input, tailFrom - latency, input.size() - latency), 0.5);

    // Switched off, the published value is 0 at once although the gain is still ramping back.
    setParameter (on, paramid::gainMatch, 0.0f);
    run (on, { whiteNoise (0.05, rate, 0.3f, 78) }, 512);
    EXPECT_EQ (on.gainMatchDb.load(), 0.0f);
    EXPECT_GT (on.outputStage.currentMatchGain(), 1.01f);
}

//==============================================================================
// The output stage on its own: how far gain match goes, and what it publishes for the editor.
namespace
{
// Gain match on, one second (well past its ramp) of a steady tone whose processed copy is
// `wetScale` times the dry one; the last block's signals and what the stage published.
struct SettledMatch
{
    OutputStage stage;
    juce::AudioBuffer<float> work { 2, 480 }, dry { 2, 480 }, before { 2, 480 };
    float publishedDb = 0.0f;

    SettledMatch (float wetScale, bool listen)
    {
        OutputSettings settings;
        settings.gainMatch = true;
        settings.listen = listen;
        stage.prepare (rate);
        stage.reset (settings);

        const int block = work.getNumSamples();
        for (int b = 0; b < 100; ++b)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < block; ++i)
                {
                    const auto x = 0.25f * (float) std::sin (0.05 * (double) (b * block + i) + ch);
                    dry.setSample (ch, i, x);
                    work.setSample (ch, i, x * wetScale);
                }
            before.makeCopyOf (work);
            publishedDb = stage.process (work, dry, block, settings);
        }
    }
};
} // namespace

// Gain match undoes a change of level up to its limit either way and stops there.
TEST (OutputStageLimits, GainMatchGoesAsFarAsItsLimitAndNoFurther)
{
    const float limit = OutputStage::matchLimitDb;
    for (const float changeDb : { -2.0f * limit, -limit - 1.0f, -0.5f * limit, 0.5f * limit, limit + 1.0f, 2.0f * limit })
    {
        SCOPED_TRACE (changeDb);
        const SettledMatch settled (juce::Decibels::decibelsToGain (changeDb), false);
        EXPECT_NEAR (juce::Decibels::gainToDecibels (settled.stage.currentMatchGain()), std::clamp (-changeDb, -limit, limit), 1e-3f);
    }
}

TEST (OutputStageLimits, GainMatchStopsAtTheLimitsAndPublishesItsGain)
{
    struct Case
    {
        const char* what;
        float wetScale; // the processed signal against the dry one
        bool listen;
        float gain; // the match gain once settled
    };
    const Case cases[] = {
        { "processed 60 dB down: the largest lift", 0.001f, false, OutputStage::maxMatchGain },
        { "processed 60 dB up: the largest cut", 1000.0f, false, OutputStage::minMatchGain },
        { "processed 6 dB down: matched", 0.5f, false, 2.0f },
        { "listening to changes: no match", 0.001f, true, 1.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const SettledMatch settled (c.wetScale, c.listen);
        const auto& [stage, work, dry, before, publishedDb] = settled;

        EXPECT_FLOAT_EQ (stage.currentMatchGain(), c.gain);
        EXPECT_NEAR (publishedDb, 20.0f * std::log10 (c.gain), 1e-4f);
        if (! c.listen)
            for (int i = 0; i < work.getNumSamples(); i += 37)
            {
                // The full mix goes through the dry signal and back, with the rounding that brings.
                const auto mixed = (before.getSample (0, i) - dry.getSample (0, i)) + dry.getSample (0, i);
                EXPECT_FLOAT_EQ (work.getSample (0, i), mixed * c.gain) << "sample " << i;
            }
    }
}

// Gain match measures on a grid of its own: the host's block size changes nothing, from one
// sample to 65536, also while gain match and listen switch and the processing moves the level.
TEST (OutputStage, GainMatchIsTheSameAtAnyBlockSize)
{
    const auto input = concat ({ settlePhrase(), gained (continuousSpeech (4.0, rate, 3), 0.3f), silence (0.5, rate),
                                 vowel (120, 1.0, rate, 0.05f), gained (continuousSpeech (3.0, rate, 4), 0.6f) });

    auto render = [&] (int blockSize)
    {
        ElocitaProcessor p;
        setParameter (p, paramid::gainMatch, 1.0f);
        setParameter (p, paramid::even, 100.0f);
        setParameter (p, paramid::breaths, 100.0f);
        return processMono (p, input, blockSize);
    };

    const auto reference = render (512);
    for (const int blockSize : { 1, 7, 64, 100, 4096, 8192, 16384, 65536 })
    {
        SCOPED_TRACE (blockSize);
        const auto out = render (blockSize);
        size_t differing = 0;
        for (size_t i = 0; i < out.size(); ++i)
            differing += out[i] != reference[i] ? 1u : 0u;
        EXPECT_EQ (differing, 0u);
    }
}
