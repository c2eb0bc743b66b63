#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

// The lookahead clarity engine: filters, frame analysis, word segmentation and gain decisions.
// Plain C++ with no JUCE, so that it can be read and tested on its own. The processor owns one
// Engine and drives it sample by sample and hop by hop.
namespace elo
{

//==============================================================================
// Second-order section, coefficients already divided by a0.
struct Biquad
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
};

// Two doubles processed side by side: two filters of the analysis, or the two channels of the
// delayed audio. Each lane does exactly the arithmetic of its own scalar filter.
using Double2 = double __attribute__ ((vector_size (16)));

// Two coefficient sets run as one, lane by lane.
struct BiquadPair
{
    Double2 b0 {}, b1 {}, b2 {}, a1 {}, a2 {};

    static BiquadPair of (const Biquad& first, const Biquad& second) noexcept
    {
        return { Double2 { first.b0, second.b0 }, Double2 { first.b1, second.b1 }, Double2 { first.b2, second.b2 },
                 Double2 { first.a1, second.a1 }, Double2 { first.a2, second.a2 } };
    }
};

// Transposed direct form II memories, of one filter (Value = double) or two (Value = Double2).
template <typename Value>
struct BiquadMemory
{
    Value s1 {}, s2 {};
};

using BiquadState = BiquadMemory<double>;
using BiquadStatePair = BiquadMemory<Double2>;

template <typename Coefficients, typename Value>
inline Value runBiquad (const Coefficients& c, BiquadMemory<Value>& s, Value x) noexcept
{
    const Value y = c.b0 * x + s.s1;
    s.s1 = c.b1 * x - c.a1 * y + s.s2;
    s.s2 = c.b2 * x - c.a2 * y;
    return y;
}

enum class FilterType
{
    lowPass,
    highPass
};

// Cookbook low/high-pass with Q = divisor / 2; the corner is limited to 0.45 x the rate.
Biquad designBiquad (FilterType type, double cornerHz, double divisor, double sampleRate) noexcept;

//==============================================================================
enum FrameFlag : std::uint8_t
{
    silent = 1,
    sibilant = 2,
    plosive = 4,
    soft = 8,
    voiced = 16,
    wordStart = 32
};

struct FrameRecord
{
    float fullDb = -120.0f;
    float lowDb = -120.0f;
    float voiceDb = -120.0f;
    float sibDb = -120.0f;
    float periodicity = 0.0f;
    std::uint8_t flags = FrameFlag::silent;
};

// The amounts and smoothing coefficients of one block, read once per block.
struct BlockSettings
{
    double even = 0.0, endings = 0.0, consonants = 0.0;
    double sFactor = 0.0, plosiveCutDb = 0.0, breathCutDb = 0.0;
    double aWord = 1.0, aFast = 1.0, aSRelease = 1.0, aPRelease = 1.0;
};

// What one decision hands on to the editor feed.
struct Decision
{
    double wordGainDb = 0.0; // J, before the target's -24/+12 dB limit
    double sDb = 0.0;
    double pDb = 0.0;
    bool wordHeard = false;  // a new word reached the output at this frame
    bool breath = false;     // the frame lies in a word taken as a breath: its gain is the Breaths cut
};

// Running sums over the history up to and including one frame, so that the statistics of any
// stretch of frames cost the same whatever its length. The counts are prefix counts modulo 2^16
// (stretches are far shorter); the full-band power of the non-silent frames is a compensated
// prefix sum (sum plus the rounding error it has dropped) that restarts every sumEpoch frames, so
// that its size, and with it its rounding, stays that of a few seconds of sound.
struct FrameSums
{
    double energy = 0.0, energyError = 0.0;
    std::uint16_t nonSilent = 0, voiced = 0, soft = 0, sibilant = 0;
};

// What the decisions need to know of a stretch of frames; voiced, soft and the peak count only
// non-silent frames.
struct StretchStatistics
{
    int count = 0, voicedCount = 0, softCount = 0;
    double energy = 0.0;
    float peak = -120.0f;
};

