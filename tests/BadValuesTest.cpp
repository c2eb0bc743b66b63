// What a careless host may hand the processor: non-finite parameter values, input at the edge of
// float, rates and block sizes no host runs, a program number beyond int.
#include "ProcessorRuns.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <limits>

using namespace testsig;
using namespace proctest;

namespace
{
bool allFinite (const Signal& s, size_t from = 0)
{
    for (size_t i = from; i < s.size(); ++i)
        if (! std::isfinite (s[i]))
            return false;
    return true;
}

juce::String savedState (ElocitaProcessor& p)
{
    juce::MemoryBlock state;
    p.getStateInformation (state);
    return state.toString();
}
} // namespace

// A non-finite value set on any parameter, as JUCE's VST3 wrapper passes a host's, is ignored:
// the parameter keeps its last value, the output is that of a run without it, bit for bit, and
// the saved state is the one before.
TEST (BadValues, ANonFiniteParameterValueKeepsTheLastGoodOne)
{
    const auto input = concat ({ vowel (150, 0.8, rate, 0.3f), sibilant (0.2, rate, 0.3f, 2), vowel (140, 0.8, rate, 0.2f) });
    ElocitaProcessor clean;
    setParameter (clean, paramid::gainMatch, 1.0f);
    const auto reference = processMono (clean, input);

    const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity() };
    for (size_t index = 0; index < params::count; ++index)
    {
        for (const float value : bad)
        {
            SCOPED_TRACE (testing::Message() << params::table[index].id << " set to " << value);
            ElocitaProcessor p;
            setParameter (p, paramid::gainMatch, 1.0f);
            const auto before = savedState (p);
            auto* parameter = p.getParameters()[(int) index];
            const float good = parameter->getValue();
            parameter->setValueNotifyingHost (value);

            EXPECT_EQ (parameter->getValue(), good);
            EXPECT_EQ (savedState (p), before);
            const auto out = processMono (p, input);
            for (size_t i = 0; i < out.size(); ++i)
                ASSERT_EQ (out[i], reference[i]) << "sample " << i;
        }
    }
}

// Input at the edge of float (and beyond what the processing can square in float) for a while,
// then clean speech: the output is finite again once the overload has left the lookahead and
// the filters, with gain match on or off.
TEST (BadValues, InputNearFloatMaxLeavesNoNanBehind)
{
    const auto square = [] (Signal s)
    {
        for (auto& x : s)
            x = x >= 0.0f ? FLT_MAX : -FLT_MAX;
        return s;
    };
    const auto scaled = [] (Signal s)
    {
        for (auto& x : s)
            x *= FLT_MAX;
        return s;
    };
    const std::pair<const char*, Signal> overloads[] = { { "square", square (sine (300.0, 0.5, rate, 1.0f)) },
                                                         { "noise", scaled (whiteNoise (0.5, rate, 1.0f, 9)) },
                                                         { "vowel", scaled (vowel (150, 0.5, rate, 1.0f)) } };
    for (const auto& [name, loud] : overloads)
    {
        for (const bool gainMatch : { false, true })
        {
            SCOPED_TRACE (testing::Message() << name << (gainMatch ? ", gain match on" : ", gain match off"));
            const auto input = concat ({ vowel (150, 0.5, rate, 0.3f), loud, vowel (150, 3.0, rate, 0.3f) });
            auto right = input;
            std::reverse (right.begin(), right.begin() + (long) (rate * 1.0));

            ElocitaProcessor p;
            setParameter (p, paramid::gainMatch, gainMatch ? 1.0f : 0.0f);
            p.prepareToPlay (rate, 512);
            const auto out = run (p, { input, right }, 512);
            const size_t cleanFrom = (size_t) (1.0 * rate) + (size_t) p.getLatencySamples() + (size_t) (0.5 * rate);
            for (const auto& channel : out)
            {
                EXPECT_TRUE (allFinite (channel, cleanFrom));
                EXPECT_GT (rmsDb (channel, cleanFrom, channel.size()), -40.0);
            }
        }
    }
}

