#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cmath>

#include "ParameterTable.h"

// Keeps every parameter at a finite value. VST3 passes any double as a normalised value, NaN
// included, and JUCE's parameters store NaN as it comes (their range limits let it through): it
// would reach the processing and the saved state. A non-finite value is put back to the
// parameter's last finite one as soon as it arrives, and the processing reads the last finite
// value for the moment between the two (a value set on another thread than the audio thread).
class FiniteParameters : private juce::AudioProcessorListener
{
public:
    // [message thread] Listens to the processor's parameters, which must be in table order.
    FiniteParameters (juce::AudioProcessor& processor, const std::array<std::atomic<float>*, params::count>& raw);
    ~FiniteParameters() override;

    // [any thread] The plain value of parameter index, or its last finite one.
    float plainValue (size_t index) const noexcept
    {
        const float value = raw[index]->load();
        return std::isfinite (value) ? value : lastFinite[index].load (std::memory_order_relaxed);
    }

private:
    // Called after every other listener of the parameter (the parameter tree's among them), so
    // the value put back is the last each of them hears.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float newValue) override;
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    juce::AudioProcessor& processor;
    const std::array<std::atomic<float>*, params::count>& raw;
    std::array<std::atomic<float>, params::count> lastFinite {};
};
