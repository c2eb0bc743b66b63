/*
 * Makes the final output in place from the processed and the dry signal. process first mixes the
 * two or leaves only their difference, then applies the gain match, the comparison with the dry
 * signal and the output gain. The match is measured over fixed steps that carry on across blocks.
 * prepare must come first, as it sets the ramps and step length; reset then sets the starting
 * values.
 */
#include "OutputStage.h"

#include <algorithm>
#include <cmath>

void OutputStage::prepare (double sampleRate) noexcept
{
    jassert (std::isfinite (sampleRate) && sampleRate > 0.0);
    outputSmoother.reset (sampleRate, outputRampSeconds);
    compareSmoother.reset (sampleRate, compareRampSeconds);
    mixSmoother.reset (sampleRate, mixRampSeconds);
    listenSmoother.reset (sampleRate, listenRampSeconds);
    matchSmoother.reset (sampleRate, matchRampSeconds);

    powerCoeff = std::exp (-1.0 / (matchPowerSeconds * sampleRate));
    // The lower limit must be at least 1: process advances by this length and would never end with
    // steps of 0 samples.
    matchStepSamples = std::max (minMatchStepSamples, (int) std::lround (sampleRate / matchStepsPerSecond));
    // One update per step then decays as much as one per sample would: with a 2 s average at 48
    // kHz, a step of 480 samples gives exp(-0.005), about 0.995.
    stepCoeff = std::pow (powerCoeff, matchStepSamples);
}

void OutputStage::reset (const OutputSettings& initial) noexcept
{
    outputSmoother.setCurrentAndTargetValue (juce::Decibels::decibelsToGain (initial.outputDb));
    compareSmoother.setCurrentAndTargetValue (initial.compare ? 1.0f : 0.0f);
    mixSmoother.setCurrentAndTargetValue (initial.mix);
    listenSmoother.setCurrentAndTargetValue (initial.listen ? 1.0f : 0.0f);
    // Unity, since nothing has been measured yet; the other smoothers start at their settings
    // without a ramp.
    matchSmoother.setCurrentAndTargetValue (1.0f);

    dryPower = wetPower = 0.0;
    stepDry = stepWet = 0.0;
    matchStepFill = 0;
}

float OutputStage::process (juce::AudioBuffer<float>& work, const juce::AudioBuffer<float>& dry, int n,
                            const OutputSettings& settings) noexcept
{
    jassert (n >= 0 && n <= work.getNumSamples() && n <= dry.getNumSamples());
    jassert (work.getNumChannels() >= 2 && dry.getNumChannels() >= 2);
    mixSmoother.setTargetValue (settings.mix);
    listenSmoother.setTargetValue (settings.listen ? 1.0f : 0.0f);

    auto* w0 = work.getWritePointer (0);
    auto* w1 = work.getWritePointer (1);
    const auto* d0 = dry.getReadPointer (0);
    const auto* d1 = dry.getReadPointer (1);

    // Mix, then listen: with listen fully on only the change made (scaled by the mix) remains.
    auto mixAndListen = [&] (int l, float b, float k)
    {
        // With processed 0.5, dry 0.8 and a mix of 0.5 this gives 0.65. Listen fully on then
        // leaves -0.15, half of the change of -0.3.
        const float m0 = (w0[l] - d0[l]) * b + d0[l];
        w0[l] = ((m0 - d0[l]) - m0) * k + m0;
        const float m1 = (w1[l] - d1[l]) * b + d1[l];
        w1[l] = ((m1 - d1[l]) - m1) * k + m1;
    };

    if (mixSmoother.isSmoothing() || listenSmoother.isSmoothing())
    {
        for (int l = 0; l < n; ++l)
        {
            const float b = mixSmoother.getNextValue();
            const float k = listenSmoother.getNextValue();
            mixAndListen (l, b, k);
        }
    }
    else
    {
        // Steady values: the same arithmetic without stepping the smoothers per sample.
        const float b = mixSmoother.getTargetValue(), k = listenSmoother.getTargetValue();
        for (int l = 0; l < n; ++l)
            mixAndListen (l, b, k);
    }

    compareSmoother.setTargetValue (settings.compare ? 1.0f : 0.0f);
    outputSmoother.setTargetValue (juce::Decibels::decibelsToGain (settings.outputDb));

    // Gain match measures over steps of matchStepSamples, whatever the host's blocks: each step's
    // means move the averages, and the gain's target, from the next sample on.
    for (int l = 0; l < n;)
    {
        // Runs to the end of the block or of the step, whichever is nearer. With steps of 480, 400
        // already filled and a block of 256, the pieces are 80 and 176 samples.
        const int end = std::min (n, l + matchStepSamples - matchStepFill);
        // Has to come before the gains, which overwrite the work buffer: measured afterwards, the
        // match would react to its own gain.
        measure (w0, w1, d0, d1, l, end);
        matchCompareOutput (w0, w1, d0, d1, l, end);
        matchStepFill += end - l;
        l = end;

        if (matchStepFill == matchStepSamples)
        {
            endMatchStep();
            matchSmoother.setTargetValue (matchTarget (settings));
        }
    }

    float matchDb = 0.0f;
    if (settings.gainMatch)
    {
        const float current = matchSmoother.getCurrentValue();
        matchDb = current > 0.0f ? std::max (20.0f * std::log10 (current), -100.0f) : -100.0f;
    }
    return matchDb;
}

