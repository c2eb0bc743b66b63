#include "finish/LoudnessPass.h"

#include "common/FileNames.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace cli
{

PeakStream::PeakStream (const LoudnessPass& pass) : track (pass.peakTrack)
{
    if (track == nullptr)
        file = std::make_unique<InputFile> (pass.peaks);
}

juce::int64 PeakStream::total() const
{
    return track != nullptr ? (juce::int64) track->size() : file->getTotalLength() / (juce::int64) sizeof (float);
}

bool PeakStream::read (float* into, int n)
{
    if (track == nullptr)
        return file->read (into, n * (int) sizeof (float)) == n * (int) sizeof (float);
    if (position + n > (juce::int64) track->size())
        return false;
    std::copy (track->begin() + position, track->begin() + position + n, into);
    position += n;
    return true;
}

namespace
{
    juce::String lu (double value) { return juce::String (value, 1); }

    // The kept audio from its temporary file.
    struct FileAudio final : KeptAudio
    {
        explicit FileAudio (const juce::File& f) : in (f) {}
        bool read (float* interleaved, int frames) override
        {
            const auto bytes = frames * channels * (int) sizeof (float);
            return in.read (interleaved, bytes) == bytes;
        }
        InputFile in;
        int channels = 1;
    };

    constexpr double tolerance = 0.1; // LU: a written output further off than this is written again
    constexpr int maxWrites = 4;

    // One pass over the kept audio: the curve and the static gain, then the limiter when there
    // is one, each block handed to `consume`. The limiter's delay is taken out, so the pass lines
    // up with the render; without a limiter or curve the samples are exactly the kept ones times
    // the gain.
    juce::String gainPass (const LoudnessPass& pass, const GainCurve* curve, double gainDb, TruePeakLimiter* limiter, double trimDb,
                           const std::function<bool (const float* const*, int)>& consume, const Progress& progress)
    {
        const auto failedReading = "reading back a temporary file beside '" + pass.options.outputPath + "' failed";
        std::unique_ptr<KeptAudio> raw;
        if (pass.replay)
            raw = pass.replay();
        else
        {
            auto file = std::make_unique<FileAudio> (pass.pending);
            file->channels = pass.channels;
            if (file->in.failedToOpen())
                return failedReading;
            raw = std::move (file);
        }
        if (raw == nullptr)
            return failedReading;
        // The kept audio's peaks, read beside it: the limiter need not detect them again.
        std::unique_ptr<PeakStream> peaks;
        if (limiter != nullptr)
        {
            peaks = std::make_unique<PeakStream> (pass);
            if (! peaks->ok())
                return failedReading;
        }

        constexpr int blockFrames = 8192;
        const int channels = pass.channels;
        const auto gain = (float) std::pow (10.0, gainDb / 20.0);
        const bool curved = curve != nullptr && ! curve->empty();
        std::vector<float> interleaved ((size_t) (blockFrames * channels)), blockPeaks ((size_t) blockFrames),
            gains ((size_t) blockFrames, gain);
        juce::AudioBuffer<float> block (channels, blockFrames);

        const int latency = limiter != nullptr ? limiter->latencySamples() : 0;
        if (limiter != nullptr)
            limiter->reset();

        const auto total = pass.length + latency;
        juce::int64 fed = 0, delivered = 0;
        while (fed < total)
        {
            if (stopSignal() != 0)
                return "stopped"; // measuring passes too: a long file takes seconds each
            const int n = (int) std::min<juce::int64> (blockFrames, total - fed);
            const int fromFile = (int) std::clamp<juce::int64> (pass.length - fed, 0, n);
            if (curved)
            {
                curve->fill (fed, n, gains.data());
                for (int i = 0; i < n; ++i)
                    gains[(size_t) i] *= gain;
            }
            block.clear();
            if (fromFile > 0)
            {
                if (! raw->read (interleaved.data(), fromFile))
                    return failedReading;
                for (int i = 0; i < fromFile; ++i)
                    for (int c = 0; c < channels; ++c)
                        block.setSample (c, i, interleaved[(size_t) (i * channels + c)] * gains[(size_t) i]);
            }
            if (limiter != nullptr)
            {
                if (! peaks->read (blockPeaks.data(), n))
                    return failedReading;
                for (int i = 0; i < n; ++i)
                    blockPeaks[(size_t) i] *= gains[(size_t) i];
                limiter->process (block.getArrayOfWritePointers(), channels, n, blockPeaks.data());
            }

            // The first `latency` frames out are the limiter's delay.
            const int skip = (int) std::clamp<juce::int64> (latency - fed, 0, n);
            const int count = (int) std::min<juce::int64> (n - skip, pass.length - delivered);
            fed += n;
            if (count > 0)
            {
                if (trimDb != 0.0)
                    block.applyGain (skip, count, (float) std::pow (10.0, trimDb / 20.0));
                const float* pointers[2] = { block.getReadPointer (0, skip), block.getReadPointer (channels - 1, skip) };
                if (! consume (pointers, count))
                    return "writing '" + pass.options.outputPath + "' failed (disk full?)";
                delivered += count;
            }
            if (progress)
                progress ((double) fed / (double) std::max<juce::int64> (1, total));
        }
        return {};
    }

    // Where the written output peaks over the ceiling, how far the limiter's detector read under
    // the fine meter there: the detector's reading of the last frames, kept for that purpose.
    class UnderReadProbe
    {
    public:
        explicit UnderReadProbe (int numChannels) : recent ((size_t) numChannels, std::vector<float> (window, 0.0f)) {}

        void push (const float* const* channels, int n) // n <= 64
        {
            for (size_t c = 0; c < recent.size(); ++c)
            {
                std::copy (recent[c].begin() + n, recent[c].end(), recent[c].begin());
                std::copy (channels[c], channels[c] + n, recent[c].end() - n);
            }
        }

        // The ratio of a fine reading over the ceiling to the detector's largest around it.
        void found (float finePeak)
        {
            LinkedPeakDetector detector;
            detector.prepare ((int) recent.size());
            float readings[window] {}, largest = 0.0f;
            for (int start = 0; start < window; start += TruePeakInterpolator::maxBlock)
            {
                const float* starts[2] = { recent[0].data() + start, recent.back().data() + start };
                detector.process (starts, (int) recent.size(), TruePeakInterpolator::maxBlock, readings + start);
            }
            for (int i = 16; i < window; ++i)
                largest = std::max (largest, readings[i]);
            if (largest > 0.0f)
                ratio = std::max (ratio, finePeak / largest);
        }

        float ratio = 1.0f;

    private:
        static constexpr int window = 192;
        std::vector<std::vector<float>> recent;
    };

    // What the pass did, into the figures and the notes of the render.
    void report (const LoudnessPass& pass, const LoudnessPlan& plan, const TruePeakLimiter* limiter, int writes, double trimDb,
                 double reached, Outcome& outcome)
    {
        const auto& options = pass.options;
        auto& stats = outcome.stats;
        stats.loudnessGainDb = plan.gainDb + trimDb;
        RenderStats::Target target;
        target.targetLufs = plan.targetLufs;
        target.reachedLufs = reached;
        target.maxLimitingDb = options.maxLimitingDb;
        target.capped = plan.capped;
        target.neededLimitingDb = plan.capped ? plan.neededLimitingDb : plan.limitingDb;
        if (plan.capped || plan.ceilingHeld)
            target.missedLu = std::max (0.0, plan.targetLufs - reached);
        stats.loudnessMissedDb = target.missedLu;
        stats.target = target;

        if (limiter != nullptr)
        {
            const auto& figures = limiter->stats();
            stats.limiting = RenderStats::Limiting { options.truePeakDb,
                                                     writes,
                                                     plan.passes,
                                                     figures.maxReductionDb,
                                                     (double) figures.samplesOver1Db / pass.sampleRate,
                                                     (double) figures.samplesOver3Db / pass.sampleRate,
                                                     plan.limitingDb };
        }

        const auto shortOf = "'" + options.outputPath + "': " + lu (reached) + " LUFS, " + lu (target.missedLu) + " LU short of "
                             + juce::String (plan.targetLufs, plan.targetLufs == std::round (plan.targetLufs) ? 0 : 1) + ": ";
        if (! std::isfinite (plan.processedLufs))
            outcome.notes.add ("'" + options.outputPath + "' is "
                               + ((double) pass.length < pass.sampleRate * 0.4 ? "too short" : "too quiet")
                               + " to measure its loudness: no gain applied"); // the meter needs one 400 ms block
        else if (plan.capped && target.missedLu >= 0.05)
            outcome.notes.add ("warning: " + shortOf + "it would take "
                               + (std::isfinite (plan.neededLimitingDb) ? lu (plan.neededLimitingDb) : juce::String ("more than 30"))
                               + " dB of limiting (the cap is "
                               + juce::String (options.maxLimitingDb, 1).trimCharactersAtEnd ("0").trimCharactersAtEnd (".")
                               + "); allow more with --max-limiting or choose a lower target");
        else if (plan.ceilingHeld && target.missedLu >= 0.05)
            outcome.notes.add ("warning: " + shortOf + "without the limiter the true-peak ceiling of " + lu (options.truePeakDb)
                               + " dBTP holds it there");
    }
} // namespace

TruePeakLimiter::Settings limiterSettings (const Options& options, int channels, double sampleRate, double extraMarginDb)
{
    TruePeakLimiter::Settings settings { sampleRate, channels, options.truePeakDb };
    settings.extraMarginDb = extraMarginDb;
    return settings;
}

// --level alone keeps the loudness the speech has once leveled.
static double levelledLoudness (const LoudnessPass& pass, const GainCurve* curve)
{
    if (curve == nullptr || curve->empty())
        return gatedLoudness (pass.energy);
    const auto gains = slicePowerGains (pass.energy, *curve);
    return gatedLoudness (pass.energy, &gains);
}

// The plan is written, then checked: the output's loudness measured on the way out (libebur128's
// weighting and gating; libebur128 itself cost a sixth of the whole render), its true peak by a
// meter finer than the limiter's detector. A miss of the target by more than 0.1 LU (the energy model
// is a close estimate, not the measurement) corrects the target of the plan by the miss; a peak
// over the ceiling lowers the limiter's threshold by the excess; either is written again.
juce::String normaliseLoudness (const LoudnessPass& pass, const GainCurve* curve, const OutputStart& start, Outcome& outcome,
                                const Progress& progress, const GainCurve* levelled)
{
    const auto& options = pass.options;
    LoudnessPlan plan;
    const double target = options.loudnessLufs ? loudnessTarget (options, pass.targetChannels > 0 ? pass.targetChannels : pass.channels)
                                               : levelledLoudness (pass, levelled != nullptr ? levelled : curve);
    double aim = target;
    std::unique_ptr<TruePeakLimiter> limiter;
    int writes = 0;
    double trimDb = 0.0; // after the limiter: the last resort when its threshold did not hold the ceiling
    double reached = -std::numeric_limits<double>::infinity();
    bool replan = true;
    FileMeter measured; // outlives the sinks it meters for
    for (;;)
    {
        if (std::exchange (replan, true))
        {
            plan.targetLufs = aim;
            if (const auto error = planLoudness (pass, curve, plan); error.isNotEmpty())
                return error;
            plan.targetLufs = target;
            plan.missedLu = plan.capped || plan.ceilingHeld ? target - plan.reachedLufs : 0.0;
        }

        juce::String error;
        auto* sink = start (error);
        if (sink == nullptr)
            return error;
        // What is stated of the output is measured on the samples as the file holds them, by the
        // meter of every figure given about a file; the ceiling is held by the finer meter.
        measured.prepare (pass.channels, pass.sampleRate);
        sink->meter = &measured;
        FinePeakMeter fine;
        const auto ceiling = (float) std::pow (10.0, options.truePeakDb / 20.0);
        fine.prepare (pass.channels, ceiling);
        UnderReadProbe probe (pass.channels);
        limiter.reset();
        if (plan.limited)
        {
            limiter = std::make_unique<TruePeakLimiter>();
            limiter->prepare (limiterSettings (options, pass.channels, pass.sampleRate, plan.extraMarginDb));
        }
        // The first write takes the bar most of the way; a write again, the rest.
        const Progress writeProgress = [&] (double done)
        {
            if (progress)
                progress (writes == 0 ? 0.9 * done : 0.9 + 0.1 * (writes - 1 + done) / (maxWrites - 1));
        };
        if (const auto failed = gainPass (
                pass, curve, plan.gainDb, limiter.get(), trimDb,
                [&] (const float* const* samples, int n)
                {
                    const auto* ch = sink->hold (samples, n);
                    for (int from = 0; from < n; from += TruePeakInterpolator::maxBlock)
                    {
                        const int piece = std::min (TruePeakInterpolator::maxBlock, n - from);
                        const float* at[2] = { ch[0] + from, ch[1] + from };
                        probe.push (at, piece);
                        if (const auto found = fine.add (at, pass.channels, piece); found > ceiling)
                            probe.found (found);
                    }
                    return sink->put (n);
                },
                writeProgress);
            failed.isNotEmpty())
            return failed;
        ++writes;

        if (! std::isfinite (plan.processedLufs))
            break; // nothing to measure: written as it came
        // Every other write is measured: what the report, the bext chunk and the message say is
        // what the last one wrote.
        outcome.stats.output = measured.figures();
        const double over = fine.peakDb() - options.truePeakDb;
        reached = outcome.stats.output->integratedLufs;
        if (over <= 0.0 && writes == maxWrites)
            break;
        // Lowering the threshold brings peaks the detector read lower still under it, so it is
        // lowered by more than the excess; the last write instead scales the whole output down
        // by it, which holds the ceiling exactly. A new plan (a new threshold or aim) is only
        // tried while a write is left for that trim.
        const bool planLeft = writes < maxWrites - 1;
        if (over > 0.0 && ! planLeft)
        {
            if (writes == maxWrites)
            {
                // Scaling a written output holds its peaks exactly, so this is never reached;
                // were it, the figures still say what was written.
                outcome.notes.add ("warning: '" + options.outputPath + "': its true peak of " + lu (fine.peakDb())
                                   + " dBTP stays over the ceiling of " + lu (options.truePeakDb) + " dBTP");
                break;
            }
            trimDb -= over + 0.01;
            replan = false;
            continue;
        }
        // Under the threshold, where the detector reads under the fine meter, peaks pass: the
        // threshold goes down by the most it read under, and by the excess at least.
        if (over > 0.0)
            plan.extraMarginDb = std::max (plan.extraMarginDb + over + 0.02,
                                           20.0 * std::log10 ((double) probe.ratio) - TruePeakLimiter::safetyMarginDb + 0.02);
        else if (planLeft && ! plan.capped && ! plan.ceilingHeld && std::abs (reached - target) > tolerance)
            aim += target - reached;
        else
            break;
    }
    report (pass, plan, limiter.get(), writes, trimDb, reached, outcome);
    return {};
}

} // namespace cli