// A rate no host runs is refused at preparation, promptly and without a large allocation: no
// latency, silence out. The processor is usable again after a preparation at a real rate.
TEST (BadValues, AbsurdSampleRatesAreRefusedAtPreparation)
{
    const double refused[] = {
        0.0,  -48000.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 999.0, 1e10,
        1e11, 1e15,     ElocitaProcessor::maxSampleRate * 1.001
    };
    const auto tone = vowel (150, 0.5, rate, 0.3f);
    for (const double r : refused)
    {
        SCOPED_TRACE (r);
        EXPECT_FALSE (ElocitaProcessor::isUsableSampleRate (r));
        ElocitaProcessor p;
        setLayout (p, 1, 1);
        p.prepareToPlay (r, 512);
        EXPECT_EQ (p.getLatencySamples(), 0);
        const auto out = run (p, { tone }, 512)[0];
        for (const float x : out)
            ASSERT_EQ (x, 0.0f);

        // After a good preparation, a refused one does not keep sounding the old rate.
        ElocitaProcessor q;
        setLayout (q, 1, 1);
        q.prepareToPlay (rate, 512);
        q.prepareToPlay (r, 512);
        EXPECT_EQ (q.getLatencySamples(), 0);
        const auto refusedOut = run (q, { tone }, 512)[0];
        for (const float x : refusedOut)
            ASSERT_EQ (x, 0.0f);
        q.prepareToPlay (rate, 512);
        EXPECT_EQ (q.getLatencySamples(), 9600);
        EXPECT_TRUE (allFinite (run (q, { tone }, 512)[0]));
    }
}

// Every rate a host can run works: the latency is 150 hops and speech comes out, finite.
TEST (BadValues, EveryRateAHostRunsWorks)
{
    const double rates[] = { ElocitaProcessor::minSampleRate,
                             8000.0,
                             11025.0,
                             16000.0,
                             22050.0,
                             44100.0,
                             48000.0,
                             88200.0,
                             96000.0,
                             176400.0,
                             192000.0,
                             352800.0,
                             384000.0,
                             705600.0,
                             768000.0,
                             ElocitaProcessor::maxSampleRate };
    for (const double r : rates)
    {
        SCOPED_TRACE (r);
        ElocitaProcessor p;
        setLayout (p, 1, 1);
        p.prepareToPlay (r, 4096);
        const int hop = std::max (16, (int) std::lround (r / 750.0));
        EXPECT_EQ (p.getLatencySamples(), hop * 150);
        const auto input = concat ({ vowel (150, 0.4, r, 0.3f), sibilant (0.2, r, 0.2f, 3), silence (hop * 150 / r, r) });
        const auto out = run (p, { input }, 4096)[0];
        EXPECT_TRUE (allFinite (out));
        EXPECT_GT (rmsDb (out, (size_t) (hop * 150), out.size()), -30.0);
    }
}

// A maximum block size of 0, a negative or a huge one: blocks of any size then process as with
// a sensible maximum, bit for bit, and the huge one is not allocated.
TEST (BadValues, AnyAnnouncedBlockSizeProcessesAsASensibleOne)
{
    const auto input = concat ({ vowel (150, 0.6, rate, 0.3f), sibilant (0.2, rate, 0.2f, 3) });
    ElocitaProcessor good;
    const auto reference = processMono (good, input, 4096);
    for (const int announced : { 0, -1, std::numeric_limits<int>::min(), std::numeric_limits<int>::max() })
    {
        SCOPED_TRACE (announced);
        ElocitaProcessor p;
        setLayout (p, 1, 1);
        p.prepareToPlay (rate, announced);
        EXPECT_LE (p.work.getNumSamples(), 65536);
        const auto out = run (p, { input }, 4096)[0];
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_EQ (out[i], reference[i]) << "sample " << i;
    }
}

// A saved program number beyond int does not wrap to a preset's number: it counts as none.
TEST (BadValues, AProgramNumberBeyondIntLoadsNoPreset)
{
    for (const char* number : { "4294967299", "-4294967293", "9223372036854775807" })
    {
        SCOPED_TRACE (number);
        ElocitaProcessor source;
        setParameter (source, paramid::mix, 50.0f);
        juce::MemoryBlock state;
        source.getStateInformation (state);
        auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
        ASSERT_NE (xml, nullptr);
        xml->setAttribute ("preset", number);
        juce::MemoryBlock edited;
        juce::AudioProcessor::copyXmlToBinary (*xml, edited);

        ElocitaProcessor p;
        p.setCurrentProgram (5);
        p.setStateInformation (edited.getData(), (int) edited.getSize());
        EXPECT_EQ (p.bank.current(), -1);
        EXPECT_EQ (p.getCurrentProgram(), 0);
        // The rest of the state is taken.
        EXPECT_EQ (p.parameters.getRawParameterValue (paramid::mix)->load(), 50.0f);
    }
}
