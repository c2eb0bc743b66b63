// The VST3 module called through its interfaces as a careless host calls them: bypass, values
// no parameter can take, blocks and buffers outside what was announced, a state stream that
// hands out one byte a read, rates no host runs, and the audio thread of a steady process().
#include "AllocationCounter.h"
#include "Vst3Harness.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vst3test;

namespace
{
constexpr double rate = 48000.0;
constexpr int32 latency = 9600;

// JUCE's VST3 wrapper names a parameter by the hash of its id (31 bits), and its own bypass 'byps'.
Vst::ParamID parameterId (const char* id) { return (Vst::ParamID) juce::String (id).hashCode() & 0x7fffffff; }
constexpr Vst::ParamID bypassId = 0x62797073;

std::vector<float> tone (size_t length, float amplitude = 0.3f)
{
    std::vector<float> s (length);
    for (size_t i = 0; i < length; ++i)
        s[i] = amplitude * (float) std::sin (2.0 * M_PI * 220.0 * (double) i / rate) * (float) (0.6 + 0.4 * std::sin ((double) i / 9000.0));
    return s;
}

// The input run through in blocks of blockSize, both channels alike; the first block carries
// changes. Returns the left output.
std::vector<float> render (Plugin& p, const std::vector<float>& input, int32 blockSize, ParameterChanges* changes = nullptr)
{
    std::vector<float> out (input.size());
    std::vector<float> left ((size_t) blockSize), right ((size_t) blockSize);
    for (size_t pos = 0; pos < input.size(); pos += (size_t) blockSize)
    {
        const auto n = (int32) std::min<size_t> ((size_t) blockSize, input.size() - pos);
        std::copy_n (input.begin() + (long) pos, n, left.begin());
        std::copy_n (input.begin() + (long) pos, n, right.begin());
        p.process (left, right, n, pos == 0 ? changes : nullptr);
        std::copy_n (left.begin(), n, out.begin() + (long) pos);
    }
    return out;
}

bool allFinite (const std::vector<float>& s)
{
    return std::all_of (s.begin(), s.end(), [] (float x) { return std::isfinite (x); });
}
} // namespace

TEST (Vst3Component, LoadsAndReportsItsLatency)
{
    Plugin p;
    ASSERT_NE (p.processor, nullptr);
    EXPECT_EQ (p.setupResult, kResultTrue);
    EXPECT_EQ (p.processor->getLatencySamples(), (uint32) latency);
}

// The host's bypass (the wrapper's 'byps'): an impulse comes out at the latency, unchanged.
TEST (Vst3Component, BypassDelaysByTheLatency)
{
    Plugin p;
    ASSERT_NE (p.processor, nullptr);
    ParameterChanges bypass;
    bypass.set (bypassId, 1.0);
    std::vector<float> impulse (30000, 0.0f);
    impulse[2000] = 0.5f;
    const auto out = render (p, impulse, 512, &bypass);
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ (out[i], i == 2000 + (size_t) latency ? 0.5f : 0.0f) << "sample " << i;
}

// A parameter set to a value no parameter can take is ignored: the sound is that of a run
// without it, and the saved state is the one before.
TEST (Vst3Component, ANonFiniteParameterValueIsIgnored)
{
    const auto input = tone (40000);
    Plugin clean;
    ASSERT_NE (clean.processor, nullptr);
    const auto reference = render (clean, input, 512);
    const auto cleanState = clean.state();

    for (const char* id : { "mix", "even", "output", "voice", "gain_match" })
        for (const double value : { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() })
        {
            SCOPED_TRACE (testing::Message() << id << " at " << value);
            Plugin p;
            ParameterChanges changes;
            changes.set (parameterId (id), value);
            const auto out = render (p, input, 512, &changes);
            for (size_t i = 0; i < out.size(); ++i)
                ASSERT_EQ (out[i], reference[i]) << "sample " << i;
            EXPECT_EQ (p.state(), cleanState);
        }
}

// Blocks and buffers outside what the host announced: nothing crashes, the output is finite,
// and a block longer than the maximum sounds as the same audio in announced blocks.
TEST (Vst3Component, BlocksBeyondTheAnnouncedMaximumSoundAsAnnouncedOnes)
{
    const auto input = tone (40000);
    Plugin announced (rate, 4096);
    const auto reference = render (announced, input, 4096);

    struct Case
    {
        const char* name;
        int32 maxBlock, blockSize;
    };
    for (const auto c : { Case { "blocks of 4096 over a maximum of 512", 512, 4096 }, Case { "a maximum of 0", 0, 4096 },
                          Case { "a maximum of -1", -1, 4096 }, Case { "a maximum of 1", 1, 4096 } })
    {
        SCOPED_TRACE (c.name);
        Plugin p (rate, c.maxBlock);
        ASSERT_NE (p.processor, nullptr);
        const auto out = render (p, input, c.blockSize);
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_EQ (out[i], reference[i]) << "sample " << i;
    }
}

