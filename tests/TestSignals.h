/*
 * Builds mono test sounds as float vectors, joins and scales them, passes them through an
 * ElocitaProcessor and measures the level of a stretch of the result. Lengths given in seconds are
 * rounded to whole samples, and noise depends only on its seed, so a repeated call gives the same
 * samples. The shaped sounds are scaled by their own measured peak, which makes the amplitude a
 * peak level rather than an RMS one. Running a signal only calls processBlock, so the layout, the
 * parameters and the preparation of the processor must be settled first.
 */
#pragma once

#include "PluginProcessor.h"

#include <cmath>
#include <random>
#include <vector>

// Deterministic test signals and helpers to drive the processor the way a host does.
namespace testsig
{

using Signal = std::vector<float>;

inline Signal silence (double seconds, double sampleRate)
{
    return Signal ((size_t) std::lround (seconds * sampleRate), 0.0f);
}

// The phase is worked out afresh from the sample index in double precision, so long tones don't
// drift; each starts at zero.
inline Signal sine (double hz, double seconds, double sampleRate, float amplitude)
{
    Signal s ((size_t) std::lround (seconds * sampleRate));
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = amplitude * (float) std::sin (2.0 * M_PI * hz * (double) i / sampleRate);
    return s;
}

// Each call seeds its own engine, so with one seed a shorter noise is the beginning of a longer
// one.
inline Signal whiteNoise (double seconds, double sampleRate, float amplitude, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    Signal s ((size_t) std::lround (seconds * sampleRate));
    for (auto& x : s)
        x = amplitude * dist (rng);
    return s;
}

// A vowel-like sound: a band-limited pulse train at the pitch through two resonances.
inline Signal vowel (double pitchHz, double seconds, double sampleRate, float amplitude)
{
    const auto n = (size_t) std::lround (seconds * sampleRate);
    Signal s (n);
    // Feedback coefficients of a two-pole resonance. The bandwidth sets the pole radius r, which
    // stays below 1 for a positive bandwidth, so the ringing dies away: 130 Hz at 48 kHz gives
    // about 0.9915.
    auto resonator = [sampleRate] (double hz, double bandwidth)
    {
        const double r = std::exp (-M_PI * bandwidth / sampleRate);
        return std::pair<double, double> { 2.0 * r * std::cos (2.0 * M_PI * hz / sampleRate), -r * r };
    };
    const auto [a1, a2] = resonator (700.0, 130.0);
    const auto [b1, b2] = resonator (1200.0, 150.0);
    double y1 = 0, y2 = 0, z1 = 0, z2 = 0, phase = 0, peak = 1e-9;
    std::vector<double> raw (n);
    for (size_t i = 0; i < n; ++i)
    {
        phase += pitchHz / sampleRate;
        double pulse = 0.0;
        if (phase >= 1.0)
        {
            // Keeping the remainder holds the average pitch exact when a period isn't a whole
            // number of samples: 110 Hz at 48 kHz mixes periods of 436 and 437.
            phase -= 1.0;
            pulse = 1.0;
        }
        const double y = pulse + a1 * y1 + a2 * y2;
        y2 = y1;
        y1 = y;
        const double z = y + b1 * z1 + b2 * z2;
        z2 = z1;
        z1 = z;
        raw[i] = z;
    }
    // Remove DC and normalise to the amplitude.
    double mean = 0;
    for (auto v : raw)
        mean += v;
    mean /= (double) std::max<size_t> (1, n);
    // Measured after the mean is taken off, so the centred signal is what reaches the amplitude.
    // The 1e-9 start keeps silence from dividing by zero.
    for (auto v : raw)
        peak = std::max (peak, std::abs (v - mean));
    for (size_t i = 0; i < n; ++i)
        s[i] = (float) ((raw[i] - mean) / peak * amplitude);
    return s;
}

// Sibilance: white noise through a simple high-pass around 5 kHz.
inline Signal sibilant (double seconds, double sampleRate, float amplitude, unsigned seed)
{
    auto noise = whiteNoise (seconds, sampleRate, 1.0f, seed);
    const double c = std::exp (-2.0 * M_PI * 5000.0 / sampleRate);
    double lp1 = 0, lp2 = 0, peak = 1e-9;
    std::vector<double> hp (noise.size());
    for (size_t i = 0; i < noise.size(); ++i)
    {
        lp1 = (1 - c) * noise[i] + c * lp1;
        lp2 = (1 - c) * lp1 + c * lp2;
        // Taking the twice-smoothed noise away from the noise itself leaves the highs.
        hp[i] = noise[i] - lp2;
        peak = std::max (peak, std::abs (hp[i]));
    }
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = (float) (hp[i] / peak * amplitude);
    return noise;
}

// A plosive thump: a 30 ms burst of noise low-passed at 120 Hz, unpitched like a real "p".
inline Signal thump (double sampleRate, float amplitude, unsigned seed = 5)
{
    auto noise = whiteNoise (0.03, sampleRate, 1.0f, seed);
    const double c = std::exp (-2.0 * M_PI * 120.0 / sampleRate);
    double lp1 = 0, lp2 = 0, peak = 1e-9;
    for (auto& x : noise)
    {
        lp1 = (1 - c) * x + c * lp1;
        lp2 = (1 - c) * lp1 + c * lp2;
        x = (float) lp2;
        peak = std::max (peak, std::abs (lp2));
    }
    for (auto& x : noise)
        x = (float) (x / peak * amplitude);
    return noise;
}

// A breath: soft noise low-passed around 2 kHz with a smooth envelope.
inline Signal breath (double seconds, double sampleRate, float amplitude, unsigned seed)
{
    auto noise = whiteNoise (seconds, sampleRate, 1.0f, seed);
    const double c = std::exp (-2.0 * M_PI * 2000.0 / sampleRate);
    double lp = 0, peak = 1e-9;
    for (auto& x : noise)
    {
        lp = (1 - c) * x + c * lp;
        x = (float) lp;
        peak = std::max (peak, std::abs (lp));
    }
    const auto n = noise.size();
    for (size_t i = 0; i < n; ++i)
    {
        // Half a sine: 0 at the first sample, 1 in the middle. It comes after the normalising, so
        // the peak can end up below the amplitude.
        const double env = std::sin (M_PI * (double) i / (double) n);
        noise[i] = (float) (noise[i] / peak * amplitude * env);
    }
    return noise;
}

inline Signal concat (std::initializer_list<Signal> parts)
{
    Signal out;
    for (const auto& p : parts)
        out.insert (out.end(), p.begin(), p.end());
    return out;
}

inline Signal gained (Signal s, float gain)
{
    for (auto& x : s)
        x *= gain;
    return s;
}

//==============================================================================
inline void setParameter (ElocitaProcessor& p, const char* id, float plainValue)
{
    auto* param = p.parameters.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (plainValue));
}

