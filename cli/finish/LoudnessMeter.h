#pragma once

#include "finish/TruePeakLimiter.h"

#include <ebur128.h>

#include <vector>

// Loudness per EBU R128 / ITU-R BS.1770, measured with libebur128; the true peak with the
// interpolator of BS.1770-4 Annex 2 (TruePeakMeter), several times faster than libebur128's.
namespace cli
{

class LoudnessMeter
{
public:
    enum Measures
    {
        integrated = 0,
        range = 1,
        samplePeak = 2,
        truePeakToo = 4,
        everything = range | samplePeak | truePeakToo
    };
    LoudnessMeter (int channels, double sampleRate, int measures = everything);
    ~LoudnessMeter();

    bool ok() const { return state != nullptr; }
    // framePeaks, when given and the meter reads peaks, receives the true-peak detector's peak of
    // every frame (what the limiter works from).
    void add (const float* const* channels, int numChannels, int numSamples, float* framePeaks = nullptr);
    // The detector's peaks of that many silent frames after the last added, the meter unchanged.
    void truePeakTail (int numSamples, float* framePeaks) const;

    double integratedLufs() const; // -inf for silence
    double rangeLu() const;
    double truePeakDb() const; // dBTP, the largest of the channels
    double samplePeakDb() const; // dBFS

private:
    ebur128_state* state = nullptr;
    int channelCount = 0;
    bool truePeaks = false, samplePeaks = false;
    TruePeakMeter truePeak;
    std::vector<float> interleaved;
};

} // namespace cli
