#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// The output controls.
struct OutputSettings
{
    float mix = 1.0f; // the processed signal's share, 0 to 1
    float outputDb = 0.0f;
    bool listen = false;
    bool gainMatch = false;
    bool compare = false;
};

// What follows the engine: mix with the delayed dry signal, listen to the changes alone, gain
// match, compare against the dry signal and the output gain, each control smoothed. Works in
// place on the engine's two channels.
class OutputStage
{
public:
    // Gain match never moves the level by more than 24 dB either way.
    static constexpr float matchLimitDb = 24.0f;
    static inline const float minMatchGain = juce::Decibels::decibelsToGain (-matchLimitDb);
    static inline const float maxMatchGain = juce::Decibels::decibelsToGain (matchLimitDb);

    // How long each control takes to reach a new value, and how far back gain match measures
    // the two levels (a time constant).
    static constexpr double outputRampSeconds = 0.03;
    static constexpr double compareRampSeconds = 0.02;
    static constexpr double mixRampSeconds = 0.03;
    static constexpr double listenRampSeconds = 0.02;
    static constexpr double matchRampSeconds = 0.3;
    static constexpr double matchPowerSeconds = 2.0;
    // Gain match measures in steps of the engine's hop (rate / 750, at least 16 samples), so
    // that the host's block size does not change the result.
    static constexpr double matchStepsPerSecond = 750.0;
    static constexpr int minMatchStepSamples = 16;

    // [message thread, or the host thread that prepares] Sets the smoothing times for the rate.
    void prepare (double sampleRate) noexcept;

    // Forgets the measured levels and sets every control to the given values at once.
    void reset (const OutputSettings& initial) noexcept;

    // [audio thread] Runs the first numSamples samples of work's two channels against those of
    // dry (both at least that long). Returns the gain match in dB for the editor to show: 0 with
    // gain match off, although the gain may still be returning to unity.
    float process (juce::AudioBuffer<float>& work, const juce::AudioBuffer<float>& dry, int numSamples,
                   const OutputSettings& settings) noexcept;

    // The gain match's gain as it stands, ramp included.
    float currentMatchGain() const noexcept { return matchSmoother.getCurrentValue(); }

private:
    // Adds the samples [from, to) of the mixed signal to the step's sums.
    void measure (const float* w0, const float* w1, const float* d0, const float* d1, int from, int to) noexcept;
    // Applies gain match, compare and output to the samples [from, to).
    void matchCompareOutput (float* w0, float* w1, const float* d0, const float* d1, int from, int to) noexcept;
    // Moves the averages by the step just completed.
    void endMatchStep() noexcept;
    // The gain that would bring the processed level back to the dry one, within the limits (1
    // when gain match does not apply).
    float matchTarget (const OutputSettings& settings) const noexcept;

    juce::SmoothedValue<float> outputSmoother, compareSmoother, mixSmoother, listenSmoother;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Multiplicative> matchSmoother { 1.0f };

    // Power followers of the dry and the processed signal, for gain match (matchPowerSeconds).
    double dryPower = 0.0, wetPower = 0.0, powerCoeff = 0.0;
    // The step being measured: its sums so far and its samples; the averages' decay per step.
    int matchStepSamples = 64, matchStepFill = 0;
    double stepDry = 0.0, stepWet = 0.0, stepCoeff = 0.0;
};
