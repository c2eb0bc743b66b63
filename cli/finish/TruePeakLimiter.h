#pragma once

#include <cstdint>
#include <vector>

// The true-peak limiter of the renderer's --loudness pass and the true-peak meter it is
// judged by. Standard C++ only, so both build and test without JUCE.
namespace cli
{

// True peak of one channel per ITU-R BS.1770-4 Annex 2: 4x polyphase interpolation, 12 taps a
// phase. For each sample it finds the largest of |the sample delay back| and the four points
// interpolated in the sample period just before that one, so each stretch of the signal is
// looked at exactly once. Non-finite samples count as silence.
class TruePeakInterpolator
{
public:
    static constexpr int delay = 5;
    static constexpr int maxBlock = 64;

    void reset() noexcept;
    // Raises peaks[i] to what was found at x[i]; numSamples <= maxBlock.
    void process (const float* x, int numSamples, float* peaks) noexcept;

private:
    static constexpr int history = 11;
    float buffer[history + maxBlock] {}; // the 11 samples before the block, then the block
};

// The true peak of every sample frame, the largest of the channels, as the limiter reads it:
// what a frame raises is the peak around the frame TruePeakInterpolator::delay earlier.
class LinkedPeakDetector
{
public:
    void prepare (int numChannels);
    void reset() noexcept;
    // Writes one peak per frame into peaks.
    void process (const float* const* channels, int numChannels, int numSamples, float* peaks) noexcept;
    // The peaks the next frames would give if they were silent, without changing the state: the
    // points around the last frames added are still in the filter.
    void tail (int numSamples, float* peaks) const;

private:
    std::vector<TruePeakInterpolator> interpolators;
};

// dBTP of a whole buffer, the largest of the channels; -inf for silence. The signal is taken
// as preceded by silence, and peakDb() covers every point up to the last sample added.
class TruePeakMeter
{
public:
    void prepare (int numChannels);
    void reset() noexcept;
    // framePeaks, when given, receives the detector's peak of every frame added.
    void add (const float* const* channels, int numChannels, int numSamples, float* framePeaks = nullptr) noexcept;
    void tail (int numSamples, float* framePeaks) const { detector.tail (numSamples, framePeaks); }
    double peakDb() const;

private:
    LinkedPeakDetector detector;
    float peak = 0.0f;
};

// A finer true-peak reading, to check what the limiter wrote: 4x oversampling on the grid of
// libebur128 and of resampling meters (points at 1/4, 1/2 and 3/4 of a sample), each point from
// 64 samples through a Kaiser-windowed sinc that stays flat to 21 kHz at 44.1 kHz, where
// BS.1770's 12-tap phases fall away and read full-band sound and high tones low. Points are
// worked out only near samples within 12 dB of `level` (a peak between samples lies no further
// above them on anything but contrived signals); elsewhere the samples stand for the peak.
class FinePeakMeter
{
public:
    static constexpr int taps = 64;

    void prepare (int numChannels, double level);
    void reset() noexcept;
    // Returns the largest point found among these frames (linear).
    float add (const float* const* channels, int numChannels, int numSamples) noexcept;
    double peakDb() const; // dBTP, the largest of the channels; -inf for silence

private:
    static constexpr int chunk = 64;
    void addChunk (int channel, const float* x, int n) noexcept;

    std::vector<std::vector<float>> history; // per channel: taps - 1 samples, then the chunk
    float screen = 0.0f, peak = 0.0f;
};

// Keeps the true peak at or under the ceiling with one gain for all channels. The gain is
// down before a peak arrives (the audio is delayed by latencySamples()), falls and recovers
// without steps, and is exactly 1 when nothing comes near the ceiling.
class TruePeakLimiter
{
public:
    // The detector reads some tones low: its points lie 1/8 and 3/8 of a sample off the samples,
    // and the standard's middle phases are not flat (0.22 dB down at fs/6, up at fs/4). A steady
    // 8 or 16 kHz tone at its worst phase is read 0.3-0.35 dB under its true peak, which a meter on
    // another grid (libebur128 interpolates at 0, 1/4, 1/2, 3/4) does catch. Limiting this far
    // under the ceiling keeps tones from 250 Hz to 22 kHz at any phase under it by libebur128.
    static constexpr double safetyMarginDb = 0.35;

    struct Settings
    {
        double sampleRate;
        int numChannels; // 1 or 2
        double ceilingDb = -1.0;
        double lookaheadMs = 5.0; // how long the gain takes to fall, and how much later the audio comes out
        // Speech: held over a pitch period, back within a syllable. Tried on speech at -16 LUFS,
        // this keeps the gain more than 1 dB down for about 4 % of the time; a 150 ms release
        // without the hold, for 11 %.
        double holdMs = 10.0; // how long a reduction stays whole after its peak has passed
        double releaseMs = 50.0; // time constant of the gain's return toward 1
        double extraMarginDb = 0.0; // limits this much further under the ceiling
    };

    void prepare (const Settings&);
    void reset();

    // In place, any block length; output is delayed by latencySamples().
    void process (float* const* channels, int numChannels, int numSamples) noexcept;
    // The same with the detector's peaks of these frames given (a LinkedPeakDetector's, scaled
    // by any gain the channels were given since): a pass over audio whose peaks are known
    // skips the detector, which is most of the work.
    void process (float* const* channels, int numChannels, int numSamples, const float* detectedPeaks) noexcept;
    // The gains alone, one per frame, as process() would multiply the delayed audio by, from the
    // frames' detector peaks: what the limiter would take from audio whose peaks are known, at a
    // fraction of the cost. The state and the figures move as in process().
    void gainsOnly (const float* detectedPeaks, int numSamples, float* frameGains) noexcept;
    int latencySamples() const noexcept;
    static int latencyFor (const Settings&) noexcept;

    // What it did since the last reset. Counts are of sample frames.
    struct Stats
    {
        double maxReductionDb = 0;
        long long samplesOver1Db = 0, samplesOver3Db = 0, samples = 0;
        double maxOverDb = 0; // largest true peak over the ceiling seen at its input, dB
    };
    const Stats& stats() const noexcept;

private:
    double nextGain (float peak) noexcept;
    void applyGains (float* const* channels, int count, int start, int n, const float* framePeaks) noexcept;
    void updateFigures (int numSamples) noexcept;

    static constexpr int chunk = TruePeakInterpolator::maxBlock;

    int channelCount = 0;
    int window = 1; // lookahead: the length of the gain's fall and of its averaging
    int hold = 2; // how long a required reduction is held before the release
    int latency = 0;
    double ceiling = 1.0, threshold = 1.0, releaseCoefficient = 0.0;

    LinkedPeakDetector detector;
    std::vector<float> delayLine; // channelCount lines of latency samples, one after the other
    int delayPos = 0;

    // Sliding maximum of the required reduction: a monotonic queue in a ring of hold entries.
    std::vector<double> heldValue;
    std::vector<std::int64_t> heldFrame;
    int heldFirst = 0, heldCount = 0;
    std::int64_t frame = 0;

    double released = 0.0;

    // Moving average in fixed point, so the running sum never drifts and returns to exactly 0.
    std::vector<std::int64_t> averageRing;
    std::int64_t averageSum = 0;
    int averagePos = 0;
    double averageScale = 0.0;

    float peaks[chunk] {};
    double gains[chunk] {};

    Stats figures;
    double minGain = 1.0;
    float maxPeak = 0.0f;
};

} // namespace cli
