#pragma once

#include "dsp/Biquad.h"
#include "dsp/FrameHistory.h"
#include "dsp/Periodicity.h"

#include <array>
#include <cstdint>

namespace elo
{

// What one hop of sound is: the energies of four bands, summed sample by sample by
// Engine::processRun through state(), and once per hop the frame record classified from them
// (silent, voiced, sibilant, plosive, soft) against the phrase level, which it keeps.
class FrameAnalysis
{
public:
    struct State
    {
        // The analysis filters paired: full | low, voice high-pass | sibilance stage 1,
        // voice low-pass | sibilance stage 2 (the same high-pass twice: a fourth-order slope).
        BiquadPair fullLow, voiceSib1, voiceSib2;
        BiquadStatePair fullLowMemory, voiceSibMemory1, voiceSibMemory2;
        // Sums of squares over the current hop: { full, low } and { voice, sibilance }.
        std::array<Double2, 2> bandEnergy {};
    };

    // [message thread] Clears the memories, the sums and the levels; setVoice designs the filters.
    void prepare (double sampleRate) noexcept;

    // Redesigns the filters for the rate and the voice; never touches the memories.
    void setVoice (bool high) noexcept;

    // [audio thread] Turns the hop's sums into the record of the frame and stores it, measuring
    // the periodicity every few frames.
    void analyseHop (std::int64_t frame, int hopSize, const Periodicity& pitch, FrameHistory& history) noexcept;

    // The running level of the voiced frames, in dB.
    double phraseDb() const noexcept { return phrase; }
    // The periodicity last measured.
    double periodicity() const noexcept { return latestPeriodicity; }

    State& state() noexcept { return s; }
    const State& state() const noexcept { return s; }

private:
    double sampleRate = 48000.0;
    State s;
    double phrase = -30.0;
    double latestPeriodicity = 0.0;
};

} // namespace elo
