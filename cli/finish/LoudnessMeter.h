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

// Takes a DC offset out of the input before the processing (with a loudness target): left in, it
// would pass through the processing, be modulated by its word gains into low thumps, and its
// peaks would drive the limiter. A first-order high-pass at 5 Hz (0.02 dB down at 80 Hz) follows
// a drifting offset too; started at the offset of the first 100 ms, a steady one leaves no step.
class DcRemover
{
public:
    void prepare (int numChannels, double sampleRate);
    // The offset the filter starts from, from the first frames of the input.
    void startFrom (const float* const* channels, int numSamples);
    void process (float* const* channels, int numSamples) noexcept;

private:
    double pole = 0.0;
    std::vector<double> lastIn, lastOut;
};

} // namespace cli
