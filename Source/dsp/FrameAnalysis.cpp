/*
 * Reduces each hop's band energies to levels in dB, classifies the frame by comparing bands,
 * periodicity and the running phrase level, and stores the record in the history. Voiced frames
 * then move the phrase level that later frames are judged against. prepare sets the rate but
 * designs no filters, so setVoice has to follow it, and analyseHop runs once per full hop because
 * it consumes the sums.
 */
#include "dsp/FrameAnalysis.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace elo
{

namespace
{
    // 1 - e^(-1/1875): the phrase level averages over 2.5 s of voiced frames.
    constexpr double phraseCoeff = 0.0005331911363917197;

    // The periodicity is measured every 4th frame (5.33 ms at 48 kHz); a plosive is a jump of the
    // low band against the frame 8 frames earlier (10.7 ms).
    constexpr int periodicityInterval = 4;
    constexpr int plosiveJumpFrames = 8;
} // namespace

void FrameAnalysis::prepare (double newSampleRate) noexcept
{
    assert (std::isfinite (newSampleRate) && newSampleRate > 0.0);
    sampleRate = newSampleRate;
    s.fullLowMemory = s.voiceSibMemory1 = s.voiceSibMemory2 = {};
    s.bandEnergy = {};
    phrase = -30.0;
    latestPeriodicity = 0.0;
}

void FrameAnalysis::setVoice (bool high) noexcept
{
    const double sr = sampleRate;
    const auto fullBandHP = designBiquad (FilterType::highPass, 40.0, butterworth, sr);
    const auto lowBandLP = designBiquad (FilterType::lowPass, 150.0, butterworth, sr);
    const auto voiceHP = designBiquad (FilterType::highPass, 250.0, butterworth, sr);
    const auto voiceLP = designBiquad (FilterType::lowPass, 3500.0, butterworth, sr);
    const auto sibilanceHP = designBiquad (FilterType::highPass, high ? 6000.0 : 4500.0, 1.8, sr);

    s.fullLow = BiquadPair::of (fullBandHP, lowBandLP);
    s.voiceSib1 = BiquadPair::of (voiceHP, sibilanceHP);
    s.voiceSib2 = BiquadPair::of (voiceLP, sibilanceHP);
}

void FrameAnalysis::analyseHop (std::int64_t f, int hopSize, const Periodicity& pitch, FrameHistory& history) noexcept
{
    const auto& bandEnergy = s.bandEnergy;

    FrameRecord r;
    r.fullDb = (float) FrameHistory::levelDb (bandEnergy[0][0] / hopSize);
    r.lowDb = (float) FrameHistory::levelDb (bandEnergy[0][1] / hopSize);
    r.voiceDb = (float) FrameHistory::levelDb (bandEnergy[1][0] / hopSize);
    r.sibDb = (float) FrameHistory::levelDb (bandEnergy[1][1] / hopSize);
    // bandEnergy refers to this same array, so it is cleared after all four levels have been
    // taken.
    s.bandEnergy = {};

    if (f % periodicityInterval == 0)
        latestPeriodicity = pitch.measure();
    const double periodicity = latestPeriodicity;
    r.periodicity = (float) periodicity;

    const double phraseDb = phrase;
    // The gate follows the phrase 38 dB down but stops at -62 dB: a phrase at -20 gives -58, one
    // at -30 gives -62 rather than -68.
    const double gate = std::max (phraseDb - 38.0, -62.0);

    if (gate > r.fullDb)
    {
        r.flags = FrameFlag::silent;
    }
    else
    {
        r.flags = 0;
        const bool isVoiced = r.voiceDb > r.sibDb + 3.0f && periodicity > 0.55;

        if (isVoiced)
            r.flags |= FrameFlag::voiced;
        else if (r.sibDb > r.fullDb - 9.0f && r.sibDb > r.voiceDb - 2.0f && r.fullDb > phraseDb - 18.0)
            r.flags |= FrameFlag::sibilant;

        // In the first eight frames this reaches slots still at the reset level of -120 dB.
        // Plosive is tested apart from the chain above, so it can accompany voiced when the
        // periodicity lies between 0.55 and 0.7.
        const float lowJump = r.lowDb - history.record (f - plosiveJumpFrames).lowDb;
        if (r.lowDb > r.voiceDb + 4.0f && periodicity < 0.7 && lowJump > 12.0f)
            r.flags |= FrameFlag::plosive;

        if (! isVoiced && r.fullDb < phraseDb - 6.0)
            r.flags |= FrameFlag::soft;
    }

    history.writeRecord (f, r);

    // Averages decibels, not power: a voiced frame 10 dB above the phrase raises it by about 0.005
    // dB. Other frames leave it alone, so pauses do not pull it down.
    if ((r.flags & FrameFlag::voiced) != 0)
        phrase += (r.fullDb - phrase) * phraseCoeff;
}

} // namespace elo
