/*
 * Sizes and clears the delay, resets the gains and designs the split filters that the per-sample
 * loop runs on; prepare stores the rate setVoice designs with, so setVoice must follow whenever
 * the rate changes.
 */
#include "dsp/BandGains.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace elo
{

namespace
{
    // The delay lines hold the lookahead plus 8 samples (0.17 ms at 48 kHz).
    constexpr int delayMarginSamples = 8;
} // namespace

void BandGains::prepare (double newSampleRate, int delaySamples)
{
    // The delay line's size doubles up to the next power of two, which must stay an int.
    assert (std::isfinite (newSampleRate) && newSampleRate > 0.0);
    assert (delaySamples >= 0 && delaySamples <= (1 << 29));
    sampleRate = newSampleRate;

    // A delay of 240 samples needs 248 with the margin, so the size becomes 256.
    s.delaySize = 1;
    while (s.delaySize < delaySamples + delayMarginSamples)
        s.delaySize *= 2;
    s.delayLeft.resize ((size_t) s.delaySize);
    s.delayRight.resize ((size_t) s.delaySize);

    smoothingCoefficients = BlockSettings {};
    // The share of the remaining distance covered per sample: 4 ms at 48 kHz is 192 samples,
    // giving about 0.0052.
    smoothingCoefficients.aWord = 1.0 - std::exp (-1.0 / (tuning::wordGainSeconds * sampleRate));
    smoothingCoefficients.aFast = 1.0 - std::exp (-1.0 / (tuning::cutAttackSeconds * sampleRate));
    smoothingCoefficients.aSRelease = 1.0 - std::exp (-1.0 / (tuning::sCutReleaseSeconds * sampleRate));
    smoothingCoefficients.aPRelease = 1.0 - std::exp (-1.0 / (tuning::pCutReleaseSeconds * sampleRate));

    // resize keeps existing samples, so a repeated prepare would otherwise replay old audio.
    std::fill (s.delayLeft.begin(), s.delayLeft.end(), 0.0f);
    std::fill (s.delayRight.begin(), s.delayRight.end(), 0.0f);
    s.delayWrite = 0;
    s.plosiveSplitMemory = s.sibilanceSplitMemory = {};
    s.gainWord = s.gainS = s.gainP = 1.0;
}

void BandGains::setVoice (bool high) noexcept
{
    const double sr = sampleRate;
    // With a gain of 0.1, the shelf gives about 0.1 far below 160 Hz and 1 far above.
    const auto plosiveSplitHP = designBiquad (FilterType::highPass, 160.0, butterworth, sr);
    const auto sibilanceSplitLP = designBiquad (FilterType::lowPass, high ? 5500.0 : 4200.0, butterworth, sr);

    s.plosiveSplit = BiquadPair::of (plosiveSplitHP, plosiveSplitHP);
    s.sibilanceSplit = BiquadPair::of (sibilanceSplitLP, sibilanceSplitLP);
}

} // namespace elo