// The first and the last frame that carry one word id.
struct WordSpan
{
    std::int64_t first = 0, last = -1;
};

// The frames of a word that one decision measures, [start, end]: from the word's first frame, or
// from the lookback limit when it began earlier, to its last frame when that is already analysed
// (endFound), otherwise to the newest analysed frame.
struct WordInView
{
    std::int64_t start = 0, end = -1;
    bool endFound = false;
};

// What the word gain knows of those frames: count, voiced and soft counts of the non-silent ones,
// their mean and peak level (both -120 dB when there are none).
struct WordMeasures
{
    int count = 0, voicedCount = 0, softCount = 0;
    float mean = -120.0f, peak = -120.0f;
};

// Three parts of one delayed sample (per channel lane) that add up to it.
struct BandSplit
{
    Double2 lo {}, mid {}, hs {};
};

//==============================================================================
class Engine
{
public:
    // One frame is made per hop of samples: 64 samples, 1.33 ms at 48 kHz. Durations in frames
    // below are given in time at 48 kHz; at other rates they scale with the hop.

    // The frames of history kept: 5.46 s at 48 kHz.
    static constexpr int historySize = 4096;
    static constexpr int historyMask = historySize - 1;

    // The lookahead, which is also the latency in hops: 150 frames, 0.2 s at 48 kHz.
    static constexpr int fixedLookaheadFrames = 150;

    // Samples of the pitch ring, the analysis signal decimated to about 12 kHz: 85 ms.
    static constexpr int pitchRingSize = 1024;

    // [message thread, never concurrent with processing]
    // Sizes the delay lines and rings for the rate and resets all history.
    void prepare (double newSampleRate);

    // The four gain-smoothing coefficients for the prepared rate (the amounts left at 0), so
    // that blocks need not recompute them.
    BlockSettings smoothing;

    // Redesigns all eight coefficient sets for the current rate; never touches the states.
    void setVoice (bool high) noexcept;

    // [audio thread] per sample ------------------------------------------------
    // Defined inline: they run for every sample and the compiler interleaves their filters.
    void analyseSample (double x) noexcept
    {
        const Double2 xx { x, x };

        // full band | low band
        const Double2 fullLow = runBiquad (fullLowPair, fullLowState, xx);
        bandEnergy[0] += fullLow * fullLow;

        // voice band (high-pass then low-pass) | sibilance band (the same high-pass twice:
        // a fourth-order slope)
        const Double2 stage1 = runBiquad (voiceSibPair1, voiceSibState1, xx);
        const Double2 voiceSib = runBiquad (voiceSibPair2, voiceSibState2, stage1);
        bandEnergy[1] += voiceSib * voiceSib;

        const double p = runBiquad (pitchLP, pitchState, x);
        if (++pitchCount == pitchDecimation)
        {
            pitchCount = 0;
            pitchRing[(size_t) pitchWrite] = (float) p;
            pitchWrite = (pitchWrite + 1) & (pitchSize - 1);
        }
    }

    // Writes L and R into the lookahead delay and returns the read index of the sample written
    // exactly hopSize x lookaheadFrames samples earlier.
    int pushDelay (float left, float right) noexcept
    {
        delayLeft[(size_t) delayWrite] = left;
        delayRight[(size_t) delayWrite] = right;
        const int mask = delaySize - 1;
        const int readIndex = (delayWrite + delaySize - hopSize * lookaheadFrames) & mask;
        delayWrite = (delayWrite + 1) & mask;
        return readIndex;
    }

    void advanceGains (const BlockSettings& b) noexcept
    {
        gainWord += b.aWord * (targetWord - gainWord);
        gainS += (targetS < gainS ? b.aFast : b.aSRelease) * (targetS - gainS);
        gainP += (targetP < gainP ? b.aFast : b.aPRelease) * (targetP - gainP);
    }

