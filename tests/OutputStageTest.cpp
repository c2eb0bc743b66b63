// The output stage on its own: how far gain match goes, and what it publishes for the editor.

#include <gtest/gtest.h>

#include "OutputStage.h"

#include <cmath>

TEST (OutputStageLimits, TheNamedLimitsAreTwentyFourDecibels)
{
    EXPECT_FLOAT_EQ (juce::Decibels::decibelsToGain (OutputStage::matchLimitDb), OutputStage::maxMatchGain);
    EXPECT_FLOAT_EQ (juce::Decibels::decibelsToGain (-OutputStage::matchLimitDb), OutputStage::minMatchGain);
}

TEST (OutputStageLimits, GainMatchStopsAtTheLimitsAndPublishesItsGain)
{
    struct Case
    {
        const char* what;
        float wetScale; // the processed signal against the dry one
        float listen;
        float gain;     // the match gain once settled
    };
    const Case cases[] = {
        { "processed 60 dB down: the largest lift", 0.001f, 0.0f, OutputStage::maxMatchGain },
        { "processed 60 dB up: the largest cut", 1000.0f, 0.0f, OutputStage::minMatchGain },
        { "processed 6 dB down: matched", 0.5f, 0.0f, 2.0f },
        { "listening to changes: no match", 0.001f, 1.0f, 1.0f },
    };

    constexpr double rate = 48000.0;
    constexpr int block = 480;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        OutputSettings settings;
        settings.gainMatch = 1.0f;
        settings.listen = c.listen;

        OutputStage stage;
        stage.prepare (rate);
        stage.reset (settings);

        juce::AudioBuffer<float> work (2, block), dry (2, block), before (2, block);
        float publishedDb = 0.0f;
        for (int b = 0; b < 100; ++b) // 1 s: well past the 0.3 s ramp
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < block; ++i)
                {
                    const auto x = 0.25f * (float) std::sin (0.05 * (double) (b * block + i) + ch);
                    dry.setSample (ch, i, x);
                    work.setSample (ch, i, x * c.wetScale);
                }
            before.makeCopyOf (work);
            publishedDb = stage.process (work, dry, block, settings);
        }

        EXPECT_FLOAT_EQ (stage.currentMatchGain(), c.gain);
        EXPECT_NEAR (publishedDb, 20.0f * std::log10 (c.gain), 1e-4f);
        if (c.listen < 0.5f)
            for (int i = 0; i < block; i += 37)
            {
                // The full mix goes through the dry signal and back, with the rounding that brings.
                const auto mixed = (before.getSample (0, i) - dry.getSample (0, i)) + dry.getSample (0, i);
                EXPECT_FLOAT_EQ (work.getSample (0, i), mixed * c.gain) << "sample " << i;
            }
    }
}
