#pragma once

#include "command/Options.h"

#include <juce_core/juce_core.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

// What the stages of a render pass one another and hand back: the word map, the loudness
// figures, the statistics the report, the labels and the picture are made from, the outcome.
namespace cli
{

// One word-map entry of the editor feed, kept for the whole file.
struct MapEntry
{
    float levelDb = 0, wordGainDb = 0, sDb = 0, pDb = 0;
    std::uint8_t flags = 0, marker = 0;
    std::uint8_t decision = 0; // EditorFeed::Decision bits
    float phraseDb = 0; // the phrase level and the words heard when the entry was collected
    int words = 0;
};

struct Loudness
{
    double integratedLufs = 0, rangeLu = 0, truePeakDb = 0, samplePeakDb = 0;
    double maxMomentaryLufs = -HUGE_VAL, maxShortTermLufs = -HUGE_VAL; // the loudest 400 ms and 3 s
};

// What a render heard and did, for the report, the labels and the picture.
struct RenderStats
{
    juce::String inputPath, outputPath;
    double sampleRate = 0;
    int channels = 0;
    juce::int64 frames = 0; // written
    juce::int64 missingFrames = 0; // declared by a damaged input but not decoded (with --salvage)
    int hopSize = 0; // one map entry covers four hops
    int wordsHeard = 0;
    std::vector<MapEntry> map; // entry n covers samples [4n, 4n + 4) x hopSize

    juce::int64 clippedSamples = 0; // output samples beyond full scale
    double outputPeakDb = -200.0; // the largest output sample before any clipping
    bool floatOutput = false;

    std::optional<Loudness> input, output; // measured for reports and loudness targets
    std::vector<double> dcOffset; // the input's mean per channel, full scale = 1
    bool dcRemoved = false; // a DC offset was taken out before the processing
    std::optional<double> loudnessGainDb; // the static gain applied for --loudness
    double loudnessMissedDb = 0; // how far the cap or the ceiling kept the output below the target

    // The loudness target and how it went.
    struct Target
    {
        double targetLufs = 0, reachedLufs = 0;
        double missedLu = 0; // target - reached, when the cap or the ceiling held the output below it
        double neededLimitingDb = 0; // the limiting depth the target takes (would have taken, when capped)
        double maxLimitingDb = 0; // the cap
        bool capped = false;
    };
    std::optional<Target> target;

    // What the true-peak limiter of --loudness did, when it was needed.
    struct Limiting
    {
        double ceilingDbtp = 0;
        int passes = 0; // over the audio: written, measured, and written again after a miss
        int modelPasses = 0; // over the kept peaks, to find the gain
        double maxGainReductionDb = 0; // the most it took away at any moment
        double secondsOver1Db = 0, secondsOver3Db = 0; // time spent more than 1 and 3 dB down
        double depthDb = 0; // the reduction exceeded during 2 % of the time speech sounds (see LoudnessPass.h)
    };
    std::optional<Limiting> limiting;

    // What the leveler of --level did.
    struct Leveling
    {
        double minGainDb = 0, maxGainDb = 0;
        int sections = 0; // stretches of one gain
        double speechSeconds = 0; // the voiced time it measured
        bool limited = false; // a voice needed more than its range
        double rangeBeforeLu = 0, rangeAfterLu = 0; // loudness range of the processed audio and of the output
    };
    std::optional<Leveling> leveling;

    // The speech compressor between the leveler and the loudness pass: its settings and what it did.
    struct Compression
    {
        double thresholdDb = 0, peakThresholdDb = 0; // the RMS and the peak detector's, over the speech's loudness
        double ratio = 0, kneeDb = 0, detectorMs = 0, attackMs = 0, releaseMs = 0, gateDb = 0;
        double speechLufs = 0, thresholdLufs = 0, peakThresholdDbtp = 0;
        double maxReductionDb = 0, loudnessChangeDb = 0, secondsOver1Db = 0, secondsOver3Db = 0;
    };
    std::optional<Compression> compression;

    juce::String preset;
    std::vector<std::pair<juce::String, float>> settings;
    double renderSeconds = 0;
};

struct Outcome
{
    int exitCode = exitOk;
    juce::String message; // the error, or a one-line summary on success
    juce::StringArray notes; // warnings and remarks printed even on success
    RenderStats stats;
};

using Progress = std::function<void (double fraction)>;

} // namespace cli
