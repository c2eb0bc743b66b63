#include "finish/Leveler.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <iterator>
#include <limits>
#include <optional>

namespace cli
{

namespace
{
    // Voiced cells this close together belong to one utterance: the gaps of consonants and short
    // hesitations, not the pauses between phrases.
    constexpr double bridgeSeconds = 0.3;
    // An utterance longer than this is measured in pieces, so a long unbroken take can still be
    // followed.
    constexpr double maxPieceSeconds = 3.0;
    // Cells quieter than this are not measured, whatever the engine made of them (BS.1770's
    // absolute gate; as much lower as the engine heard a quiet file raised).
    constexpr double absoluteGateLufs = -70.0;
    // What the engine calls voiced in a pause (a few cells of room tone, a breath) is no speech:
    // a piece counts only with this much voiced time, this far above the floor around it. The
    // floor is the level the quietest share of the cells within floorSpanSeconds stays under.
    constexpr double minSpeechSeconds = 0.15, floorMarginDb = 6.0;
    constexpr double floorSpanSeconds = 10.0, floorShare = 0.1;
    // A piece with less voiced time than this (an interjection, a cough) gets no gain of its own:
    // it holds that of the speech beside it whose voice it is nearest.
    constexpr double minOwnGainSeconds = 0.6;
    // The level that the utterances around one moment share is found within this spread of time
    // (a Gaussian's deviation: a minute each way counts) and of level. Two voices, or two takes,
    // 7 dB or more apart keep levels of their own; a voice's phrase-to-phrase wander (2-3 dB)
    // does not split it.
    constexpr double timeSpreadSeconds = 20.0, levelSpreadDb = 1.75;
    // A level shared by less voiced time than this around it is not a voice of its own.
    constexpr double minModeSeconds = 3.0;
    // Utterances whose voices' levels lie this close are taken as one voice.
    constexpr double sameVoiceDb = 1.0;
    // A short piece goes with its voice when its own level lies this close to that voice's and the
    // voice spoke this near it in time (a host answering in single words between a guest's turns).
    constexpr double nearVoiceDb = 3.0, shortReachSeconds = 30.0;
    // Where the gain moves between two sections: not within this of the voiced sound on either
    // side (a word's last consonant, the next word's first), and over at least rampSeconds.
    constexpr double afterSpeechSeconds = 0.1, beforeSpeechSeconds = 0.15, minRampSeconds = 0.02;
    // How far a voice's level must move before the gain follows it.
    constexpr double hysteresisDb = 2.5;
    // Gain steps smaller than this between neighbouring utterances are not worth a ramp.
    constexpr double negligibleDb = 0.01;

    // The gain a moment takes, such that half the voiced time takes less and half more.
    double weightedMedian (const std::vector<Leveler::Utterance>& pieces, const std::vector<double>& gains)
    {
        std::vector<std::pair<double, double>> sorted; // gain, seconds
        double total = 0.0;
        for (size_t i = 0; i < pieces.size(); ++i)
        {
            sorted.emplace_back (gains[i], pieces[i].seconds);
            total += pieces[i].seconds;
        }
        std::sort (sorted.begin(), sorted.end());
        double below = 0.0;
        for (const auto& [gain, seconds] : sorted)
            if ((below += seconds) >= total / 2.0)
                return gain;
        return sorted.back().first;
    }

