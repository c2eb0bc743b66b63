// The gain search of the loudness pass: each measuring pass runs the limiter's gain computer over
// the kept detector peaks (no audio) and weighs the kept K-weighted energy by the gains it finds.
#include "finish/LoudnessPass.h"

#include "common/FileNames.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace cli
{

namespace
{
    constexpr double modelTolerance = 0.05; // LU: the search stops this close to its target
    constexpr double maxBoostDb = 40.0; // past the gain that would reach the target unlimited, no search goes
    constexpr double hopelessDb = 30.0; // a target that takes this much limiting is not looked for further
    constexpr int maxPasses = 24;
    constexpr double binDb = 0.05; // resolution of the limiting depth

    // A gain under 1 binned by its float's bits, which rise with it: 1024 bins an octave (0.006
    // dB each) and no logarithm per frame; ten octaves reach 60 dB.
    constexpr int fineBins = 10 * 1024;
    constexpr std::uint32_t unityBits = 0x3f800000u; // 1.0f
    int fineBinOf (float gain)
    {
        std::uint32_t bits;
        std::memcpy (&bits, &gain, sizeof bits);
        return (int) std::min<std::uint32_t> ((unityBits - bits) >> 13, (std::uint32_t) fineBins);
    }

    // The reduction exceeded during more than `allowed` frames, rounded up to binDb: from the
    // deepest bin up, the first whose count passes it, read at its shallow edge.
    double depthOf (const std::vector<long long>& histogram, long long allowed)
    {
        long long above = 0;
        for (int b = fineBins; b >= 0; --b)
            if ((above += histogram[(size_t) b]) > allowed)
            {
                const std::uint32_t bits = unityBits - ((std::uint32_t) b << 13);
                float edge;
                std::memcpy (&edge, &bits, sizeof edge);
                return (std::floor (-20.0 * std::log10 ((double) edge) / binDb) + 1.0) * binDb;
            }
        return 0.0;
    }

    double linearOf (double db) { return std::pow (10.0, db / 20.0); }

    struct Evaluation
    {
        double gainDb = 0, lufs = 0, depthDb = 0, maxReductionDb = 0;
        // How much of a dB more gain the loudness takes up here: the share of the measured
        // energy the limiter leaves alone (what it holds at the threshold does not grow).
        double slope = 1.0;
    };

    // The kept audio under the curve, the static gain and the limiter, as the output would be.
    class Model
    {
    public:
        Model (const LoudnessPass& p, const GainCurve* c, double extraMarginDb)
            : pass (p), curve (c != nullptr && ! c->empty() ? c : nullptr)
        {
            if (curve != nullptr)
                curvePower = slicePowerGains (pass.energy, *curve);
            const auto* gains = curve != nullptr ? &curvePower : nullptr;
            processedLufs = gatedLoudness (pass.energy, gains);
            active = gatedSteps (pass.energy, gains);
            settings = limiterSettings (pass.options, pass.channels, pass.sampleRate, extraMarginDb);
            limiter.prepare (settings);
            thresholdDb = settings.ceilingDb - TruePeakLimiter::safetyMarginDb - std::max (extraMarginDb, 0.0);
        }

        // The largest detector peak under the curve, dBTP.
        juce::String peakUnderCurve (double& peakDb)
        {
            peakDb = pass.truePeakDb;
            if (curve == nullptr)
                return {};
            float largest = 0.0f;
            const auto error = readPeaks (
                [&] (juce::int64 start, const float* peaks, int n)
                {
                    curve->fill (start, n, curveIn.data());
                    for (int i = 0; i < n; ++i)
                        largest = std::max (largest, peaks[i] * curveIn[(size_t) i]);
                });
            peakDb = largest > 0.0f ? 20.0 * std::log10 ((double) largest) : -LoudnessPlan::inf;
            return error;
        }

        juce::String evaluate (double gainDb, Evaluation& e)
        {
            ++passes;
            const auto gain = (float) linearOf (gainDb);
            const int latency = limiter.latencySamples();
            limiter.reset();
            // Per slice, the sum of the limiter's squared gains (and of those it leaves whole):
            // the curve moves too slowly to change within a slice of 1.6 ms, so its mean power
            // there scales the sum afterwards instead of a second curve per frame.
            const auto slices = (size_t) pass.energy.sliceCount();
            std::vector<double> power (slices, 0.0), free (slices, 0.0);
            std::vector<long long> histogram ((size_t) fineBins + 1, 0);
            long long activeFrames = 0;
            std::int64_t slice = 0, sliceEnd = pass.energy.sliceStart (1);

            const auto error = readPeaks (
                [&] (juce::int64 start, const float* peaks, int n)
                {
                    fillCurve (start, n, curveIn);
                    for (int i = 0; i < n; ++i)
                        scaled[(size_t) i] = peaks[i] * curveIn[(size_t) i] * gain;
                    limiter.gainsOnly (scaled.data(), n, frameGains.data());
                    // Gain i lands on the output frame latency earlier; in runs within a slice.
                    for (int i = std::max (0, (int) (latency - start)); i < n;)
                    {
                        const auto m = start + i - latency;
                        if (m >= pass.length)
                            break;
                        while (m >= sliceEnd)
                            sliceEnd = pass.energy.sliceStart (++slice + 1);
                        const int run = (int) std::min<std::int64_t> ({ (std::int64_t) (n - i), sliceEnd - m, pass.length - m });
                        const bool counted = active[(size_t) (slice / EnergyMap::slicesPerStep)];
                        double sum = 0.0, whole = 0.0;
                        for (const float* g = frameGains.data() + i; g != frameGains.data() + i + run; ++g)
                        {
                            const double g2 = (double) *g * *g;
                            sum += g2;
                            whole += *g >= 0.999f ? g2 : 0.0;
                            if (counted && *g < 1.0f)
                                ++histogram[(size_t) fineBinOf (*g)];
                        }
                        power[(size_t) slice] += sum;
                        free[(size_t) slice] += whole;
                        activeFrames += counted ? run : 0;
                        i += run;
                    }
                });
            if (error.isNotEmpty())
                return error;

            double activePower = 0.0, freePower = 0.0;
            const double gain2 = (double) gain * gain;
            for (std::int64_t s = 0; s < pass.energy.sliceCount(); ++s)
            {
                const auto n = std::min<std::int64_t> (pass.energy.sliceStart (s + 1), pass.energy.frames) - pass.energy.sliceStart (s);
                const double scale = n > 0 ? gain2 * (curve != nullptr ? curvePower[(size_t) s] : 1.0) / (double) n : 0.0;
                if (active[(size_t) (s / EnergyMap::slicesPerStep)])
                {
                    activePower += power[(size_t) s] * scale * (double) n;
                    freePower += free[(size_t) s] * scale * (double) n;
                }
                power[(size_t) s] *= scale;
            }
            e.gainDb = gainDb;
            e.lufs = gatedLoudness (pass.energy, &power);
            e.maxReductionDb = limiter.stats().maxReductionDb;
            e.slope = activePower > 0.0 ? freePower / activePower : 1.0;
            e.depthDb = depthOf (histogram, (long long) (limitingShare * (double) activeFrames));
            return {};
        }

        const LoudnessPass& pass;
        const GainCurve* curve;
        std::vector<double> curvePower;
        std::vector<bool> active;
        TruePeakLimiter::Settings settings {};
        TruePeakLimiter limiter;
        double processedLufs = 0, thresholdDb = 0;
        int passes = 0;

    private:
        static constexpr int blockFrames = 8192;
        std::vector<float> peakBlock = std::vector<float> (blockFrames), curveIn = std::vector<float> (blockFrames),
                           scaled = std::vector<float> (blockFrames), frameGains = std::vector<float> (blockFrames);

        void fillCurve (juce::int64 start, int n, std::vector<float>& into) const
        {
            if (curve != nullptr)
                curve->fill (start, n, into.data());
            else
                std::fill (into.begin(), into.begin() + n, 1.0f);
        }

        // Every kept peak, the limiter's tail included, in blocks.
        juce::String readPeaks (const std::function<void (juce::int64, const float*, int)>& use)
        {
            PeakStream in (pass);
            if (! in.ok())
                return "reading back a temporary file beside '" + pass.options.outputPath + "' failed";
            const auto total = in.total();
            for (juce::int64 start = 0; start < total; start += blockFrames)
            {
                const int n = (int) std::min<juce::int64> (blockFrames, total - start);
                if (! in.read (peakBlock.data(), n))
                    return "reading back a temporary file beside '" + pass.options.outputPath + "' failed";
                use (start, peakBlock.data(), n);
            }
            return {};
        }
    };

    // The gain between lo and hi (lo's value under the goal, hi's over it) where the value meets
    // the goal: secant steps, kept inside the bracket, halving when a step would leave it.
    bool hopeless (const Evaluation& e) { return e.depthDb >= hopelessDb; }

    template <typename Value>
    juce::String solve (Evaluation lo, std::optional<Evaluation> hi, double goal, double tolerance, double limitDb, Model& model,
                        Value value, Evaluation& found, bool loudness = false)
    {
        found = lo;
        std::optional<Evaluation> previous;
        while (model.passes < maxPasses)
        {
            double next;
            if (hi)
            {
                const double span = value (*hi) - value (lo);
                next = span > 1e-9 ? lo.gainDb + (goal - value (lo)) / span * (hi->gainDb - lo.gainDb) : 0.5 * (lo.gainDb + hi->gainDb);
                const double margin = 0.1 * (hi->gainDb - lo.gainDb);
                if (! (next > lo.gainDb + margin && next < hi->gainDb - margin))
                    next = 0.5 * (lo.gainDb + hi->gainDb);
            }
            else
            {
                // Each dB of gain moves the value by the slope seen so far (the limiter takes back
                // part of it).
                // The first step of a loudness search takes the model's own slope: one step
                // instead of two on speech that the limiter already works on.
                double slope = loudness ? lo.slope : 1.0;
                if (previous && lo.gainDb - previous->gainDb > 1e-6)
                    slope = (value (lo) - value (*previous)) / (lo.gainDb - previous->gainDb);
                slope = std::clamp (slope, 0.05, 1.0);
                next = std::min (limitDb, lo.gainDb + std::max ((goal - value (lo)) / slope, loudness && ! previous ? 0.02 : 0.3));
            }

            Evaluation e;
            if (const auto error = model.evaluate (next, e); error.isNotEmpty())
                return error;
            if (std::abs (value (e) - goal) <= tolerance)
            {
                found = e;
                return {};
            }
            if (value (e) < goal)
            {
                previous = lo;
                lo = e;
            }
            else
                hi = e;
            found = lo;
            if (! hi && (next >= limitDb || hopeless (lo)))
                return {}; // the goal lies beyond the bound
            if (hi && hi->gainDb - lo.gainDb < 0.02)
                return {};
        }
        return {};
    }
} // namespace

juce::String planLoudness (const LoudnessPass& pass, const GainCurve* curve, LoudnessPlan& plan)
{
    const auto& options = pass.options;
    Model model (pass, curve, plan.extraMarginDb);
    const double target = plan.targetLufs;
    plan.processedLufs = model.processedLufs;
    plan.limited = plan.capped = plan.ceilingHeld = false;
    plan.limitingDb = plan.maxReductionDb = plan.neededLimitingDb = plan.missedLu = 0.0;
    if (! std::isfinite (model.processedLufs))
    {
        plan.gainDb = 0.0;
        plan.reachedLufs = model.processedLufs;
        return {};
    }

    double peakDb = 0.0;
    if (const auto error = model.peakUnderCurve (peakDb); error.isNotEmpty())
        return error;
    const double unlimited = target - model.processedLufs;
    const double ceiling = options.limiter ? model.thresholdDb : options.truePeakDb - plan.extraMarginDb;
    plan.gainDb = unlimited;
    plan.reachedLufs = target;
    if (! std::isfinite (peakDb) || peakDb + unlimited <= ceiling)
        return {};
    if (! options.limiter)
    {
        plan.gainDb = ceiling - peakDb;
        plan.reachedLufs = model.processedLufs + plan.gainDb;
        plan.missedLu = target - plan.reachedLufs;
        plan.ceilingHeld = true;
        return {};
    }

    // The gain that reaches the target, whatever it takes, but never beyond maxBoostDb.
    plan.limited = true;
    const Evaluation silentLimiter { ceiling - peakDb, model.processedLufs + ceiling - peakDb, 0.0, 0.0 };
    Evaluation start, onTarget;
    if (const auto error = model.evaluate (unlimited, start); error.isNotEmpty())
        return error;
    const auto lufsOf = [] (const Evaluation& e) { return e.lufs; };
    if (std::abs (start.lufs - target) <= modelTolerance)
        onTarget = start;
    else if (const auto error = solve (start, {}, target, modelTolerance, unlimited + maxBoostDb, model, lufsOf, onTarget, true);
             error.isNotEmpty())
        return error;
    const bool reachable = std::abs (onTarget.lufs - target) <= modelTolerance && ! hopeless (onTarget);

    auto result = onTarget;
    const double cap = options.maxLimitingDb;
    if (onTarget.depthDb > cap || ! reachable)
    {
        // The loudest output the cap allows: the largest gain whose depth stays within it.
        plan.capped = true;
        plan.neededLimitingDb = reachable ? onTarget.depthDb : LoudnessPlan::inf;
        const auto depthOf = [] (const Evaluation& e) { return e.depthDb; };
        if (onTarget.depthDb <= cap)
            result = onTarget; // unreachable, yet within the cap: the ceiling itself holds it
        else if (const auto error = solve (silentLimiter, onTarget, cap - 0.15, 0.15, onTarget.gainDb, model, depthOf, result);
                 error.isNotEmpty())
            return error;
        plan.missedLu = target - result.lufs;
    }
    plan.gainDb = result.gainDb;
    plan.reachedLufs = result.lufs;
    plan.limitingDb = result.depthDb;
    plan.maxReductionDb = result.maxReductionDb;
    plan.passes += model.passes;
    return {};
}

} // namespace cli
