#pragma once

#include "dsp/Biquad.h"
#include "dsp/BlockSettings.h"

#include <vector>

namespace elo
{

// What the decisions are applied to: the lookahead delay, the word, S and P gains moving toward
// their targets sample by sample, and the band split they are applied through. Engine::processRun
// runs all three for every sample, through state().
//
// The split: each scaled part is the complement of the opposite filter type, both taken from the
// sample itself: a gain g on it then gives g + (1 - g) x filter, a clean shelf that cuts by the
// full depth in its band and never boosts. (Splitting lo off first and cascading bends the
// response: cutting either part then lifts the bands beside it.)
class BandGains
{
public:
    struct State
    {
        // The lookahead delay, left and right: delaySize samples, a power of two.
        std::vector<float> delayLeft, delayRight;
        int delaySize = 1;
        int delayWrite = 0;
        // The gains applied now.
        double gainWord = 1.0, gainS = 1.0, gainP = 1.0;
        // The split filters, the same in both lanes; their memories, left | right.
        BiquadPair plosiveSplit, sibilanceSplit;
        BiquadStatePair plosiveSplitMemory, sibilanceSplitMemory;
    };

    // [message thread] Sizes the delay to hold delaySamples and clears it, sets the gains to
    // unity and the smoothing coefficients for the rate; setVoice designs the filters.
    void prepare (double sampleRate, int delaySamples);

    // Redesigns the split filters for the rate and the voice; never touches the memories.
    void setVoice (bool high) noexcept;

    bool isPrepared() const noexcept { return ! s.delayLeft.empty(); }

    // The four gain-smoothing coefficients for the prepared rate (the amounts left at 0), so
    // that blocks need not recompute them.
    const BlockSettings& smoothing() const noexcept { return smoothingCoefficients; }

    State& state() noexcept { return s; }
    const State& state() const noexcept { return s; }

private:
    double sampleRate = 48000.0;
    BlockSettings smoothingCoefficients;
    State s;
};

} // namespace elo
