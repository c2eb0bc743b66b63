#include "FiniteParameters.h"

#include <cmath>

FiniteParameters::FiniteParameters (juce::AudioProcessor& p, const std::array<std::atomic<float>*, params::count>& rawValues)
    : processor (p), raw (rawValues)
{
    for (size_t i = 0; i < params::count; ++i)
        lastFinite[i].store (raw[i]->load(), std::memory_order_relaxed);
    processor.addListener (this);
}

FiniteParameters::~FiniteParameters() { processor.removeListener (this); }

void FiniteParameters::audioProcessorParameterChanged (juce::AudioProcessor*, int index, float newValue)
{
    if (index < 0 || (size_t) index >= params::count)
        return;

    const auto i = (size_t) index;
    if (std::isfinite (newValue) && std::isfinite (raw[i]->load()))
    {
        lastFinite[i].store (raw[i]->load(), std::memory_order_relaxed);
        return;
    }

    // Told again with the last finite value, so that the tree (and with it the saved state) and
    // the host hear it after the bad one. Reentrant: the listeners' lock is recursive.
    if (auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (processor.getParameters()[index]))
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (lastFinite[i].load (std::memory_order_relaxed)));
}
