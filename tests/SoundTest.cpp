// The whole processor on speech-like fixtures, one process at a time: what each does to the sound
// it is for, and that it leaves the rest alone.
#include "ProcessorRuns.h"

#include <gtest/gtest.h>

using namespace testsig;
using namespace proctest;

namespace
{
struct Segment
{
    size_t from, to;
};

// Builds a signal from parts and remembers where each part lies.
struct Phrase
{
    Signal signal;
    std::vector<Segment> parts;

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
    for (size_t i = s.from; i < s.to && i + latency < out.size(); ++i)
    {
        sumIn += (double) in[i] * in[i];
        sumOut += (double) out[i + latency] * out[i + latency];
    }
    return 10.0 * std::log10 ((sumOut + 1e-20) / (sumIn + 1e-20));
}

// A one-pole high-pass at 4 kHz, to look at the sibilance band alone.
Signal highBand (const Signal& s)
{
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

Signal lowBand (const Signal& s)
{
    const double c = std::exp (-2.0 * M_PI * 100.0 / rate);
    Signal out (s.size());
    double lp1 = 0, lp2 = 0;
    for (size_t i = 0; i < s.size(); ++i)
    {
        lp1 = (1 - c) * s[i] + c * lp1;
        lp2 = (1 - c) * lp1 + c * lp2;
        out[i] = (float) lp2;
    }
    return out;
}

void onlyAmount (ElocitaProcessor& p, const char* id, float value)
{
    setAllAmountsToZero (p);
    setParameter (p, id, value);
}
} // namespace

//==============================================================================
TEST (ProcessingEndToEnd, QuietWordBetweenLoudOnesComesOutLouder)
{
    Phrase ph;
    ph.add (settlePhrase()).add (silence (0.1, rate));
    ph.add (vowel (160, 0.3, rate, 0.3f)).add (silence (0.1, rate));
    const auto quiet = ph.parts.size();
    ph.add (vowel (170, 0.3, rate, 0.03f)).add (silence (0.1, rate));
    const auto loud = ph.parts.size();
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

    EXPECT_LT (changeDb (lowBand (ph.signal), lowBand (out), ph.parts[thumpAt], latency), -8.0);
    auto late = ph.parts[vowelAfter];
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