TEST (Vst3Component, MissingBuffersAndNegativeCountsAreRefused)
{
    Plugin p;
    ASSERT_NE (p.processor, nullptr);
    std::vector<float> left (512, 0.1f), right (512, 0.1f);
    float* channels[] = { left.data(), right.data() };
    float* missing[] = { nullptr, nullptr };

    struct Case
    {
        const char* name;
        bool inputs, outputs;
        float** inChannels;
        int32 numSamples;
    };
    for (const auto c : { Case { "no input buses", false, true, channels, 512 }, Case { "no output buses", true, false, channels, 512 },
                          Case { "null input channels", true, true, missing, 512 }, Case { "null channel array", true, true, nullptr, 512 },
                          Case { "a negative sample count", true, true, channels, -1 },
                          Case { "the lowest sample count", true, true, channels, std::numeric_limits<int32>::min() } })
    {
        SCOPED_TRACE (c.name);
        Vst::AudioBusBuffers inBus, outBus;
        inBus.numChannels = outBus.numChannels = 2;
        inBus.channelBuffers32 = c.inChannels;
        outBus.channelBuffers32 = channels;
        Vst::ProcessData data;
        data.numSamples = c.numSamples;
        data.numInputs = data.numOutputs = 1;
        data.inputs = c.inputs ? &inBus : nullptr;
        data.outputs = c.outputs ? &outBus : nullptr;
        p.processor->process (data);
        EXPECT_TRUE (allFinite (left) && allFinite (right));
    }

    // Still working afterwards.
    EXPECT_TRUE (allFinite (render (p, tone (20000), 512)));
}

// A stream may hand out fewer bytes than asked, down to one a read: the state is read whole.
TEST (Vst3Component, AStateStreamReadOneByteAtATimeRestores)
{
    Plugin source;
    ParameterChanges changes;
    changes.set (parameterId ("mix"), 0.25);
    changes.set (parameterId ("even"), 0.8);
    render (source, tone (1024), 512, &changes);
    const auto saved = source.state();
    ASSERT_FALSE (saved.empty());

    for (const int32 chunk : { 1, 3, 1000 })
        for (const bool sizeable : { true, false })
        {
            SCOPED_TRACE (testing::Message() << chunk << " bytes a read, " << (sizeable ? "sizeable" : "not sizeable"));
            Plugin p;
            MemoryStream stream (saved, chunk, sizeable);
            EXPECT_EQ (p.component->setState (&stream), kResultTrue);
            EXPECT_EQ (p.state(), saved);
        }
}

// A rate no host runs is refused where VST3 lets the plug-in refuse it; the plug-in keeps the
// setup it had and keeps working.
TEST (Vst3Component, AbsurdSampleRatesAreRefusedAtSetup)
{
    for (const double r : { 0.0, -1.0, std::numeric_limits<double>::quiet_NaN(), 1e10, 1e11, 1e15 })
    {
        SCOPED_TRACE (r);
        Plugin p;
        ASSERT_NE (p.processor, nullptr);
        p.component->setActive (false);
        EXPECT_EQ (p.setup (r, 512), kResultFalse);
        p.component->setActive (true);
        EXPECT_EQ (p.processor->getLatencySamples(), (uint32) latency);
        EXPECT_TRUE (allFinite (render (p, tone (20000), 512)));
    }
}

// A steady process() call, bypassed or not, and one that moves a parameter or the bypass: nothing
// on the audio thread beyond what JUCE's wrapper does itself.
// JUCE-7.0.5: on every call its buffer mapping copies each bus's channel map (one allocation and one
// free) and it takes the processor's callback lock (uncontended); a parameter the host moves is
// told to its listeners under their locks (docs/ARCHITECTURE.md's threads table).
TEST (Vst3Component, ASteadyProcessCallAddsNothingToTheWrappersOwnCalls)
{
    if (! ScopedRealtimeCheck::available())
        GTEST_SKIP() << "the sanitizers own these functions in this build";
    constexpr std::size_t juceWrapperCalls = 3, juceLocksPerMovedParameter = 2;

    Plugin p;
    ASSERT_NE (p.processor, nullptr);
    const auto input = tone (512 * 80);
    render (p, tone (512 * 40), 512);

    ParameterChanges change, bypassOn, bypassOff;
    change.set (parameterId ("even"), 0.7);
    bypassOn.set (bypassId, 1.0);
    bypassOff.set (bypassId, 0.0);
    std::vector<float> left (512), right (512);
    for (int block = 0; block < 80; ++block)
    {
        std::copy_n (input.begin() + block * 512, 512, left.begin());
        std::copy_n (input.begin() + block * 512, 512, right.begin());
        auto* changes = block == 10 ? &change : block == 30 ? &bypassOn : block == 50 ? &bypassOff : nullptr;
        std::size_t calls = 0;
        {
            ScopedRealtimeCheck check;
            p.process (left, right, 512, changes);
            calls = check.count();
        }
        EXPECT_LE (calls, juceWrapperCalls + (changes != nullptr ? juceLocksPerMovedParameter : 0)) << "block " << block;
    }
}