void OutputStage::measure (const float* w0, const float* w1, const float* d0, const float* d1, int from, int to) noexcept
{
    for (int l = from; l < to; ++l)
    {
        // Both channels go into one sum, hence the factor 2 in endMatchStep.
        stepDry += (double) d0[l] * d0[l] + (double) d1[l] * d1[l];
        stepWet += (double) w0[l] * w0[l] + (double) w1[l] * w1[l];
    }
}

void OutputStage::matchCompareOutput (float* w0, float* w1, const float* d0, const float* d1, int from, int to) noexcept
{
    auto apply = [&] (int l, float f, float o, float h)
    {
        // The match gain touches only the processed part, the output gain both. With processed
        // 0.2, dry 0.4, match 2 and output 0.5, either side of the comparison comes out at 0.2.
        w0[l] = (w0[l] * (1.0f - o) * f + d0[l] * o) * h;
        w1[l] = (w1[l] * (1.0f - o) * f + d1[l] * o) * h;
    };

    if (matchSmoother.isSmoothing() || compareSmoother.isSmoothing() || outputSmoother.isSmoothing())
    {
        for (int l = from; l < to; ++l)
        {
            const float f = matchSmoother.getNextValue();
            const float o = compareSmoother.getNextValue();
            const float h = outputSmoother.getNextValue();
            apply (l, f, o, h);
        }
    }
    else
    {
        const float f = matchSmoother.getTargetValue(), o = compareSmoother.getTargetValue(), h = outputSmoother.getTargetValue();
        for (int l = from; l < to; ++l)
            apply (l, f, o, h);
    }
}

void OutputStage::endMatchStep() noexcept
{
    // 2 s averages of the steps' means, frozen while the input is quiet.
    const double msDry = stepDry / (2.0 * matchStepSamples);
    const double msWet = stepWet / (2.0 * matchStepSamples);
    // The dry level gates both averages, so they cover the same steps and their ratio stays
    // meaningful. The limit is a mean square, about -70 dB.
    if (msDry > 1e-7)
    {
        dryPower = stepCoeff * (dryPower - msDry) + msDry;
        wetPower = stepCoeff * (wetPower - msWet) + msWet;
    }

    // A processed signal that overflowed would leave the averages non-finite for good.
    if (! std::isfinite (dryPower) || ! std::isfinite (wetPower))
        dryPower = wetPower = 0.0;

    // Cleared after quiet steps too, so each step's sums start from zero.
    stepDry = stepWet = 0.0;
    matchStepFill = 0;
}

float OutputStage::matchTarget (const OutputSettings& settings) const noexcept
{
    float match = 1.0f;
    // The root turns a power ratio into a gain: dry 0.04 over wet 0.01 gives 2, before the limits.
    // While listening, the measured signal is only the change, so the gain goes to unity.
    if (settings.gainMatch && ! settings.listen && dryPower > 1e-7 && wetPower > 1e-9)
        match = juce::jlimit (minMatchGain, maxMatchGain, (float) std::sqrt (dryPower / wetPower));
    return match;
}
