/*
 * Measures loudness from K-weighted energy instead of from the audio itself. The audio passes once
 * through EnergyRecorder::add, which weights it and sums the squares into slices, 64 to a 100 ms
 * step. The loudness functions then read only those sums: they pool slices into steps and steps
 * into overlapping blocks or windows, and gate these where the measure asks for it. A gain curve
 * enters as one power gain per slice, worked out by slicePowerGains. The recorder must be prepared
 * first and fed in order, since the filter's state and the open slice carry over from one call to
 * the next.
 */
#include "finish/EnergyMap.h"

#include "finish/GainCurve.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace cli
{

namespace
{
    constexpr double pi = 3.14159265358979323846;

    // BS.1770's gates: -70 LUFS absolute, 10 LU under the mean of the blocks above it.
    constexpr double absoluteGateEnergy = 1.1724653045822963e-7; // 10^((-70 + 0.691) / 10)
    constexpr double relativeGate = 0.1;

    double loudnessOf (double energy)
    {
        return energy > 0.0 ? 10.0 * std::log10 (energy) - 0.691 : -std::numeric_limits<double>::infinity();
    }

    // The summed energy of every whole 100 ms step, each slice scaled by its power gain (none: 1).
    std::vector<double> stepEnergies (const EnergyMap& map, const std::vector<double>* gains)
    {
        // A last step cut short by the end of the audio is left out, and a map that was never
        // prepared gives no steps instead of a division by zero. When gains are passed, there must
        // be one for each slice.
        const std::int64_t steps = map.stepFrames > 0 ? map.frames / map.stepFrames : 0;
        std::vector<double> stepEnergy ((size_t) std::max<std::int64_t> (steps, 0), 0.0);
        for (std::int64_t s = 0; s < steps * EnergyMap::slicesPerStep && s < map.sliceCount(); ++s)
            stepEnergy[(size_t) (s / EnergyMap::slicesPerStep)] += map.energy[(size_t) s] * (gains != nullptr ? (*gains)[(size_t) s] : 1.0);
        return stepEnergy;
    }

    // Every 400 ms block's energy (its mean weighted square), one per 100 ms step it starts at.
    std::vector<double> blockEnergies (const EnergyMap& map, const std::vector<double>* gains)
    {
        const auto stepEnergy = stepEnergies (map, gains);
        const auto steps = (std::int64_t) stepEnergy.size();

        std::vector<double> blocks;
        const double scale = 1.0 / (4.0 * map.stepFrames);
        // Blocks overlap by three steps, so 10 whole steps give 7 blocks, and fewer than 4 give
        // none.
        for (std::int64_t k = 0; k + 4 <= steps; ++k)
            blocks.push_back (
                (stepEnergy[(size_t) k] + stepEnergy[(size_t) k + 1] + stepEnergy[(size_t) k + 2] + stepEnergy[(size_t) k + 3]) * scale);
        return blocks;
    }

    // The summed energy of the blocks at or over a gate, and how many there are.
    std::pair<double, size_t> sumOver (const std::vector<double>& blocks, double gate)
    {
        double sum = 0.0;
        size_t count = 0;
        for (const auto e : blocks)
            if (e >= gate)
            {
                sum += e;
                ++count;
            }
        return { sum, count };
    }

    // The gate both conditions reduce to: a relative gate that falls under the absolute one is
    // raised to it. A mean of 5e-7 would put it at 5e-8, so the absolute gate stands. When no
    // block reaches the absolute gate the result is infinity, which no finite block passes.
    double relativeThreshold (const std::vector<double>& blocks)
    {
        const auto [sum, count] = sumOver (blocks, absoluteGateEnergy);
        return count > 0 ? std::max (absoluteGateEnergy, relativeGate * sum / (double) count) : std::numeric_limits<double>::infinity();
    }
} // namespace

void KWeighting::prepare (int numChannels, double sampleRate)
{
    channelCount = std::max (numChannels, 1);
    // libebur128's derivation (ebur128_init_filter), split into its two sections.
    double f0 = 1681.974450955533, g = 3.999843853973347, q = 0.7071752369554196;
    // The tangent makes up for the bilinear transform's bending of frequencies, so the corner
    // lands on f0 at any sample rate well above twice f0.
    double k = std::tan (pi * f0 / sampleRate);
    const double vh = std::pow (10.0, g / 20.0), vb = std::pow (vh, 0.4996667741545416);
    double a0 = 1.0 + k / q + k * k;
    shelf = { (vh + vb * k / q + k * k) / a0, 2.0 * (k * k - vh) / a0, (vh - vb * k / q + k * k) / a0, 2.0 * (k * k - 1.0) / a0,
              (1.0 - k / q + k * k) / a0 };
    f0 = 38.13547087602444;
    q = 0.5003270373238773;
    k = std::tan (pi * f0 / sampleRate);
    a0 = 1.0 + k / q + k * k;
    highPass = { 1.0, -2.0, 1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0 };
    // Eight values per channel, in the order process loads and stores them: the shelf's last two
    // inputs and outputs, then the high-pass's.
    state.assign ((size_t) channelCount * 8, 0.0);
}

void KWeighting::reset() noexcept { std::fill (state.begin(), state.end(), 0.0); }

void KWeighting::process (const float* const* channels, int numSamples, double* energies) noexcept
{
    std::fill (energies, energies + std::max (numSamples, 0), 0.0);
    // Two channels at a time, one in each lane of a vector: their recursions are independent.
    using Pair = double __attribute__ ((vector_size (16)));
    const auto both = [] (double v) { return Pair { v, v }; };
    const Pair sb0 = both (shelf.b0), sb1 = both (shelf.b1), sb2 = both (shelf.b2), sa1 = both (shelf.a1), sa2 = both (shelf.a2),
               ha1 = both (highPass.a1), ha2 = both (highPass.a2);
    for (int c = 0; c < channelCount; c += 2)
    {
        const bool pair = c + 1 < channelCount;
        double* s = state.data() + 8 * c;
        // With an odd channel count the last channel fills both lanes. Its second lane is left out
        // of the energies and not stored, so the channel is not counted twice.
        double* t = pair ? s + 8 : s;
        // Direct form I, each section's last output added last: the recursion from one output to
        // the next is then one multiply and add, where the transposed form chains two, and that
        // chain is what bounds the loop.
        Pair x1 { s[0], t[0] }, x2 { s[1], t[1] }, y1 { s[2], t[2] }, y2 { s[3], t[3] };
        Pair u1 { s[4], t[4] }, u2 { s[5], t[5] }, z1 { s[6], t[6] }, z2 { s[7], t[7] };
        const float* x = channels[c];
        const float* w = channels[pair ? c + 1 : c];
        for (int i = 0; i < numSamples; ++i)
        {
            // A NaN or infinity would stay in the recursion and spoil every later frame, so it
            // counts as silence.
            const Pair in { std::isfinite (x[i]) ? (double) x[i] : 0.0, std::isfinite (w[i]) ? (double) w[i] : 0.0 };
            const Pair y = (sb0 * in + sb1 * x1 + sb2 * x2 - sa2 * y2) - sa1 * y1;
            x2 = x1;
            x1 = in;
            y2 = y1;
            y1 = y;
            // The high-pass's numerator is 1, -2, 1.
            const Pair z = ((y + u2) - (u1 + u1) - ha2 * z2) - ha1 * z1;
            u2 = u1;
            u1 = y;
            z2 = z1;
            z1 = z;
            const Pair e = z * z;
            energies[i] += e[0] + (pair ? e[1] : 0.0);
        }
        const Pair kept[8] = { x1, x2, y1, y2, u1, u2, z1, z2 };
        for (int k = 0; k < 8; ++k)
        {
            s[k] = kept[k][0];
            if (pair)
                t[k] = kept[k][1];
        }
    }
}

void EnergyRecorder::prepare (int numChannels, double sampleRate)
{
    weighting.prepare (numChannels, sampleRate);
    result = {};
    result.sampleRate = sampleRate;
    // Rounds to the nearest whole frame in integers: 44100 Hz gives 4410 frames, 11025 Hz gives
    // 1103.
    result.stepFrames = (int) ((std::lround (sampleRate) + 5) / 10);
    slice = 0;
    sliceEnd = result.sliceStart (1);
    result.energy.assign (1, 0.0);
}

void EnergyRecorder::add (const float* const* channels, int numSamples)
{
    if (numSamples <= 0)
        return;
    frameEnergy.resize ((size_t) numSamples);
    weighting.process (channels, numSamples, frameEnergy.data());
    for (int i = 0; i < numSamples;)
    {
        // The next slice opens only once there is another frame for it, so audio that ends exactly
        // on a boundary leaves no empty slice behind.
        if (result.frames == sliceEnd)
        {
            ++slice;
            sliceEnd = result.sliceStart (slice + 1);
            result.energy.push_back (0.0);
        }
        // Each run stops at the slice's end or the block's, whichever is nearer, so one block may
        // fill several slices and one slice may span several blocks.
        const int n = (int) std::min<std::int64_t> (numSamples - i, sliceEnd - result.frames);
        double sum = 0.0;
        for (int j = 0; j < n; ++j)
            sum += frameEnergy[(size_t) (i + j)];
        result.energy.back() += sum;
        result.frames += n;
        i += n;
    }
}

double gatedLoudness (const EnergyMap& map, const std::vector<double>* slicePowerGains)
{
    const auto blocks = blockEnergies (map, slicePowerGains);
    const auto [sum, count] = sumOver (blocks, relativeThreshold (blocks));
    return count > 0 ? loudnessOf (sum / (double) count) : -std::numeric_limits<double>::infinity();
}

double loudnessRange (const EnergyMap& map, const std::vector<double>* slicePowerGains)
{
    const auto stepEnergy = stepEnergies (map, slicePowerGains);
    const auto steps = (std::int64_t) stepEnergy.size();
    std::vector<double> windows;
    // Windows of 30 steps start 10 apart: 45 steps give two, from 0 and from 10.
    for (std::int64_t k = 0; k + 30 <= steps; k += 10)
    {
        double sum = 0.0;
        for (std::int64_t j = k; j < k + 30; ++j)
            sum += stepEnergy[(size_t) j];
        if (const double e = sum / (30.0 * map.stepFrames); e >= absoluteGateEnergy)
            windows.push_back (e);
    }
    if (windows.empty())
        return 0.0;
    double mean = 0.0;
    for (const auto e : windows)
        mean += e / (double) windows.size();
    std::vector<double> kept;
    // The loudest window is never under the mean, so at least one is kept and the index below
    // cannot run under zero.
    for (const auto e : windows)
        if (e >= mean * 0.01) // 20 LU under
            kept.push_back (e);
    std::sort (kept.begin(), kept.end());
    // Picks the nearest rank without interpolating: of 21 windows, the shares 0.95 and 0.1 take
    // indices 19 and 2.
    const auto at = [&] (double share) { return kept[(size_t) ((double) (kept.size() - 1) * share + 0.5)]; };
    return loudnessOf (at (0.95)) - loudnessOf (at (0.1));
}

double maxWindowLoudness (const EnergyMap& map, int windowSteps)
{
    const auto stepEnergy = stepEnergies (map, nullptr);
    const auto steps = (std::int64_t) stepEnergy.size();
    double best = 0.0, sum = 0.0;
    for (std::int64_t k = 0; k < steps; ++k)
    {
        // A running sum: each step adds itself and drops the one that has just left the window.
        // Until windowSteps steps are in, the sum is partial and is not compared.
        sum += stepEnergy[(size_t) k] - (k >= windowSteps ? stepEnergy[(size_t) (k - windowSteps)] : 0.0);
        if (k + 1 >= windowSteps)
            best = std::max (best, sum / ((double) windowSteps * map.stepFrames));
    }
    return best > 0.0 ? loudnessOf (best) : -std::numeric_limits<double>::infinity();
}

std::vector<bool> gatedSteps (const EnergyMap& map, const std::vector<double>* slicePowerGains)
{
    const auto blocks = blockEnergies (map, slicePowerGains);
    const double gate = relativeThreshold (blocks);
    // Rounded up, so a partial last step has an entry too; no block covers it, so it stays false.
    std::vector<bool> steps ((size_t) (map.sliceCount() + EnergyMap::slicesPerStep - 1) / EnergyMap::slicesPerStep, false);
    for (size_t k = 0; k < blocks.size(); ++k)
        if (blocks[k] >= gate)
            for (size_t s = k; s < k + 4 && s < steps.size(); ++s)
                steps[s] = true;
    return steps;
}

std::vector<double> slicePowerGains (const EnergyMap& map, const GainCurve& curve)
{
    std::vector<double> gains ((size_t) map.sliceCount(), 1.0);
    std::vector<float> linear;
    for (std::int64_t s = 0; s < map.sliceCount(); ++s)
    {
        const auto start = map.sliceStart (s);
        const int n = (int) (std::min (map.sliceStart (s + 1), map.frames) - start);
        // A slice without frames keeps a gain of 1.
        if (n <= 0)
            continue;
        linear.resize ((size_t) n);
        curve.fill (start, n, linear.data());
        // Energy scales with the square of the gain, so the squares are averaged, not the gains: 1
        // and 0.5 in equal parts give 0.625, where squaring their mean would give 0.5625.
        double sum = 0.0;
        for (const auto g : linear)
            sum += (double) g * g;
        gains[(size_t) s] = sum / n;
    }
    return gains;
}

} // namespace cli