inline void setAllAmountsToZero (ElocitaProcessor& p)
{
    // These are plain values, so each amount becomes 0 in its own units, wherever 0 lies in its
    // range.
    for (auto* id : { "even", "endings", "s", "p", "breaths", "consonants" })
        setParameter (p, id, 0.0f);
}

inline void setLayout (ElocitaProcessor& p, int inChannels, int outChannels)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::canonicalChannelSet (inChannels));
    layout.outputBuses.add (juce::AudioChannelSet::canonicalChannelSet (outChannels));
    p.setBusesLayout (layout);
}

// Runs channels through the processor in blocks of blockSize; returns the output channels.
inline std::vector<Signal> run (ElocitaProcessor& p, const std::vector<Signal>& input, int blockSize, int outChannels = -1)
{
    const int inCh = (int) input.size();
    const int outCh = outChannels < 0 ? inCh : outChannels;
    // Input and output share one buffer, so it needs the larger channel count. Mono in and stereo
    // out takes two channels, the second fed with zeros.
    const int bufCh = std::max (inCh, outCh);
    const auto total = input[0].size();
    std::vector<Signal> out ((size_t) outCh, Signal (total));
    juce::AudioBuffer<float> buffer (bufCh, blockSize);
    juce::MidiBuffer midi;

    for (size_t pos = 0; pos < total; pos += (size_t) blockSize)
    {
        const int n = (int) std::min<size_t> ((size_t) blockSize, total - pos);
        // The last block may be shorter: 1000 samples in blocks of 512 end with 488. Resizing
        // keeps the allocation and clears nothing, so the loop below writes every sample.
        buffer.setSize (bufCh, n, false, false, true);
        for (int ch = 0; ch < bufCh; ++ch)
            for (int i = 0; i < n; ++i)
                buffer.setSample (ch, i, ch < inCh ? input[(size_t) ch][pos + (size_t) i] : 0.0f);

        p.processBlock (buffer, midi);

        for (int ch = 0; ch < outCh; ++ch)
            for (int i = 0; i < n; ++i)
                out[(size_t) ch][pos + (size_t) i] = buffer.getSample (ch, i);
    }
    return out;
}

inline double rmsDb (const Signal& s, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += (double) s[i] * s[i];
    // Covers from up to but not including to. The 1e-20 makes silence or an empty range read -200
    // dB instead of minus infinity; a full-scale sine reads about -3 dB.
    return 10.0 * std::log10 (sum / (double) std::max<size_t> (1, to - from) + 1e-20);
}

} // namespace testsig
