#pragma once

#include "plugin/PluginProcessor.h"

#include <cmath>
#include <random>
#include <tuple>
#include <vector>

// Deterministic test signals and helpers to drive the processor the way a host does.
namespace testsig
{

using Signal = std::vector<float>;

inline Signal silence (double seconds, double sampleRate) { return Signal ((size_t) std::lround (seconds * sampleRate), 0.0f); }

inline Signal sine (double hz, double seconds, double sampleRate, float amplitude)
{
    Signal s ((size_t) std::lround (seconds * sampleRate));
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = amplitude * (float) std::sin (2.0 * M_PI * hz * (double) i / sampleRate);
    return s;
}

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

// Connected speech over a steady noise floor that stays above the silence gate: voiced syllables
// with gliding pitch run into fricatives with no pause between them, so words last until the
// 1.5 s limit of the word statistics; now and then a short dip before a vowel splits a word and
// a plosive thump starts a syllable. Deterministic for a given seed.
inline Signal continuousSpeech (double seconds, double sampleRate, unsigned seed)
{
    const auto n = (size_t) std::lround (seconds * sampleRate);
    Signal s (n);
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> unit (0.0, 1.0);
    std::uniform_real_distribution<float> white (-1.0f, 1.0f);

    auto resonator = [sampleRate] (double hz, double bandwidth)
    {
        const double r = std::exp (-M_PI * bandwidth / sampleRate);
        return std::pair<double, double> { 2.0 * r * std::cos (2.0 * M_PI * hz / sampleRate), -r * r };
    };

    double phase = 0.0, pitch = 140.0, pitchTarget = 140.0;
    double y1 = 0, y2 = 0, z1 = 0, z2 = 0, hissLow1 = 0, hissLow2 = 0, low1 = 0, low2 = 0;
    double voicedGain = 0.0, noiseGain = 0.0, thumpGain = 0.0;
    double voicedTarget = 0.0, noiseTarget = 0.0;
    auto [a1, a2] = resonator (700.0, 130.0);
    auto [b1, b2] = resonator (1200.0, 150.0);
    const double hissCoeff = std::exp (-2.0 * M_PI * 5000.0 / sampleRate);
    const double lowCoeff = std::exp (-2.0 * M_PI * 120.0 / sampleRate);
    const double glide = 1.0 - std::exp (-1.0 / (0.03 * sampleRate));
    const double fade = 1.0 - std::exp (-1.0 / (0.004 * sampleRate));
    const double thumpDecay = std::exp (-1.0 / (0.012 * sampleRate));
    size_t segmentEnd = 0;

    for (size_t i = 0; i < n; ++i)
    {
        if (i >= segmentEnd)
        {
            const double pick = unit (rng);
            double length = 0.0;
            if (pick < 0.55) // a vowel
            {
                length = 0.09 + 0.2 * unit (rng);
                voicedTarget = 0.07 + 0.03 * unit (rng);
                noiseTarget = 0.0;
                pitchTarget = 100.0 + 120.0 * unit (rng);
                const double f1 = 450.0 + 400.0 * unit (rng), f2 = 1000.0 + 1200.0 * unit (rng);
                std::tie (a1, a2) = resonator (f1, 130.0);
                std::tie (b1, b2) = resonator (f2, 150.0);
                if (unit (rng) < 0.1)
                    thumpGain = 0.5;
            }
            else if (pick < 0.9) // a fricative
            {
                length = 0.05 + 0.1 * unit (rng);
                voicedTarget = 0.0;
                noiseTarget = 0.05 + 0.04 * unit (rng);
            }
            else // a dip to the noise floor
            {
                length = 0.03 + 0.05 * unit (rng);
                voicedTarget = noiseTarget = 0.0;
            }
            segmentEnd = i + (size_t) (length * sampleRate);
        }

        voicedGain += fade * (voicedTarget - voicedGain);
        noiseGain += fade * (noiseTarget - noiseGain);
        pitch += glide * (pitchTarget - pitch);

        phase += pitch / sampleRate;
        double pulse = 0.0;
        if (phase >= 1.0)
        {
            phase -= 1.0;
            pulse = 1.0;
        }
        const double y = pulse + a1 * y1 + a2 * y2;
        y2 = y1;
        y1 = y;
        const double z = y + b1 * z1 + b2 * z2;
        z2 = z1;
        z1 = z;

        const double w = white (rng);
        hissLow1 = (1 - hissCoeff) * w + hissCoeff * hissLow1;
        hissLow2 = (1 - hissCoeff) * hissLow1 + hissCoeff * hissLow2;
        low1 = (1 - lowCoeff) * w + lowCoeff * low1;
        low2 = (1 - lowCoeff) * low1 + lowCoeff * low2;
        thumpGain *= thumpDecay;

        const double floorNoise = 0.012 * white (rng);
        s[i] = (float) (voicedGain * 0.02 * z + noiseGain * 3.0 * (w - hissLow2) + thumpGain * 40.0 * low2 + floorNoise);
    }
    return s;
}

// Words of many kinds between pauses: loud and quiet vowels, pauses short enough to be bridged
// and long enough to end a word, a word split by a quiet dip before a voiced rise, sibilance, a
// thump, a breath and a word longer than 1.5 s.
inline Signal wordsAndPauses (double sampleRate)
{
    auto dip = [sampleRate] { return vowel (150, 0.04, sampleRate, 0.03f); };
    return concat ({ vowel (150, 2.0, sampleRate, 0.3f),
                     silence (0.02, sampleRate),
                     vowel (170, 0.3, sampleRate, 0.1f),
                     silence (0.3, sampleRate),
                     sibilant (0.15, sampleRate, 0.2f, 3),
                     vowel (140, 0.35, sampleRate, 0.25f),
                     dip(),
                     vowel (160, 0.3, sampleRate, 0.3f),
                     silence (0.05, sampleRate),
                     breath (0.4, sampleRate, 0.02f, 4),
                     silence (0.2, sampleRate),
                     thump (sampleRate, 0.5f),
                     vowel (120, 0.4, sampleRate, 0.2f),
                     silence (0.1, sampleRate),
                     vowel (200, 1.8, sampleRate, 0.15f),
                     sibilant (0.1, sampleRate, 0.1f, 8),
                     vowel (130, 0.2, sampleRate, 0.04f),
                     silence (0.5, sampleRate),
                     vowel (180, 0.25, sampleRate, 0.3f),
                     dip(),
                     vowel (150, 0.25, sampleRate, 0.3f),
                     silence (0.3, sampleRate) });
}

// Speech in phrases, as a close microphone in a quiet room gives it: words of one to three
// syllables (a vowel that swells and fades, some after an unvoiced onset), 60-250 ms of digital
// silence between words and 0.4-0.9 s between phrases of three to six words, each word at its own
// level within 9 dB (peaks near -3 dBFS). Deterministic for a given seed.
inline Signal spokenPhrases (double seconds, double sampleRate, unsigned seed)
{
    const auto n = (size_t) std::lround (seconds * sampleRate);
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> unit (0.0, 1.0);
    Signal s;
    auto append = [&s] (const Signal& part) { s.insert (s.end(), part.begin(), part.end()); };

    while (s.size() < n)
    {
        const int words = 3 + (int) (unit (rng) * 4.0);
        for (int w = 0; w < words; ++w)
        {
            const auto level = (float) (0.5 * std::pow (10.0, (-6.0 + 9.0 * unit (rng)) / 20.0));
            const int syllables = 1 + (int) (unit (rng) * 3.0);
            for (int k = 0; k < syllables; ++k)
            {
                if (unit (rng) < 0.4)
                    append (sibilant (0.04 + 0.05 * unit (rng), sampleRate, 0.3f * level, (unsigned) rng()));
                auto v = vowel (100.0 + 120.0 * unit (rng), 0.09 + 0.13 * unit (rng), sampleRate, level);
                for (size_t i = 0; i < v.size(); ++i) // a swell and a fade
                    v[i] *= (float) std::sin (M_PI * (double) i / (double) v.size());
                append (v);
            }
            append (silence (0.06 + 0.19 * unit (rng), sampleRate));
        }
        append (silence (0.4 + 0.5 * unit (rng), sampleRate));
    }
    s.resize (n);
    return s;
}

// A steady room floor: pink noise (Paul Kellet's filter of white noise) at an RMS level in dBFS.
inline Signal pinkNoise (double seconds, double sampleRate, double rmsDb, unsigned seed)
{
    auto s = whiteNoise (seconds, sampleRate, 1.0f, seed);
    double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0, sum = 0;
    std::vector<double> pink (s.size());
    for (size_t i = 0; i < s.size(); ++i)
    {
        const double w = s[i];
        b0 = 0.99886 * b0 + w * 0.0555179;
        b1 = 0.99332 * b1 + w * 0.0750759;
        b2 = 0.96900 * b2 + w * 0.1538520;
        b3 = 0.86650 * b3 + w * 0.3104856;
        b4 = 0.55000 * b4 + w * 0.5329522;
        b5 = -0.7616 * b5 - w * 0.0168980;
        pink[i] = b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362;
        b6 = w * 0.115926;
        sum += pink[i] * pink[i];
    }
    const double scale = std::pow (10.0, rmsDb / 20.0) / std::sqrt (sum / (double) std::max<size_t> (1, s.size()) + 1e-30);
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = (float) (pink[i] * scale);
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
    for (auto* id : params::amounts)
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
    const int bufCh = std::max (inCh, outCh);
    const auto total = input[0].size();
    std::vector<Signal> out ((size_t) outCh, Signal (total));
    juce::AudioBuffer<float> buffer (bufCh, blockSize);
    juce::MidiBuffer midi;

    for (size_t pos = 0; pos < total; pos += (size_t) blockSize)
    {
        const int n = (int) std::min<size_t> ((size_t) blockSize, total - pos);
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
    return 10.0 * std::log10 (sum / (double) std::max<size_t> (1, to - from) + 1e-20);
}

// Entry `serial` of a synthetic word map for the editor: words of 42 entries between pauses of 8,
// a plosive start on every third word, a sibilant stretch in each, and changing levels, so that
// every part of the map draws something. Word n ends at entry 50 n + 41.
inline EditorFeed::Entry wordMapEntry (int serial)
{
    const auto inWord = serial % 50;
    const bool pause = inWord >= 42;
    std::uint8_t flags = pause ? elo::FrameFlag::silent : elo::FrameFlag::voiced;
    if (! pause && inWord > 30 && inWord < 36)
        flags = elo::FrameFlag::sibilant;
    if (! pause && inWord < 2 && (serial / 50) % 3 == 0)
        flags |= elo::FrameFlag::plosive;

    EditorFeed::Entry e;
    e.levelDb = pause ? -70.0f : -30.0f + 12.0f * (float) ((serial * 37) % 11) / 10.0f;
    e.wordGainDb = pause ? 0.0f : -6.0f + (float) (inWord % 13);
    e.sDb = (flags & elo::FrameFlag::sibilant) != 0 ? -4.0f : 0.0f;
    e.pDb = (flags & elo::FrameFlag::plosive) != 0 ? -6.0f : 0.0f;
    e.flags = flags;
    e.marker = pause ? 0 : (inWord == 0 ? 3 : (std::uint8_t) (1 + (serial / 50) % 2));
    return e;
}

} // namespace testsig
