/*
 * Drives complete processors block by block and checks that the audio depends on the signal, not
 * on how the host cuts it up. Parameters and bus layout are set first, then prepareToPlay, then
 * the signal goes through in order, since engine state and the lookahead carry over from block to
 * block. Tests that compare two renderings give each its own new processor, so neither starts with
 * the other's history. The remaining tests call processBlock directly to look at the meters, the
 * frame count and the heap between single blocks.
 */
#include "AllocationCounter.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

using namespace testsig;

namespace
{
constexpr double rate = 48000.0;
// 0.2 s at 48000 Hz; output before this sample is only the empty lookahead.
constexpr size_t latency48k = 9600;

// A phrase with words, sibilance, a thump, a breath and pauses: every path of the engine.
Signal speechLike()
{
    return concat ({ silence (0.1, rate), vowel (140, 0.25, rate, 0.4f), silence (0.05, rate), sibilant (0.12, rate, 0.2f, 7),
                     vowel (180, 0.3, rate, 0.1f), silence (0.2, rate), thump (rate, 0.6f), vowel (120, 0.2, rate, 0.5f),
                     silence (0.3, rate), breath (0.3, rate, 0.02f, 11), silence (0.2, rate), vowel (200, 0.4, rate, 0.3f),
                     silence (0.3, rate) });
}

// Lets a test put the real pipeline under channel counts a host could force on it.
struct AnyLayoutProcessor : ElocitaProcessor
{
    // Without this, a layout such as 2 in and 1 out could be refused and the test would run on
    // another one.
    bool isBusesLayoutSupported (const BusesLayout&) const override { return true; }
};

std::vector<Signal> stereoOf (const Signal& left)
{
    // The right channel is quieter and has its first third reversed in time, so swapped or merged
    // channels show up as different samples, not just as a level change.
    auto right = gained (left, 0.7f);
    std::reverse (right.begin(), right.begin() + (long) (right.size() / 3));
    return { left, right };
}
} // namespace

TEST (BlockPipeline, TransparentEngineIsAnExactLookaheadDelay)
{
    for (double sr : { 44100.0, 48000.0 })
    {
        SCOPED_TRACE (sr);
        ElocitaProcessor p;
        setAllAmountsToZero (p);
        p.prepareToPlay (sr, 512);
        // Read after prepareToPlay and once per rate, because a delay in samples depends on the
        // sample rate.
        const auto delay = (size_t) p.getLatencySamples();

        // speechLike is built for 48000 Hz. At 44100 it merely plays slower and lower, which a
        // pure delay does not care about.
        const auto input = stereoOf (concat ({ whiteNoise (0.3, sr, 0.5f, 3), speechLike() }));
        const auto out = run (p, input, 512);

        for (size_t ch = 0; ch < 2; ++ch)
        {
            for (size_t i = 0; i < delay; ++i)
                ASSERT_EQ (out[ch][i], 0.0f) << i;
            for (size_t i = delay; i < input[ch].size(); ++i)
                ASSERT_NEAR (out[ch][i], input[ch][i - delay], 1e-6f) << "channel " << ch << " sample " << i;
        }
    }
}

TEST (BlockPipeline, BlockSizeDoesNotChangeTheOutput)
{
    const auto input = stereoOf (speechLike());

    ElocitaProcessor reference;
    reference.prepareToPlay (rate, 4096);
    const auto expected = run (reference, input, 4096);

    // 17 does not divide 4096, so its block edges fall at shifting offsets against those of the
    // reference; 1 puts an edge at every sample.
    for (int blockSize : { 1, 17, 512 })
    {
        SCOPED_TRACE (blockSize);
        ElocitaProcessor p;
        p.prepareToPlay (rate, blockSize);
        const auto out = run (p, input, blockSize);
        for (size_t ch = 0; ch < 2; ++ch)
            for (size_t i = 0; i < out[ch].size(); ++i)
                ASSERT_EQ (out[ch][i], expected[ch][i]) << "channel " << ch << " sample " << i;
    }
}

