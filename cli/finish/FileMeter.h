#pragma once

#include "finish/EnergyMap.h"
#include "finish/TruePeakLimiter.h"
#include "render/RenderData.h"

#include <vector>

// The one meter of every figure the renderer gives about a file: the input, the output as it is
// written (the samples the file holds, see Sink) and --measure, so that what a render states of
// its output is what --measure reads of that file. Loudness, range and the loudest momentary and
// short-term windows as libebur128 computes them (EnergyMap), the true peak by libebur128's own
// interpolator (StandardPeakMeter), and the sample peak.
namespace cli
{

// The true peak as libebur128 (and with it ffmpeg and most loudness meters) reads it: 4x (2x from
// 96 kHz, none from 192 kHz) through a 49-tap Hann-windowed sinc, never under the sample peak.
// Its points are worked out only where they could pass the largest found so far (samples times
// the phase's absolute sum), so it costs little more than the sample peak and misses nothing. It reads full-band transients (clicks, noise) up to 0.7 dB
// under FinePeakMeter, whose flatter filter the limiter's ceiling is checked with.
class StandardPeakMeter
{
public:
    void prepare (int numChannels, double sampleRate);
    void add (const float* const* channels, int numChannels, int numSamples);
    float peak() const noexcept { return largest; }
    float samplePeak() const noexcept { return loudestSample; }

private:
    static constexpr int chunk = 64, maxTaps = 24, maxPhases = 3;
    int phases = 3; // the points between two samples: factor - 1
    int taps = 12; // of each phase: 12 at 4x, 24 at 2x
    // Per phase, the tap applied to the sample t back from the newest (libebur128's subfilters,
    // whose taps are one sample apart).
    float coefficients[maxPhases][maxTaps] {};
    std::vector<std::vector<float>> history; // per channel: maxTaps - 1 samples, then the chunk
    float largest = 0.0f, loudestSample = 0.0f;
    float reach = 1.0f; // the most a point can exceed the samples it is made of
};

class FileMeter
{
public:
    void prepare (int numChannels, double sampleRate);

    void add (const float* const* channels, int numChannels, int numSamples);

    Loudness figures() const;
    const EnergyMap& energy() const noexcept { return recorder.map(); }

private:
    EnergyRecorder recorder;
    StandardPeakMeter peak;
};

} // namespace cli