    // Each scaled part is the complement of the opposite filter type, both taken from the
    // sample itself: a gain g on it then gives g + (1 - g) x filter, a clean shelf that cuts by
    // the full depth in its band and never boosts. (Splitting lo off first and cascading
    // bends the response: cutting either part then lifts the bands beside it.)
    // Lane 0 is the left channel, lane 1 the right.
    BandSplit splitBands (Double2 d) noexcept
    {
        BandSplit parts;
        parts.lo = d - runBiquad (plosiveSplitPair, plosiveSplitState, d);
        parts.hs = d - runBiquad (sibilanceSplitPair, sibilanceSplitState, d);
        parts.mid = d - parts.lo - parts.hs;
        return parts;
    }

    Double2 applyGains (Double2 d) noexcept
    {
        const auto parts = splitBands (d);
        const Double2 word { gainWord, gainWord }, p { gainP, gainP }, s { gainS, gainS };
        return word * (p * parts.lo + parts.mid + s * parts.hs);
    }

    // Runs count samples, no more than samplesLeftInHop(), through all of the above in the same
    // order: left and right hold the input on entry and the processed signal on return, dryLeft
    // and dryRight receive the delayed input. A non-finite input sample would stay in the filter
    // memories and the delay line for good; it enters as silence instead. True when the run has
    // completed a hop. Keeps the memories in locals for the length of the run,
    // rather than storing and reloading them around every sample.
    bool processRun (float* left, float* right, float* dryLeft, float* dryRight, int count, const BlockSettings& b) noexcept;

    int samplesLeftInHop() const noexcept { return hopSize - hopCounter; }

    // Counts one sample into the hop; true when a hop has just completed.
    bool hopComplete() noexcept
    {
        if (++hopCounter < hopSize)
            return false;

        hopCounter = 0;
        return true;
    }

    // [audio thread] per hop ---------------------------------------------------
    void analyseHop() noexcept;
    void segmentWords() noexcept;
    Decision decidePlaybackFrame (const BlockSettings& b) noexcept;

    // The playback frame of the next decision (negative until the lookahead has filled).
    std::int64_t playbackFrame() const noexcept { return frameIndex - lookaheadFrames; }

    const FrameRecord& record (std::int64_t frame) const noexcept { return history[ringIndex (frame)]; }
    int wordAt (std::int64_t frame) const noexcept { return wordOf[ringIndex (frame)]; }

    // Count, power sum, peak, voiced and soft counts of the frames [first, last] (at most
    // peakSpan frames, all inside the history), in constant time from the running sums.
    StretchStatistics statistics (std::int64_t first, std::int64_t last) const noexcept;
    int sibilantCount (std::int64_t first, std::int64_t last) const noexcept;

    // Derives the running sums and the word spans anew from `history` and `wordOf`, for history
    // that was written directly rather than analysed and segmented frame by frame. Takes the
    // newest frame to be frameIndex - 1. Costs a pass over the whole ring.
    void rebuildRunningSums() noexcept;

    // 10 log10 of the mean power of the frames [last - count + 1, last], with the level floor.
    double meanLevelDb (std::int64_t last, int count) const noexcept;

    // Stores a frame record together with its full-band linear power and its running sums,
    // which build on those of the frame before.
    void writeRecord (std::int64_t frame, const FrameRecord& r) noexcept;

    static size_t ringIndex (std::int64_t frame) noexcept { return (size_t) (frame & historyMask); }
    static double levelDb (double meanSquare) noexcept { return 10.0 * std::log10 (meanSquare + 1e-14); }

    //==========================================================================
    // Sizing and delay
    double sampleRate = 48000.0;
    int hopSize = 64; // samples per frame, those of 48 kHz until prepared
    int lookaheadFrames = fixedLookaheadFrames;
    int delaySize = 1;
    int delayWrite = 0;
    std::vector<float> delayLeft, delayRight;
    int pitchDecimation = 4; // every 4th sample: 12 kHz at 48 kHz
    int pitchSize = pitchRingSize;
    int pitchWrite = 0;
    int pitchCount = 0;
    std::vector<float> pitchRing;
    bool highVoice = true;