TEST (BlockPipeline, MonoInputFeedsBothChannelsAndMonoOutputIsTheMean)
{
    const auto mono = speechLike();

    ElocitaProcessor monoToStereo;
    setLayout (monoToStereo, 1, 2);
    monoToStereo.prepareToPlay (rate, 512);
    const auto out = run (monoToStereo, { mono }, 512, 2);
    EXPECT_EQ (out[0], out[1]);
    // Two silent channels would also be equal, so the level past the latency has to show real
    // signal.
    EXPECT_GT (rmsDb (out[0], latency48k, out[0].size()), -40.0);

    // Mono output: the mean of the two processed channels of the same stereo input.
    const auto stereo = stereoOf (mono);
    ElocitaProcessor stereoRef;
    stereoRef.prepareToPlay (rate, 512);
    const auto both = run (stereoRef, stereo, 512);

    AnyLayoutProcessor stereoToMonoHost;
    stereoToMonoHost.setPlayConfigDetails (2, 1, rate, 512);
    // Confirms that the forced layout took hold before anything is concluded from it.
    ASSERT_EQ (stereoToMonoHost.getTotalNumOutputChannels(), 1);
    stereoToMonoHost.prepareToPlay (rate, 512);
    const auto monoOut = run (stereoToMonoHost, stereo, 512, 1);
    for (size_t i = 0; i < monoOut[0].size(); ++i)
        ASSERT_NEAR (monoOut[0][i], 0.5f * (both[0][i] + both[1][i]), 1e-30f) << i; // denormals are flushed inside
}

TEST (BlockPipeline, EmptyBlocksAndMissingInputsChangeNothing)
{
    AnyLayoutProcessor p;
    p.prepareToPlay (rate, 512);
    // Gives the frame count and meters values from real signal. 0.3 s is 14400 samples, 4800 more
    // than the latency, so the output has started too.
    run (p, stereoOf (vowel (150, 0.3, rate, 0.5f)), 512);

    const auto frame = p.engine.frameIndex();
    const auto inPeak = p.inputPeakDb.load();
    const auto outPeak = p.outputPeakDb.load();
    juce::MidiBuffer midi;

    juce::AudioBuffer<float> empty (2, 0);
    p.processBlock (empty, midi);
    EXPECT_EQ (p.engine.frameIndex(), frame);
    EXPECT_EQ (p.inputPeakDb.load(), inPeak);

    // No input channels at all: the buffer, the engine and the meters stay as they were.
    p.setPlayConfigDetails (0, 2, rate, 512);
    ASSERT_EQ (p.getTotalNumInputChannels(), 0);
    juce::AudioBuffer<float> buffer (2, 256);
    buffer.clear();
    // A lone marker sample: clearing, delaying or scaling the buffer would change it.
    buffer.setSample (0, 10, 0.9f);
    p.processBlock (buffer, midi);
    EXPECT_EQ (buffer.getSample (0, 10), 0.9f);
    EXPECT_EQ (p.engine.frameIndex(), frame);
    EXPECT_EQ (p.inputPeakDb.load(), inPeak);
    EXPECT_EQ (p.outputPeakDb.load(), outPeak);
}

TEST (BlockPipeline, BlockLongerThanPreparedIsProcessed)
{
    const auto input = stereoOf (speechLike());

    ElocitaProcessor reference;
    reference.prepareToPlay (rate, 512);
    const auto expected = run (reference, input, 512);

    ElocitaProcessor p;
    // Blocks of 3000 are almost 47 times the prepared 64, so nothing sized for one prepared block
    // can hold them whole.
    p.prepareToPlay (rate, 64);
    const auto out = run (p, input, 3000);
    EXPECT_EQ (out, expected);
}

TEST (BlockPipeline, MetersPublishBlockPeaks)
{
    ElocitaProcessor p;
    p.prepareToPlay (rate, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    buffer.clear();
    // Negative and on the second channel only: the meter must take magnitudes over both channels.
    // 20 log10 (0.5) is -6.0206 dB.
    buffer.setSample (1, 100, -0.5f);
    p.processBlock (buffer, midi);
    EXPECT_NEAR (p.inputPeakDb.load(), -6.0206f, 1e-3f);
    EXPECT_EQ (p.outputPeakDb.load(), -100.0f); // still inside the lookahead

    // processBlock has written its output into this buffer, so it is cleared again to make the
    // next input silent. The meter then drops at once, without holding the old peak.
    buffer.clear();
    p.processBlock (buffer, midi);
    EXPECT_EQ (p.inputPeakDb.load(), -100.0f);
}

TEST (BlockPipeline, ProcessBlockDoesNotAllocateOncePrepared)
{
    ElocitaProcessor p;
    setParameter (p, paramid::gainMatch, 1.0f);
    p.prepareToPlay (rate, 512);
    const auto input = speechLike();

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    std::size_t allocations = 0;

    for (size_t pos = 0; pos + 512 <= input.size(); pos += 512)
    {
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, input.data() + pos, 512);

        // A parameter move from another thread's point of view between blocks.
        if (pos == 512 * 20)
            setParameter (p, paramid::voice, 0.0f);

        // Counting starts after the copy and the parameter change, so only allocations during
        // processBlock are added.
        ScopedAllocationCount count;
        p.processBlock (buffer, midi);
        allocations += count.count();
    }

    EXPECT_EQ (allocations, 0u);
}
