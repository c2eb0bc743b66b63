#pragma once

#include "common/FileNames.h"
#include "finish/EnergyMap.h"
#include "finish/GainCurve.h"
#include "finish/TruePeakLimiter.h"
#include "output/AudioSink.h"

#include <functional>
#include <limits>
#include <memory>

// The loudness pass of --loudness: the processed audio waits in a temporary file until its
// loudness is known, then goes out through the leveler's curve (when there is one) and one
// static gain, and through the true-peak limiter when that gain would push peaks over the
// ceiling. The gain is found on the kept audio's K-weighted energy and detector peaks alone
// (EnergyMap), without passes over the audio; the written output is measured for real and
// written again when it missed the target or the ceiling.
namespace cli
{

// The kept audio, read once from its start, in order.
struct KeptAudio
{
    virtual ~KeptAudio() = default;
    virtual bool read (float* interleaved, int frames) = 0;
};

// The processed audio of a render with a loudness target, kept until its loudness is known.
struct LoudnessPass
{
    juce::File pending; // interleaved floats
    juce::File peaks; // the limiter's detector peaks of the kept audio, one float a frame, then its tail
    const Options& options;
    int channels;
    double sampleRate;
    juce::int64 length;
    EnergyMap energy; // the kept audio's K-weighted energy
    double truePeakDb; // the kept audio's true peak, as the limiter's detector reads it
    int targetChannels = 0; // the channels its loudness target is for (0: all): 1 for stereo with a dead channel

    // A measurement keeps nothing on the disk: the audio comes from the processing run again
    // (the same samples), the peaks from memory. Unset for a render, which reads both files.
    std::function<std::unique_ptr<KeptAudio>()> replay;
    const std::vector<float>* peakTrack = nullptr;
};

// The kept peaks in order, from their file or from memory.
class PeakStream
{
public:
    explicit PeakStream (const LoudnessPass& pass);
    bool ok() const { return track != nullptr || (file != nullptr && ! file->failedToOpen()); }
    juce::int64 total() const;
    bool read (float* into, int n);

private:
    const std::vector<float>* track = nullptr;
    std::unique_ptr<InputFile> file;
    juce::int64 position = 0;
};

TruePeakLimiter::Settings limiterSettings (const Options& options, int channels, double sampleRate, double extraMarginDb = 0.0);

// How deep the limiter cuts, in one figure: the reduction exceeded during this share of the
// time speech sounds (the 100 ms steps inside blocks that pass BS.1770's gates). A lone plosive
// or click takes the gain down for some 50 ms, less than 2 % of even a short file, and does
// not sound limited; a voice squeezed on every stressed syllable does.
constexpr double limitingShare = 0.02;

// What the pass does (or, before the write, would do) to the kept audio.
struct LoudnessPlan
{
    static constexpr double inf = std::numeric_limits<double>::infinity();

    double targetLufs = 0;
    double processedLufs = -inf; // the kept audio under the curve
    double gainDb = 0; // the static gain
    double reachedLufs = -inf; // the output's loudness (modelled; measured once written)
    bool limited = false; // the limiter takes part
    double limitingDb = 0; // depth (see limitingShare)
    double maxReductionDb = 0; // the most it takes at any moment
    bool capped = false; // --max-limiting stopped the gain short of the target
    bool ceilingHeld = false; // without the limiter, the ceiling stopped the gain short of it
    double neededLimitingDb = 0; // when capped: the depth the target would take (inf: more than 30 dB)
    double missedLu = 0; // target - reached when held below the target
    int passes = 0; // measuring passes over the kept peaks
    double extraMarginDb = 0; // how much further under the ceiling the limiter works after a check of the written peaks
};

// The plan for the kept audio under a leveler's curve (nullptr or empty: none), without writing:
// the static gain that brings it to plan.targetLufs (set it first, e.g. to loudnessTarget()), and
// the limiting that takes, bounded by --max-limiting; what a dry run reports. The passes are
// added to plan.passes. An error text, or "".
juce::String planLoudness (const LoudnessPass& pass, const GainCurve* curve, LoudnessPlan& plan);

// Starts the output (again) from its first frame and gives the sink to write it to; nullptr with
// `error` set when it cannot.
using OutputStart = std::function<Sink*(juce::String& error)>;

// Brings the kept audio to the loudness target and writes it, notes and figures (the output's
// loudness among them, all but its sample peak, which the sink knows) into the outcome. Without
// a target, the loudness kept is the one under `levelled` (the leveler's gains alone, when the
// curve holds the compressor's too; nullptr: the curve's).
juce::String normaliseLoudness (const LoudnessPass& pass, const GainCurve* curve, const OutputStart& start, Outcome& outcome,
                                const Progress& progress, const GainCurve* levelled = nullptr);

} // namespace cli
