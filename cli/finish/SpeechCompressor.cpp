#include "finish/SpeechCompressor.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace cli
{

namespace
{
    // A curve point is dropped where the line between its neighbours passes this close to it.
    constexpr double toleranceDb = 0.01;
    // A compressor that takes less than this anywhere is left out: the chain stays as it was.
    constexpr double negligibleDb = 0.01;

    double levelOf (double meanSquare) { return meanSquare > 0.0 ? 10.0 * std::log10 (meanSquare) - 0.691 : -1000.0; }

    // The soft-knee gain computer (dB in, reduction in dB out, never positive).
    double staticGainDb (double levelDb, double thresholdDb, double ratio, double kneeDb)
    {
        const double over = levelDb - thresholdDb, slope = 1.0 / ratio - 1.0;
        if (2.0 * over <= -kneeDb)
            return 0.0;
        if (2.0 * over < kneeDb)
            return slope * (over + 0.5 * kneeDb) * (over + 0.5 * kneeDb) / (2.0 * kneeDb);
        return slope * over;
    }

    // The wanted reductions, smoothed: the gain follows a deeper reduction at once and comes back
    // by the release; then, backwards, every fall starts ahead of its syllable by the attack. The
    // result takes at least what each slice asks for.
    void smooth (std::vector<double>& gainDb, double releaseCoefficient, double attackCoefficient)
    {
        for (size_t s = 1; s < gainDb.size(); ++s)
            gainDb[s] = std::min (gainDb[s], gainDb[s - 1] * releaseCoefficient);
        for (size_t s = gainDb.size() - 1; s-- > 0;)
            gainDb[s] = std::min (gainDb[s], gainDb[s + 1] * attackCoefficient);
    }

    // Points on a line within the tolerance of the ones between are dropped: for each kept point,
    // the slopes that pass within the tolerance of every point since are narrowed point by point.
    GainCurve simplified (const std::vector<GainCurve::Point>& points)
    {
        GainCurve curve;
        if (points.empty())
            return curve;
        curve.points.push_back (points.front());
        size_t anchor = 0;
        double lo = -std::numeric_limits<double>::infinity(), hi = std::numeric_limits<double>::infinity();
        for (size_t k = 1; k < points.size(); ++k)
        {
            const auto& a = points[anchor];
            const auto dx = (double) (points[k].frame - a.frame);
            const double slope = (points[k].gainDb - a.gainDb) / dx;
            if (slope < lo || slope > hi)
            {
                anchor = k - 1;
                curve.points.push_back (points[anchor]);
                lo = -std::numeric_limits<double>::infinity();
                hi = std::numeric_limits<double>::infinity();
                --k; // this point again, from the new anchor
                continue;
            }
            lo = std::max (lo, (points[k].gainDb - toleranceDb - a.gainDb) / dx);
            hi = std::min (hi, (points[k].gainDb + toleranceDb - a.gainDb) / dx);
        }
        if (curve.points.back().frame != points.back().frame)
            curve.points.push_back (points.back());
        return curve;
    }
    // The leveled audio's mean square per slice, and what each slice lasts in frames.
    struct Slices
    {
        std::vector<double> power, frames;
        double seconds = 0; // one slice
        int count (double ms) const { return std::max (1, (int) std::lround (0.001 * ms / seconds)); }
    };

    struct Detection
    {
        std::vector<double> wantedDb; // what the gain computers ask for, each slice
        std::vector<char> speech; // the detector hears speech there (with 50 ms either way)
    };

    // The detectors: a centred RMS window and the slice's largest true peak, each through the
    // gain computer; a slice whose RMS lies under the gate, with none over it within 50 ms, is
    // no speech.
    Detection detect (const Slices& slices, const std::vector<float>* slicePeaks, const std::vector<double>* levelPower,
                      const SpeechCompressor::Settings& settings, const SpeechCompressor::Figures& figures)
    {
        const auto n = (int) slices.power.size();
        const int half = slices.count (settings.detectorMs) / 2, hang = slices.count (50.0);
        const double gate = figures.speechLufs - settings.gateDb;
        Detection d { std::vector<double> ((size_t) n, 0.0), std::vector<char> ((size_t) n, 0) };
        std::vector<char> loud ((size_t) n, 0);
        double sum = 0.0;
        for (int s = -half; s < n + half; ++s)
        {
            if (s + half < n)
                sum += slices.power[(size_t) (s + half)];
            if (s - half - 1 >= 0)
                sum -= slices.power[(size_t) (s - half - 1)];
            if (s < 0 || s >= n)
                continue;
            const double level = levelOf (std::max (sum, 0.0) / (2 * half + 1));
            auto& wanted = d.wantedDb[(size_t) s];
            wanted = staticGainDb (level, figures.thresholdLufs, settings.ratio, settings.kneeDb);
            if (slicePeaks != nullptr && (size_t) s < slicePeaks->size())
            {
                const double peak = (*slicePeaks)[(size_t) s] * std::sqrt (levelPower != nullptr ? (*levelPower)[(size_t) s] : 1.0);
                const double peakDb = peak > 0.0 ? 20.0 * std::log10 (peak) : -1000.0;
                wanted = std::min (wanted, staticGainDb (peakDb, figures.peakThresholdDbtp, settings.ratio, settings.kneeDb));
            }
            loud[(size_t) s] = level >= gate ? 1 : 0;
        }
        int lastLoud = -hang - 1;
        for (int s = 0; s < n + hang; ++s)
        {
            if (s < n && loud[(size_t) s])
                lastLoud = s;
            if (s - hang >= 0 && s - hang < n)
                d.speech[(size_t) (s - hang)] = lastLoud >= s - 2 * hang ? 1 : 0;
        }
        for (int s = 0; s < n; ++s)
            d.wantedDb[(size_t) s] = d.speech[(size_t) s] ? d.wantedDb[(size_t) s] : 0.0;
        return d;
    }

    // Each 100 ms step's pause gain: the mean reduction (by energy) of the speech within the
    // window around it.
    std::vector<double> pauseGainsDb (const Slices& slices, const Detection& d, const std::vector<double>& gainDb, double windowSeconds)
    {
        const auto n = slices.power.size();
        const auto steps = (n + EnergyMap::slicesPerStep - 1) / EnergyMap::slicesPerStep;
        std::vector<double> speechEnergy (steps, 0.0), keptEnergy (steps, 0.0);
        for (size_t s = 0; s < n; ++s)
            if (d.speech[s])
            {
                speechEnergy[s / EnergyMap::slicesPerStep] += slices.power[s] * slices.frames[s];
                keptEnergy[s / EnergyMap::slicesPerStep] += slices.power[s] * slices.frames[s] * std::pow (10.0, gainDb[s] / 10.0);
            }
        const auto reach = (size_t) std::lround (windowSeconds * 10.0);
        std::vector<double> pauseDb (steps, 0.0);
        double e = 0.0, k = 0.0;
        for (size_t j = 0; j < std::min (steps, reach); ++j)
            e += speechEnergy[j], k += keptEnergy[j];
        for (size_t i = 0; i < steps; ++i)
        {
            if (i + reach < steps)
                e += speechEnergy[i + reach], k += keptEnergy[i + reach];
            if (i > reach)
                e -= speechEnergy[i - reach - 1], k -= keptEnergy[i - reach - 1];
            pauseDb[i] = e > 0.0 && k > 0.0 ? std::min (0.0, 10.0 * std::log10 (k / e)) : 0.0;
        }
        return pauseDb;
    }
} // namespace

GainCurve SpeechCompressor::gains (const EnergyMap& map, const GainCurve* leveler, const std::vector<float>* slicePeaks,
                                   const Settings& settings, Figures& figures)
{
    figures = {};
    const auto count = (size_t) map.sliceCount();
    if (count < 2 || map.sampleRate <= 0.0 || map.stepFrames <= 0)
        return {};
    std::vector<double> levelPower;
    if (leveler != nullptr && ! leveler->empty())
        levelPower = slicePowerGains (map, *leveler);
    const auto* levelled = levelPower.empty() ? nullptr : &levelPower;
    const double speechLufs = gatedLoudness (map, levelled);
    if (! std::isfinite (speechLufs))
        return {};
    figures.speechLufs = speechLufs;
    figures.thresholdLufs = speechLufs + settings.thresholdDb;
    figures.peakThresholdDbtp = speechLufs + settings.peakRoomDb - settings.peakMarginDb;

    Slices slices { std::vector<double> (count), std::vector<double> (count), 0.0 };
    for (size_t s = 0; s < count; ++s)
    {
        const auto start = map.sliceStart ((std::int64_t) s);
        const auto frames = slices.frames[s] = (double) (std::min (map.sliceStart ((std::int64_t) s + 1), map.frames) - start);
        slices.power[s] = frames > 0.0 ? map.energy[s] * (levelled != nullptr ? levelPower[s] : 1.0) / frames : 0.0;
    }
    slices.seconds = (double) map.stepFrames / EnergyMap::slicesPerStep / map.sampleRate;

    const auto detection = detect (slices, slicePeaks, levelled, settings, figures);
    const auto& speech = detection.speech;
    auto wanted = detection.wantedDb;

    const double release = std::exp (-slices.seconds / (0.001 * settings.releaseMs));
    const double attack = std::exp (-slices.seconds / (0.001 * settings.attackMs));
    auto gain = wanted;
    smooth (gain, release, attack);

    const auto pauseDb = pauseGainsDb (slices, detection, gain, settings.pauseWindowSeconds);
    for (size_t s = 0; s < count; ++s)
        wanted[s] = speech[s] ? wanted[s] : pauseDb[s / EnergyMap::slicesPerStep];
    gain = wanted;
    smooth (gain, release, attack);

    // Figures, and the curve: a point in the middle of every slice, those on a line dropped.
    std::vector<double> gainPower (count, 1.0);
    std::vector<GainCurve::Point> points (count);
    double deepest = 0.0, over1 = 0.0, over3 = 0.0;
    for (size_t s = 0; s < count; ++s)
    {
        deepest = std::min (deepest, gain[s]);
        over1 += gain[s] < -1.0 ? slices.frames[s] : 0.0;
        over3 += gain[s] < -3.0 ? slices.frames[s] : 0.0;
        gainPower[s] = std::pow (10.0, gain[s] / 10.0) * (levelled != nullptr ? levelPower[s] : 1.0);
        points[s] = { map.sliceStart ((std::int64_t) s) + (std::int64_t) (slices.frames[s] / 2), gain[s] };
    }
    if (deepest > -negligibleDb)
        return {};
    figures.maxReductionDb = -deepest;
    figures.secondsOver1Db = over1 / map.sampleRate;
    figures.secondsOver3Db = over3 / map.sampleRate;
    figures.loudnessChangeDb = speechLufs - gatedLoudness (map, &gainPower);
    return simplified (points);
}

GainCurve SpeechCompressor::combine (const GainCurve& a, const GainCurve& b)
{
    if (a.empty())
        return b;
    if (b.empty())
        return a;
    GainCurve sum;
    sum.points.reserve (a.points.size() + b.points.size());
    auto i = a.points.begin(), j = b.points.begin();
    while (i != a.points.end() || j != b.points.end())
    {
        const bool fromA = j == b.points.end() || (i != a.points.end() && i->frame <= j->frame);
        const bool fromB = i == a.points.end() || (j != b.points.end() && j->frame <= i->frame);
        const auto frame = fromA ? i->frame : j->frame;
        i += fromA ? 1 : 0;
        j += fromB ? 1 : 0;
        sum.points.push_back ({ frame, a.gainDbAt (frame) + b.gainDbAt (frame) });
    }
    return sum;
}

} // namespace cli