    double levelOf (double meanSquare) { return -0.691 + 10.0 * std::log10 (meanSquare); }

} // namespace

Leveler::Leveler (const Settings& s) : settings (s)
{
    assert (s.sampleRate > 0.0 && s.channels >= 1 && s.cellFrames >= 1);
    settings.cellFrames = std::max (s.cellFrames, 1);
}

void Leveler::measure (const EnergyMap& processedEnergy, const EnergyMap* inputEnergy)
{
    processed = cellsOf (processedEnergy);
    input = inputEnergy != nullptr ? cellsOf (*inputEnergy) : std::vector<double>();
}

std::vector<double> Leveler::cellsOf (const EnergyMap& map) const
{
    // Each slice counts in the cell where it starts: a slice is a fraction of a cell, and the
    // leveler weighs whole utterances.
    const auto cell = (std::int64_t) settings.cellFrames;
    std::vector<double> sums ((size_t) ((map.frames + cell - 1) / cell), 0.0), frames (sums.size(), 0.0);
    for (std::int64_t s = 0; s < map.sliceCount(); ++s)
    {
        const auto start = map.sliceStart (s);
        const auto c = (size_t) (start / cell);
        if (c >= sums.size())
            break;
        sums[c] += map.energy[(size_t) s];
        frames[c] += (double) (std::min (map.sliceStart (s + 1), map.frames) - start);
    }
    for (size_t c = 0; c < sums.size(); ++c)
        sums[c] = frames[c] > 0.0 ? sums[c] / frames[c] : 0.0;
    return sums;
}

std::vector<Leveler::Utterance> Leveler::utterances (const std::vector<bool>& voicedCells) const
{
    const double cellSeconds = settings.cellFrames / settings.sampleRate;
    const auto bridge = (std::int64_t) std::ceil (bridgeSeconds / cellSeconds);
    const auto maxPiece = (std::int64_t) std::ceil (maxPieceSeconds / cellSeconds);
    const double gate = std::pow (10.0, (absoluteGateLufs - settings.raiseDb + 0.691) / 10.0);
    const auto& energies = processed;
    // Without the input, the voices are told apart on the processed audio itself.
    const auto& inputEnergies = input.size() >= energies.size() ? input : energies;
    const auto cells = (std::int64_t) std::min (voicedCells.size(), energies.size());
    auto speech = [&] (std::int64_t c) { return voicedCells[(size_t) c] && energies[(size_t) c] > gate; };

    // The voiced cells of [from, to) as one utterance, when there are any. Its voiced time is
    // that of its voiced cells; its level is that of every cell over the gate from its first
    // voiced cell to its last, consonants and all, as a loudness meter hears a turn: voices
    // differ in how much of their loudness lies outside the voiced cells, a hissing voice by up
    // to 2 dB.
    std::vector<Utterance> result;
    auto measure = [&] (std::int64_t from, std::int64_t to)
    {
        Utterance u { -1, from, 0.0, 0.0, 0.0, true };
        int voiced = 0;
        for (auto c = from; c < to; ++c)
            if (speech (c))
            {
                u.firstCell = u.firstCell < 0 ? c : u.firstCell;
                u.endCell = c + 1;
                ++voiced;
            }
        if (voiced == 0)
            return;
        double sum = 0.0, inputSum = 0.0;
        int sounding = 0;
        for (auto c = u.firstCell; c < u.endCell; ++c)
            if (energies[(size_t) c] > gate)
            {
                sum += energies[(size_t) c];
                inputSum += inputEnergies[(size_t) c];
                ++sounding;
            }
        u.seconds = voiced * cellSeconds;
        u.levelDb = levelOf (sum / sounding);
        u.inputLevelDb = levelOf (inputSum / sounding + 1.0e-20);
        result.push_back (u);
    };
    // A long utterance in equal pieces, so that none of them is a sliver.
    auto close = [&] (std::int64_t first, std::int64_t end)
    {
        const auto pieces = (end - first + maxPiece - 1) / maxPiece;
        for (std::int64_t k = 0; k < pieces; ++k)
            measure (first + (end - first) * k / pieces, first + (end - first) * (k + 1) / pieces);
    };

    std::int64_t first = -1, lastVoiced = -1;
    for (std::int64_t c = 0; c < cells; ++c)
    {
        if (! speech (c))
            continue;
        if (first >= 0 && c - lastVoiced > bridge)
        {
            close (first, lastVoiced + 1);
            first = -1;
        }
        first = first < 0 ? c : first;
        lastVoiced = c;
    }
    if (first >= 0)
        close (first, lastVoiced + 1);
    return markSpeech (std::move (result));
}

std::vector<Leveler::Utterance> Leveler::markSpeech (std::vector<Utterance> pieces) const
{
    const double cellSeconds = settings.cellFrames / settings.sampleRate;
    const auto span = (std::int64_t) std::ceil (floorSpanSeconds / cellSeconds);
    const auto cells = (std::int64_t) processed.size();
    std::vector<double> around;
    auto floorDb = [&] (const Utterance& u)
    {
        const auto centre = (u.firstCell + u.endCell) / 2;
        around.assign (processed.begin() + std::clamp<std::int64_t> (centre - span, 0, cells),
                       processed.begin() + std::clamp<std::int64_t> (centre + span, 0, cells));
        if (around.empty())
            return -std::numeric_limits<double>::infinity();
        const auto nth = around.begin() + (std::ptrdiff_t) ((double) around.size() * floorShare);
        std::nth_element (around.begin(), nth, around.end());
        return *nth > 0.0 ? levelOf (*nth) : -std::numeric_limits<double>::infinity();
    };
    for (auto& u : pieces)
        u.speech = u.seconds >= minSpeechSeconds && u.levelDb >= floorDb (u) + floorMarginDb;
    return pieces;
}

std::vector<double> Leveler::voiceLevels (const std::vector<Utterance>& u) const
{
    // Mean shift over the input level, within a time window: each utterance climbs to the
    // densest level of the speech around it. One voice has one such level, however its phrases
    // wander; two voices (or a quiet and a loud take) have one each, and each utterance finds
    // its own.
    const double timeSpreadCells = timeSpreadSeconds * settings.sampleRate / settings.cellFrames;
    const size_t n = u.size();
    std::vector<double> centre (n), modes (n), levels (n);
    for (size_t i = 0; i < n; ++i)
        centre[i] = (double) (u[i].firstCell + u[i].endCell) / 2.0;

    // Calls back with each utterance near utterance i in time and its weight there.
    // The utterances are in time order: each one's neighbours within three deviations are a run
    // [first[i], end[i]), so a long file costs in proportion to its length.
    std::vector<size_t> first (n), end (n);
    for (size_t i = 0, a = 0, b = 0; i < n; ++i)
    {
        while (centre[a] < centre[i] - 3.0 * timeSpreadCells)
            ++a;
        while (b < n && centre[b] <= centre[i] + 3.0 * timeSpreadCells)
            ++b;
        first[i] = a;
        end[i] = b;
    }
    auto around = [&] (size_t i, auto&& callback)
    {
        for (size_t j = first[i]; j < end[i]; ++j)
        {
            const double dt = (centre[j] - centre[i]) / timeSpreadCells;
            callback (j, u[j].seconds * std::exp (-0.5 * dt * dt));
        }
    };
    auto climb = [&] (size_t i, double level, double& mass)
    {
        for (int step = 0; step < 100; ++step)
        {
            double sum = 0.0, weight = 0.0;
            around (i,
                    [&] (size_t j, double w)
                    {
                        const double dl = (u[j].inputLevelDb - level) / levelSpreadDb;
                        w *= std::exp (-0.5 * dl * dl);
                        sum += w * u[j].inputLevelDb;
                        weight += w;
                    });
            mass = weight;
            const double next = weight > 0.0 ? sum / weight : level;
            const bool settled = std::abs (next - level) < 1.0e-4;
            level = next;
            if (settled)
                break;
        }
        return level;
    };

    std::vector<bool> heavy (n);
    for (size_t i = 0; i < n; ++i)
    {
        double mass = 0.0;
        modes[i] = climb (i, u[i].inputLevelDb, mass);
        heavy[i] = mass >= minModeSeconds;
    }
    // A level few utterances share (an emphatic phrase, a cough that passed for voice, the last
    // syllables of a take) is not a voice of its own: such an utterance goes with the nearest
    // voice level that enough of the speech around it shares.
    const auto found = modes;
    for (size_t i = 0; i < n; ++i)
    {
        if (heavy[i])
            continue;
        double nearest = std::numeric_limits<double>::infinity();
        around (i,
                [&] (size_t j, double)
                {
                    if (heavy[j] && std::abs (found[j] - u[i].inputLevelDb) < std::abs (nearest - u[i].inputLevelDb))
                        nearest = found[j];
                });
        if (std::isfinite (nearest))
            modes[i] = nearest;
    }

    // What the processing did to each voice on average, from the utterances of that voice nearby.
    for (size_t i = 0; i < n; ++i)
    {
        double sum = 0.0, weight = 0.0;
        around (i,
                [&] (size_t j, double w)
                {
                    if (std::abs (modes[j] - modes[i]) > sameVoiceDb)
                        return;
                    sum += w * (u[j].levelDb - u[j].inputLevelDb);
                    weight += w;
                });
        levels[i] = modes[i] + sum / weight;
    }
    return levels;
}

GainCurve Leveler::decide (const std::vector<bool>& voicedCells, Figures& figures) const
{
    figures = {};
    const auto all = utterances (voicedCells);
    std::vector<Utterance> pieces;
    std::copy_if (all.begin(), all.end(), std::back_inserter (pieces), [] (const Utterance& u) { return u.speech; });
    if (pieces.empty())
        return {};
    const auto modes = voiceLevels (pieces);

    // All toward the level most of the speech has, so the whole moves as little as it can. The
    // gain follows a voice's level only when it moves by more than the hysteresis: what is left
    // of a voice's own wander in its level never sets the gain moving.
    double weighted = 0.0;
    for (size_t i = 0; i < pieces.size(); ++i)
    {
        weighted += pieces[i].seconds * modes[i];
        figures.speechSeconds += pieces[i].seconds;
    }
    const double mean = weighted / figures.speechSeconds;
    const auto gains = heldGains (pieces, modes, mean);
    const double centre = weightedMedian (pieces, gains);
    auto gainsOut = gains;

    figures.minGainDb = std::numeric_limits<double>::infinity();
    figures.maxGainDb = -std::numeric_limits<double>::infinity();
    figures.sections = 1;
    for (size_t i = 0; i < pieces.size(); ++i)
    {
        const double wanted = gains[i] - centre;
        gainsOut[i] = std::clamp (wanted, -settings.rangeDb, settings.rangeDb);
        figures.limited = figures.limited || std::abs (wanted) > settings.rangeDb;
        figures.minGainDb = std::min (figures.minGainDb, gainsOut[i]);
        figures.maxGainDb = std::max (figures.maxGainDb, gainsOut[i]);
        figures.sections += i > 0 && gainsOut[i] != gainsOut[i - 1] ? 1 : 0;
    }
    // What is not speech holds the gain of the speech before it: the curve stays flat through it,
    // and a ramp never runs through it.
    std::vector<double> allGains;
    for (size_t i = 0, next = 0; i < all.size(); ++i)
    {
        allGains.push_back (gainsOut[std::min (next, gainsOut.size() - 1)]);
        if (all[i].speech)
            allGains.back() = gainsOut[next++];
        else if (next > 0)
            allGains.back() = gainsOut[next - 1];
    }
    return curveOf (all, allGains);
}

std::vector<double> Leveler::heldGains (const std::vector<Utterance>& pieces, const std::vector<double>& modes, double mean) const
{
    // The gain follows a voice's level only when it moves by more than the hysteresis, and only
    // pieces long enough to be sure of their level set it.
    const size_t n = pieces.size();
    std::vector<bool> own (n);
    bool any = false;
    for (size_t i = 0; i < n; ++i)
    {
        own[i] = pieces[i].seconds >= minOwnGainSeconds;
        any = any || own[i];
    }
    if (! any)
        own.assign (n, true);
    std::vector<double> gains (n, 0.0);
    std::optional<double> last;
    for (size_t i = 0; i < n; ++i)
    {
        if (! own[i])
            continue;
        const double wanted = mean - modes[i];
        gains[i] = last && std::abs (wanted - *last) <= hysteresisDb ? *last : wanted;
        last = gains[i];
    }
    // A short piece (a one-word reply, an interjection) takes the gain of its own voice: that of
    // the nearest piece of that voice with a gain of its own, when it lies near that voice's level
    // and that voice spoke within a voice's reach. Otherwise (a cough, a sound the floor test let
    // through) it holds the gain of the piece before or after it, whichever voice it is nearer:
    // it never gets a gain that no piece of speech has.
    const double reachCells = shortReachSeconds * settings.sampleRate / settings.cellFrames;
    std::vector<std::ptrdiff_t> before (n, -1), after (n, -1);
    for (std::ptrdiff_t i = 0, seen = -1; i < (std::ptrdiff_t) n; ++i)
        seen = own[(size_t) i] ? i : (before[(size_t) i] = seen);
    for (std::ptrdiff_t i = (std::ptrdiff_t) n - 1, seen = -1; i >= 0; --i)
        seen = own[(size_t) i] ? i : (after[(size_t) i] = seen);
    for (size_t i = 0; i < n; ++i)
    {
        if (own[i])
            continue;
        const auto b = before[i], a = after[i];
        const auto distance = [&] (std::ptrdiff_t j)
        { return j < 0 ? std::numeric_limits<double>::infinity() : std::abs (modes[(size_t) j] - modes[i]); };
        gains[i] = gains[(size_t) (distance (b) <= distance (a) ? b : a)];
        if (std::abs (pieces[i].levelDb - modes[i]) > nearVoiceDb || std::min (distance (b), distance (a)) <= sameVoiceDb)
            continue;
        // The nearest piece of its voice in time, looking both ways from its neighbours.
        std::ptrdiff_t voice = -1;
        for (auto j = b; j >= 0 && (double) (pieces[i].firstCell - pieces[(size_t) j].endCell) <= reachCells && voice < 0; --j)
            voice = own[(size_t) j] && distance (j) <= sameVoiceDb ? j : -1;
        for (auto j = a; j >= 0 && j < (std::ptrdiff_t) n && (double) (pieces[(size_t) j].firstCell - pieces[i].endCell) <= reachCells; ++j)
            if (own[(size_t) j] && distance (j) <= sameVoiceDb)
            {
                if (voice < 0 || pieces[(size_t) j].firstCell - pieces[i].endCell < pieces[i].firstCell - pieces[(size_t) voice].endCell)
                    voice = j;
                break;
            }
        if (voice >= 0)
            gains[i] = gains[(size_t) voice];
    }
    return gains;
}

GainCurve Leveler::curveOf (const std::vector<Utterance>& pieces, const std::vector<double>& gains) const
{
    // Flat through each utterance and the pause after it; each change inside the gap before the
    // next utterance, clear of the sound at both its edges.
    GainCurve curve;
    const auto cell = (std::int64_t) settings.cellFrames;
    const auto frames = [&] (double seconds) { return (std::int64_t) std::llround (seconds * settings.sampleRate); };
    const auto minRamp = std::max<std::int64_t> (1, frames (minRampSeconds));
    curve.points.push_back ({ 0, gains.front() });
    for (size_t i = 1; i < pieces.size(); ++i)
    {
        if (std::abs (gains[i] - gains[i - 1]) < negligibleDb)
            continue;
        const auto gapStart = pieces[i - 1].endCell * cell;
        const auto gapEnd = pieces[i].firstCell * cell;
        const auto gap = gapEnd - gapStart;
        auto from = gapStart + std::min (frames (afterSpeechSeconds), gap / 4);
        auto to = gapEnd - std::min (frames (beforeSpeechSeconds), gap / 4);
        if (to - from < minRamp)
        {
            from = (gapStart + gapEnd - minRamp) / 2;
            to = from + minRamp;
        }
        from = std::max (from, curve.points.back().frame + 1);
        to = std::max (to, from + 1);
        curve.points.push_back ({ from, curve.points.back().gainDb });
        curve.points.push_back ({ to, gains[i] });
    }
    if (curve.points.size() == 1 && std::abs (curve.points.front().gainDb) < negligibleDb)
        curve.points.clear();
    return curve;
}

} // namespace cli
