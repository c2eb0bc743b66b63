#pragma once

#include "finish/EnergyMap.h"
#include "finish/TruePeakLimiter.h"
#include "render/RenderData.h"

// The one meter of every figure the renderer gives about a file: the input, the output as it is
// written (the samples the file holds, see Sink) and --measure, so that what a render states of
// its output is what --measure reads of that file. Loudness, range and the loudest momentary and
// short-term windows as libebur128 computes them (EnergyMap), the true peak on FinePeakMeter's
// grid, which reads as libebur128 and resampling meters do, and the sample peak.
namespace cli
{

class FileMeter
{
public:
    void prepare (int numChannels, double sampleRate);

    // Returns the largest true-peak point found among these frames (linear).
    float add (const float* const* channels, int numChannels, int numSamples);

    Loudness figures() const;
    const EnergyMap& energy() const noexcept { return recorder.map(); }
    double truePeakDb() const { return peak.peakDb(); }

private:
    EnergyRecorder recorder;
    FinePeakMeter peak;
    float samplePeak = 0.0f, screenLevel = 0.0f;
};

} // namespace cli