    // Filters
    Biquad fullBandHP, lowBandLP, voiceHP, voiceLP, sibilanceHP, plosiveSplitHP, sibilanceSplitLP, pitchLP;
    // The same sets paired for side-by-side processing, derived by setVoice.
    BiquadPair fullLowPair, voiceSibPair1, voiceSibPair2, plosiveSplitPair, sibilanceSplitPair;
    // Analysis memories: full | low, voice high-pass | sibilance stage 1,
    // voice low-pass | sibilance stage 2, and the pitch low-pass.
    BiquadStatePair fullLowState, voiceSibState1, voiceSibState2;
    BiquadState pitchState;
    // Band-split memories, left | right.
    BiquadStatePair plosiveSplitState, sibilanceSplitState;

    // Frame analysis and history
    // Sums of squares over the current hop: { full, low } and { voice, sibilance }.
    std::array<Double2, 2> bandEnergy {};
    int hopCounter = 0;
    std::int64_t frameIndex = 0;
    std::array<FrameRecord, historySize> history {};
    // Linear power of each record's full band, kept beside it so word statistics need no exp10.
    std::array<double, historySize> fullPower {};
    double periodicity = 0.0;
    double phraseDb = -30.0;

    // Running sums of the history (see FrameSums), and for each frame the peaks of the
    // stretches of 1, 2, 4 ... 1024 frames that end there, so that the peak of any stretch of up
    // to 2047 frames (2.73 s at 48 kHz) is the larger of two overlapping ones. The power sum
    // restarts every 2048 frames (2.73 s).
    static constexpr int sumEpoch = 2048;
    static constexpr int peakLevels = 11;
    static constexpr int peakSpan = (1 << peakLevels) - 1;
    std::array<FrameSums, historySize> sums {};
    std::array<std::array<float, 12>, historySize> peaks {};

    // Word segmentation
    std::array<std::int32_t, historySize> wordOf {};
    int wordCounter = 0;
    int currentWord = -1;
    int silentRun = 0;
    float wordPeakDb = -120.0f;
    float dipDb = 0.0f;
    bool inDip = false;
    std::int64_t dipFrame = 0;
    std::int64_t wordStartFrame = 0;
    // The frames of each word id still in the history (a word's frames follow each other), by
    // id & historyMask: no two ids that can be in view at once share an entry.
    std::array<WordSpan, historySize> spans {};

    // Decisions and gains
    double wordGainDb = 0.0;
    int countedWord = -1;
    double gainWord = 1.0, gainS = 1.0, gainP = 1.0;
    double targetWord = 1.0, targetS = 1.0, targetP = 1.0;
    int plosiveHold = 0;

    // Normalised autocorrelation of the newest 20 ms of the pitch ring, over lags of 80-500 Hz.
    double measurePeriodicity() const noexcept;

private:
    // The steps of decidePlaybackFrame for playback frame p. decideWordGain is reached only for a
    // frame inside a word; it and decidePCut carry their state (countedWord, plosiveHold) forward.
    // Inline and defined in Engine.cpp only, so that the compiler can fold them back into one
    // function per decision.
    inline WordInView wordInView (int id, std::int64_t p) const noexcept;
    inline WordMeasures measureWord (const WordInView& word) const noexcept;
    inline bool isBreath (const WordMeasures& m) const noexcept;
    inline bool startsWithSibilance (const WordInView& word) const noexcept;
    inline double decideWordGain (int id, std::int64_t p, const BlockSettings& b, Decision& d) noexcept;
    inline double decideSCut (std::int64_t p, const BlockSettings& b) const noexcept;
    inline double decidePCut (std::int64_t p, const BlockSettings& b) noexcept;
    inline void setTargets (const Decision& d) noexcept;

    void accumulate (std::int64_t frame) noexcept;
    double energyBetween (std::int64_t first, std::int64_t last) const noexcept;
    float peakBetween (std::int64_t first, std::int64_t last) const noexcept;
};

} // namespace elo
