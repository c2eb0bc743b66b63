#pragma once

#include <cstdint>
#include <vector>

// The loudness of a whole file kept as its K-weighted energy in short slices, so that the
// loudness under any slowly moving gain (a leveler's curve, a static gain, a limiter's gain) is
// found without filtering the audio again: the weighting is linear and such gains pass through
// it, K(g x) = g K(x). Standard C++ only.
namespace cli
{

struct GainCurve;

// BS.1770's K-weighting (a high shelf, then a high-pass), with libebur128's coefficients, which
// it derives for any sample rate.
class KWeighting
{
public:
    void prepare (int numChannels, double sampleRate);
    void reset() noexcept;
    // energies[i] = the sum over the channels of the squared weighted sample of frame i.
    void process (const float* const* channels, int numSamples, double* energies) noexcept;

private:
    struct Biquad
    {
        double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    };
    Biquad shelf, highPass;
    std::vector<double> state; // per channel and biquad: its last two inputs and outputs
    int channelCount = 0;
};

struct EnergyMap
{
    static constexpr int slicesPerStep = 64;

    double sampleRate = 0;
    int stepFrames = 0; // BS.1770's 100 ms step, as libebur128 rounds it
    std::int64_t frames = 0;
    std::vector<double> energy; // per slice: the sum over its frames of the weighted energy

    std::int64_t sliceStart (std::int64_t slice) const noexcept
    {
        return (slice / slicesPerStep) * stepFrames + (slice % slicesPerStep) * stepFrames / slicesPerStep;
    }
    std::int64_t sliceCount() const noexcept { return (std::int64_t) energy.size(); }
};

// Fills an EnergyMap from the audio, in order, in blocks of any length.
class EnergyRecorder
{
public:
    void prepare (int numChannels, double sampleRate);
    void add (const float* const* channels, int numSamples);
    const EnergyMap& map() const noexcept { return result; }

private:
    KWeighting weighting;
    EnergyMap result;
    std::vector<double> frameEnergy;
    std::int64_t slice = 0, sliceEnd = 0;
};

// Integrated loudness per BS.1770 (400 ms blocks every 100 ms, the absolute gate at -70 LUFS and
// the relative one 10 LU under), of the slices each scaled by a power gain (none: 1); -inf when
// every block is gated out.
double gatedLoudness (const EnergyMap& map, const std::vector<double>* slicePowerGains = nullptr);

// Loudness range per EBU Tech 3342 as libebur128 takes it: 3 s windows every second, gated at
// -70 LUFS and 20 LU under their mean, from the 10th to the 95th percentile.
double loudnessRange (const EnergyMap& map, const std::vector<double>* slicePowerGains = nullptr);

// The loudness of the loudest window of that many 100 ms steps (4: momentary, 30: short-term),
// every step a window starts; -inf for silence or a file shorter than one window.
double maxWindowLoudness (const EnergyMap& map, int steps);

// The 100 ms steps inside at least one block that passes both gates: the time speech sounds.
std::vector<bool> gatedSteps (const EnergyMap& map, const std::vector<double>* slicePowerGains = nullptr);

// The mean power gain a curve applies to each slice.
std::vector<double> slicePowerGains (const EnergyMap& map, const GainCurve& curve);

} // namespace cli
