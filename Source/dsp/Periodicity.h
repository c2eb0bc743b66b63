#pragma once

#include "dsp/Biquad.h"

#include <vector>

namespace elo
{

// How periodic the sound is: the analysis signal's pitch band, decimated to about 12 kHz into a
// ring, and the normalised autocorrelation of the newest 20 ms of it over lags of 80-500 Hz.
// Engine::processRun writes the ring sample by sample, through state().
class Periodicity
{
public:
    // Samples of the ring: 85 ms.
    static constexpr int ringSize = 1024;

    struct State
    {
        Biquad lowPass; // the pitch band
        BiquadState memory;
        std::vector<float> ring;
        int decimation = 4; // every 4th sample: 12 kHz at 48 kHz
        int write = 0; // where the next decimated sample goes
        int count = 0; // samples since the last one written
    };

    // [message thread] Sizes the ring for the rate, designs the filter and clears both.
    void prepare (double sampleRate);

    // [audio thread] Normalised autocorrelation of the newest 20 ms of the ring, 0 to 1.
    double measure() const noexcept;

    State& state() noexcept { return s; }
    const State& state() const noexcept { return s; }

private:
    double sampleRate = 48000.0;
    State s;
};

} // namespace elo
