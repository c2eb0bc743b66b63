#pragma once

#include "EngineTestAccess.h"

// The engine sample by sample: each per-sample step that elo::Engine::processRun fuses into one
// loop, written out on its own on the same stages, and the hop without its decision, which a test
// makes itself (see ReferenceDecisions.h) or leaves out. Tests hold the fused loop against it.
// Each step keeps the arithmetic of the loop, operation for operation.
namespace reference
{

// Three parts of one delayed sample (per channel lane) that add up to it.
struct BandSplit
{
    elo::Double2 lo {}, mid {}, hs {};
};

class Engine : public elo::Engine
{
public:
    using Access = elo::EngineTestAccess;

    void analyseSample (double x) noexcept
    {
        auto& a = Access::analysis (*this).state();
        auto& pitch = Access::periodicity (*this).state();
        const elo::Double2 xx { x, x };

        // full band | low band
        const elo::Double2 fullLow = elo::runBiquad (a.fullLow, a.fullLowMemory, xx);
        a.bandEnergy[0] += fullLow * fullLow;

        // voice band (high-pass then low-pass) | sibilance band (the same high-pass twice:
        // a fourth-order slope)
        const elo::Double2 stage1 = elo::runBiquad (a.voiceSib1, a.voiceSibMemory1, xx);
        const elo::Double2 voiceSib = elo::runBiquad (a.voiceSib2, a.voiceSibMemory2, stage1);
        a.bandEnergy[1] += voiceSib * voiceSib;

        const double p = elo::runBiquad (pitch.lowPass, pitch.memory, x);
        if (++pitch.count == pitch.decimation)
        {
            pitch.count = 0;
            pitch.ring[(size_t) pitch.write] = (float) p;
            pitch.write = (pitch.write + 1) & (elo::Periodicity::ringSize - 1);
        }
    }

    // Writes L and R into the lookahead delay and returns the read index of the sample written
    // exactly latencySamples() earlier.
    int pushDelay (float left, float right) noexcept
    {
        auto& g = Access::gains (*this).state();
        g.delayLeft[(size_t) g.delayWrite] = left;
        g.delayRight[(size_t) g.delayWrite] = right;
        const int mask = g.delaySize - 1;
        const int readIndex = (g.delayWrite + g.delaySize - latencySamples()) & mask;
        g.delayWrite = (g.delayWrite + 1) & mask;
        return readIndex;
    }

    float delayLeft (int index) noexcept { return Access::gains (*this).state().delayLeft[(size_t) index]; }
    float delayRight (int index) noexcept { return Access::gains (*this).state().delayRight[(size_t) index]; }

    void advanceGains (const elo::BlockSettings& b) noexcept
    {
        auto& g = Access::gains (*this).state();
        const auto& t = Access::decisions (*this).state().targets;
        g.gainWord += b.aWord * (t.word - g.gainWord);
        g.gainS += (t.s < g.gainS ? b.aFast : b.aSRelease) * (t.s - g.gainS);
        g.gainP += (t.p < g.gainP ? b.aFast : b.aPRelease) * (t.p - g.gainP);
    }

    // Each scaled part is the complement of the opposite filter type, both taken from the
    // sample itself. Lane 0 is the left channel, lane 1 the right.
    BandSplit splitBands (elo::Double2 d) noexcept
    {
        auto& g = Access::gains (*this).state();
        BandSplit parts;
        parts.lo = d - elo::runBiquad (g.plosiveSplit, g.plosiveSplitMemory, d);
        parts.hs = d - elo::runBiquad (g.sibilanceSplit, g.sibilanceSplitMemory, d);
        parts.mid = d - parts.lo - parts.hs;
        return parts;
    }

    elo::Double2 applyGains (elo::Double2 d) noexcept
    {
        const auto parts = splitBands (d);
        const auto& g = Access::gains (*this).state();
        const elo::Double2 word { g.gainWord, g.gainWord }, p { g.gainP, g.gainP }, s { g.gainS, g.gainS };
        return word * (p * parts.lo + parts.mid + s * parts.hs);
    }

    // Counts one sample into the hop; true when a hop has just completed.
    bool hopComplete() noexcept
    {
        auto& counter = Access::hopCounter (*this);
        if (++counter < hopSize())
            return false;

        counter = 0;
        return true;
    }

    // The end of a hop without its decision: analyses and segments the frame, moves on.
    void analyseHop() noexcept { Access::completeFrame (*this); }

    const elo::GainTargets& targets() noexcept { return Access::decisions (*this).state().targets; }
    void setTargets (double word, double s, double p) noexcept { Access::decisions (*this).state().targets = { word, s, p }; }
};

} // namespace reference
