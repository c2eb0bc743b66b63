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

// Transposed direct form II memories.
struct BiquadState
{
    double s1 = 0.0, s2 = 0.0;
};

inline double runBiquad (const Biquad& c, BiquadState& s, double x) noexcept
{
    const double y = c.b0 * x + s.s1;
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
};

// Three parts of one delayed sample that add up to it.
struct BandSplit
{
    double lo = 0.0, mid = 0.0, hs = 0.0;
};

//==============================================================================
class Engine
{
public:
    static constexpr int historySize = 4096;
    static constexpr int historyMask = historySize - 1;

    // [message thread, never concurrent with processing]
    // Sizes the delay lines and rings for the rate and resets all history.
    void prepare (double newSampleRate);

    // Redesigns all eight coefficient sets for the current rate; never touches the states.
    void setVoice (bool high) noexcept;

    // [audio thread] per sample ------------------------------------------------
    // Defined inline: they run for every sample and the compiler interleaves their filters.
    void analyseSample (double x) noexcept
    {
        const double full = runBiquad (fullBandHP, fullBandState, x);
        bandEnergy[bandFull] += full * full;

        const double low = runBiquad (lowBandLP, lowBandState, x);
        bandEnergy[bandLow] += low * low;

        const double voice = runBiquad (voiceLP, voiceLPState, runBiquad (voiceHP, voiceHPState, x));
        bandEnergy[bandVoice] += voice * voice;

        // Two stages of the same high-pass: a fourth-order slope for the sibilance band.
        const double sib = runBiquad (sibilanceHP, sibilanceState2, runBiquad (sibilanceHP, sibilanceState1, x));
        bandEnergy[bandSibilance] += sib * sib;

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
    BandSplit splitBands (double d, int channel) noexcept
    {
        const auto ch = (size_t) channel;
        BandSplit parts;
        parts.lo = d - runBiquad (plosiveSplitHP, plosiveSplitState[ch], d);
        parts.hs = d - runBiquad (sibilanceSplitLP, sibilanceSplitState[ch], d);
        parts.mid = d - parts.lo - parts.hs;
        return parts;
    }

    double applyGains (double d, int channel) noexcept
    {
        const auto parts = splitBands (d, channel);
        return gainWord * (gainP * parts.lo + parts.mid + gainS * parts.hs);
    }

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

    // 10 log10 of the mean power of the frames [last - count + 1, last], with the level floor.
    double meanLevelDb (std::int64_t last, int count) const noexcept;

    // Stores a frame record together with its full-band linear power.
    void writeRecord (std::int64_t frame, const FrameRecord& r) noexcept;

    static size_t ringIndex (std::int64_t frame) noexcept { return (size_t) (frame & historyMask); }
    static double levelDb (double meanSquare) noexcept { return 10.0 * std::log10 (meanSquare + 1e-14); }

    //==========================================================================
    // Sizing and delay
    double sampleRate = 48000.0;
    int hopSize = 64;
    int lookaheadFrames = 150;
    int delaySize = 1;
    int delayWrite = 0;
    std::vector<float> delayLeft, delayRight;
    int pitchDecimation = 4;
    int pitchSize = 1024;
    int pitchWrite = 0;
    int pitchCount = 0;
    std::vector<float> pitchRing;
    bool highVoice = true;

    // Filters
    Biquad fullBandHP, lowBandLP, voiceHP, voiceLP, sibilanceHP, plosiveSplitHP, sibilanceSplitLP, pitchLP;
    BiquadState fullBandState, lowBandState, voiceHPState, voiceLPState, sibilanceState1, sibilanceState2, pitchState;
    std::array<BiquadState, 2> plosiveSplitState {}, sibilanceSplitState {};

    // Frame analysis and history
    enum Band
    {
        bandFull,
        bandLow,
        bandVoice,
        bandSibilance
    };
    std::array<double, 4> bandEnergy {};
    int hopCounter = 0;
    std::int64_t frameIndex = 0;
    std::array<FrameRecord, historySize> history {};
    // Linear power of each record's full band, kept beside it so word statistics need no exp10.
    std::array<double, historySize> fullPower {};
    double periodicity = 0.0;
    double phraseDb = -30.0;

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

    // Decisions and gains
    double wordGainDb = 0.0;
    int countedWord = -1;
    int mapLastWord = -1;
    double gainWord = 1.0, gainS = 1.0, gainP = 1.0;
    double targetWord = 1.0, targetS = 1.0, targetP = 1.0;
    int plosiveHold = 0;
    int mapDecimator = 0;

    // Normalised autocorrelation of the newest 20 ms of the pitch ring, over lags of 80-500 Hz.
    double measurePeriodicity() const noexcept;
};

} // namespace elo
