#include "LoudnessPass.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace cli
{

namespace
{
    constexpr double tolerance = 0.1; // LU
    constexpr int maxPasses = 6;
    constexpr double heavyLimitingDb = 6.0;

    // One pass over the kept audio: the static gain, then the limiter when there is one, each
    // block handed to `consume`. The limiter's delay is taken out, so the pass lines up with the
    // render; without a limiter the samples are exactly the kept ones times the gain.
    juce::String gainPass (const LoudnessPass& pass, double gainDb, TruePeakLimiter* limiter,
                           const std::function<bool (const float* const*, int)>& consume, const Progress& progress)
    {
        const auto failedReading = "reading back a temporary file beside '" + pass.options.outputPath + "' failed";
        juce::FileInputStream raw (pass.pending);
        if (raw.failedToOpen())
            return failedReading;
        // The kept audio's peaks, read beside it: the limiter need not detect them again.
        std::unique_ptr<juce::FileInputStream> peaks;
        if (limiter != nullptr)
        {
            peaks = std::make_unique<juce::FileInputStream> (pass.peaks);
            if (peaks->failedToOpen())
                return failedReading;
        }

        constexpr int blockFrames = 8192;
        const int channels = pass.channels;
        const auto gain = (float) std::pow (10.0, gainDb / 20.0);
        std::vector<float> interleaved ((size_t) (blockFrames * channels)), blockPeaks ((size_t) blockFrames);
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
            block.clear();
            if (fromFile > 0)
            {
                const auto bytes = (size_t) (fromFile * channels) * sizeof (float);
                if (raw.read (interleaved.data(), (int) bytes) != (int) bytes)
                    return failedReading;
                for (int i = 0; i < fromFile; ++i)
                    for (int c = 0; c < channels; ++c)
                        block.setSample (c, i, interleaved[(size_t) (i * channels + c)] * gain);
            }
            if (limiter != nullptr)
            {
                const auto bytes = (size_t) n * sizeof (float);
                if (peaks->read (blockPeaks.data(), (int) bytes) != (int) bytes)
                    return failedReading;
                for (int i = 0; i < n; ++i)
                    blockPeaks[(size_t) i] *= gain;
                limiter->process (block.getArrayOfWritePointers(), channels, n, blockPeaks.data());
            }

            // The first `latency` frames out are the limiter's delay.
            const int skip = (int) std::clamp<juce::int64> (latency - fed, 0, n);
            const int count = (int) std::min<juce::int64> (n - skip, pass.length - delivered);
            fed += n;
            if (count > 0)
            {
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

    // Measuring passes, through the limiter, until the gain brings the output to the target or
    // more passes would not. Each pass corrects the gain by the miss over how much the last
    // correction moved the output (the limiter takes back part of every dB given), so a few
    // passes suffice.
    juce::String findLimitedGain (const LoudnessPass& pass, TruePeakLimiter& limiter, double measured, double share,
                                  const Progress& progress, double& gainDb, int& passes)
    {
        const auto target = *pass.options.loudnessLufs;
        double slope = 1.0, previousGainDb = 0.0, previousLufs = measured;
        for (double previousMiss = std::numeric_limits<double>::infinity();;)
        {
            LoudnessMeter meter (pass.channels, pass.sampleRate, false);
            const Progress passProgress = [&] (double done)
            {
                if (progress)
                    progress (share * (passes + done));
            };
            if (const auto error = gainPass (
                    pass, gainDb, &limiter,
                    [&] (const float* const* ch, int n)
                    {
                        meter.add (ch, pass.channels, n);
                        return true;
                    },
                    passProgress);
                error.isNotEmpty())
                return error;
            ++passes;
            const auto reached = meter.integratedLufs();
            const auto miss = target - reached;
            // Done when on target, when out of passes, or when the ceiling holds the level and
            // more gain only makes more limiting.
            if (std::abs (miss) <= tolerance || passes == maxPasses || std::abs (miss) > std::abs (previousMiss) - tolerance / 2)
                break;
            if (std::abs (gainDb - previousGainDb) > 1.0e-3)
                slope = std::clamp ((reached - previousLufs) / (gainDb - previousGainDb), 0.1, 1.0);
            previousMiss = miss;
            previousGainDb = gainDb;
            previousLufs = reached;
            gainDb += miss / slope;
        }
        return {};
    }

    // What the limiter did, into the figures and the notes of the render.
    void noteLimiting (const LoudnessPass& pass, const TruePeakLimiter::Stats& figures, double gainDb, int passes,
                       const LoudnessMeter& finalMeter, Outcome& outcome)
    {
        const auto& options = pass.options;
        auto& stats = outcome.stats;
        const auto target = *options.loudnessLufs;
        stats.loudnessGainDb = gainDb;
        stats.limiting =
            RenderStats::Limiting { options.truePeakDb, passes, figures.maxReductionDb, (double) figures.samplesOver1Db / pass.sampleRate,
                                    (double) figures.samplesOver3Db / pass.sampleRate };
        if (figures.maxReductionDb > heavyLimitingDb)
            outcome.notes.add ("warning: '" + options.outputPath + "': heavy limiting: peaks " + juce::String (figures.maxReductionDb, 1)
                               + " dB over the ceiling were reduced; consider a lower target");

        const auto missed = target - finalMeter.integratedLufs();
        if (missed > tolerance)
        {
            stats.loudnessMissedDb = missed;
            outcome.notes.add ("'" + options.outputPath + "': the true-peak ceiling of " + juce::String (options.truePeakDb, 1)
                               + " dBTP holds the output at " + juce::String (target - missed, 1) + " LUFS, " + juce::String (missed, 1)
                               + " LU below the target, even with the limiter");
        }
    }
} // namespace

TruePeakLimiter::Settings limiterSettings (const Options& options, int channels, double sampleRate)
{
    return { sampleRate, channels, options.truePeakDb };
}

juce::String normaliseLoudness (const LoudnessPass& pass, const LoudnessMeter& processed, Sink& sink,
                                std::unique_ptr<LoudnessMeter>& finalMeter, Outcome& outcome, const Progress& progress)
{
    const auto& options = pass.options;
    auto& stats = outcome.stats;
    const auto target = *options.loudnessLufs;
    const auto measured = processed.integratedLufs();
    const auto peak = processed.truePeakDb();
    auto write = [&] (const float* const* ch, int n) { return sink.write (ch, pass.channels, n); };

    double gainDb = 0.0;
    if (! std::isfinite (measured))
        outcome.notes.add ("'" + options.outputPath + "' is " + ((double) pass.length < pass.sampleRate * 0.4 ? "too short" : "too quiet")
                           + " to measure its loudness: no gain applied"); // the meter needs one 400 ms block
    else
        gainDb = target - measured;

    // With the limiter at hand, peaks within the meter's uncertainty of the ceiling go through it.
    const auto near = options.limiter ? TruePeakLimiter::safetyMarginDb : 0.0;
    const bool overCeiling = std::isfinite (measured) && std::isfinite (peak) && peak + gainDb > options.truePeakDb - near;
    if (! overCeiling || ! options.limiter)
    {
        if (overCeiling)
        {
            gainDb = options.truePeakDb - peak;
            stats.loudnessMissedDb = target - (measured + gainDb);
            outcome.notes.add ("'" + options.outputPath + "': the true-peak ceiling of " + juce::String (options.truePeakDb, 1)
                               + " dBTP holds the output at " + juce::String (measured + gainDb, 1) + " LUFS, "
                               + juce::String (stats.loudnessMissedDb, 1) + " LU below the target");
        }
        stats.loudnessGainDb = gainDb;
        return gainPass (pass, gainDb, nullptr, write, progress);
    }

    TruePeakLimiter limiter;
    limiter.prepare (limiterSettings (options, pass.channels, pass.sampleRate));

    // Measuring passes: a share of the progress each, the writing pass the rest.
    const double share = 1.0 / (maxPasses + 1);
    int passes = 0;
    if (const auto error = findLimitedGain (pass, limiter, measured, share, progress, gainDb, passes); error.isNotEmpty())
        return error;

    finalMeter = std::make_unique<LoudnessMeter> (pass.channels, pass.sampleRate);
    sink.meter = finalMeter.get();
    const Progress writeProgress = [&] (double done)
    {
        if (progress)
            progress (share * passes + (1.0 - share * passes) * done);
    };
    if (const auto error = gainPass (pass, gainDb, &limiter, write, writeProgress); error.isNotEmpty())
        return error;

    noteLimiting (pass, limiter.stats(), gainDb, passes, *finalMeter, outcome);
    return {};
}

} // namespace cli
