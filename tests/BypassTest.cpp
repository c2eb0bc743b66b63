// The host's bypass: the input delayed by the reported latency, with a short fade at each switch.
#include "ProcessorRuns.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace testsig;
using namespace proctest;

namespace
{
// Runs in blocks, bypassed where bypassedAt says so for the block's first sample.
template <typename Bypassed>
std::vector<Signal> runSwitching (ElocitaProcessor& p, const std::vector<Signal>& in, int blockSize, Bypassed bypassedAt)
{
    const int channels = (int) in.size();
    std::vector<Signal> out (in.size(), Signal (in[0].size()));
    juce::AudioBuffer<float> buffer (channels, blockSize);
    juce::MidiBuffer midi;
    for (size_t pos = 0; pos < in[0].size(); pos += (size_t) blockSize)
    {
        const int n = (int) std::min<size_t> ((size_t) blockSize, in[0].size() - pos);
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), channels, 0, n);
        for (int ch = 0; ch < channels; ++ch)
            std::copy_n (in[(size_t) ch].begin() + (long) pos, n, block.getWritePointer (ch));
        if (bypassedAt (pos))
            p.processBlockBypassed (block, midi);
        else
            p.processBlock (block, midi);
        for (int ch = 0; ch < channels; ++ch)
            std::copy_n (block.getReadPointer (ch), n, out[(size_t) ch].begin() + (long) pos);
    }
    return out;
}

float largestStep (const Signal& s, size_t from, size_t to)
{
    float step = 0.0f;
    for (size_t i = std::max<size_t> (from, 1); i < to; ++i)
        step = std::max (step, std::abs (s[i] - s[i - 1]));
    return step;
}
} // namespace

// Bypassed from the start, at each rate and layout: an impulse comes out at exactly the latency
// the host was told, unchanged, and nothing else comes out.
TEST (Bypass, AnImpulseComesOutAtTheReportedLatency)
{
    struct Case
    {
        double rate;
        int channels;
        int blockSize;
    };
    for (const auto c : { Case { 48000.0, 2, 512 }, Case { 44100.0, 1, 100 }, Case { 96000.0, 2, 1 }, Case { 8000.0, 1, 4096 } })
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, " << c.channels << " channels, blocks of " << c.blockSize);
        ElocitaProcessor p;
        setLayout (p, c.channels, c.channels);
        p.prepareToPlay (c.rate, c.blockSize);
        const auto latency = (size_t) p.getLatencySamples();
        ASSERT_EQ (latency, (size_t) (p.engine.hopSize() * elo::Engine::fixedLookaheadFrames));

        const size_t at = 3000;
        Signal impulse (at + latency + 2000, 0.0f);
        impulse[at] = 0.75f;
        const auto out = runSwitching (p, std::vector<Signal> ((size_t) c.channels, impulse), c.blockSize, [] (size_t) { return true; });
        for (const auto& channel : out)
            for (size_t i = 0; i < channel.size(); ++i)
                ASSERT_EQ (channel[i], i == at + latency ? 0.75f : 0.0f) << "sample " << i;
    }
}

// A 440 Hz sine at 0.5, bypassed and back in both directions at several places of a block: no
// step at a switch is larger than the largest step of the signal itself, processed or dry; after
// the fade back the output is that of a run never bypassed, bit for bit.
TEST (Bypass, SwitchingFadesWithoutAStepAndComesBackToTheSameSound)
{
    const auto tone = sine (440.0, 4.0, rate, 0.5f);
    ElocitaProcessor never;
    never.prepareToPlay (rate, 256);
    const auto reference = run (never, { tone, tone }, 256);

    const float ownStep = std::max (largestStep (tone, 0, tone.size()), largestStep (reference[0], 20000, tone.size()));
    const auto fade = (size_t) std::lround (ElocitaProcessor::bypassFadeSeconds * rate);

    for (const size_t on : { (size_t) 48000, (size_t) 60100 })
    {
        const size_t off = on + 50000;
        SCOPED_TRACE (testing::Message() << "bypassed from " << on << " to " << off);
        ElocitaProcessor p;
        p.prepareToPlay (rate, 256);
        const auto out = runSwitching (p, { tone, tone }, 256, [on, off] (size_t pos) { return pos >= on && pos < off; });

        for (size_t ch = 0; ch < 2; ++ch)
        {
            EXPECT_LE (largestStep (out[ch], on - 512, on + fade + 512), ownStep * 1.02f);
            EXPECT_LE (largestStep (out[ch], off - 512, off + fade + 512), ownStep * 1.02f);
            // Fully bypassed: the input, delayed by the latency.
            const auto latency = (size_t) p.getLatencySamples();
            for (size_t i = on + fade + 256; i < off; ++i)
                ASSERT_EQ (out[ch][i], tone[i - latency]) << i;
            for (size_t i = off + fade + 256; i < tone.size(); ++i)
                ASSERT_EQ (out[ch][i], reference[ch][i]) << i;
        }
    }
}
