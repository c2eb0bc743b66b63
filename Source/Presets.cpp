/*
 * Applies preset sounds to the plug-in's parameters and tells whether the user has since moved
 * away from the one loaded. A load writes defaults first, lays the preset's own settings over
 * them, stores the index in the parameter tree's state and keeps a snapshot of the resulting
 * values. The edited check compares that snapshot with fresh values position by position, so both
 * have to come from the same method, with the same parameter order and exclusions.
 */
#include "Presets.h"

#include <cmath>

namespace presets
{

namespace
{
    const juce::Identifier presetProperty { "preset" };

    // A host only follows a change it sees as a whole gesture, and only records it for
    // automation when it is told the value: every change is a gesture around a notified value.
    void sendGesture (juce::RangedAudioParameter& parameter, float normalised)
    {
        parameter.beginChangeGesture();
        parameter.setValueNotifyingHost (normalised);
        parameter.endChangeGesture();
    }
} // namespace

// Settings are in each parameter's own units, and whatever an entry leaves out falls back to its
// default, so the empty first entry gives pure defaults. Order matters: a load stores only the
// index, so inserting or reordering entries makes a stored index mean another sound.
std::vector<Preset> factoryPresets()
{
    return {
        { "Start", "Default", {} },
        { "Vocals", "Pop Lead", { { "even", 50 }, { "endings", 40 }, { "s", 45 }, { "consonants", 20 } } },
        { "Vocals", "Gentle Polish", { { "even", 25 }, { "endings", 20 }, { "s", 30 }, { "p", 40 }, { "breaths", 15 } } },
        { "Vocals", "Rap Clarity", { { "even", 55 }, { "endings", 55 }, { "s", 35 }, { "consonants", 45 }, { "breaths", 40 } } },
        { "Vocals", "Ballad (Keep Breaths)", { { "even", 35 }, { "endings", 45 }, { "s", 40 }, { "breaths", 0 } } },
        { "Vocals", "Deep Male Lead", { { "voice", 0 }, { "even", 45 }, { "endings", 35 }, { "s", 40 }, { "p", 60 } } },
        { "Vocals", "Bright Female Lead", { { "voice", 1 }, { "even", 45 }, { "endings", 35 }, { "s", 55 } } },
        { "Vocals", "Swallowed Endings Fix", { { "even", 30 }, { "endings", 80 } } },
        { "Vocals", "Harsh S Rescue", { { "s", 80 }, { "even", 30 } } },
        { "BGV", "Tidy Backing Vocals", { { "even", 40 }, { "endings", 10 }, { "s", 65 }, { "breaths", 60 } } },
        { "Spoken", "Podcast Voice", { { "voice", 0 }, { "even", 60 }, { "endings", 50 }, { "s", 40 }, { "p", 70 }, { "breaths", 50 }, { "consonants", 25 } } },
        { "Spoken", "Voice-Over", { { "even", 50 }, { "endings", 40 }, { "s", 45 }, { "p", 70 }, { "breaths", 70 }, { "consonants", 20 } } },
        { "Spoken", "Pop Filter Only", { { "even", 0 }, { "endings", 0 }, { "s", 0 }, { "p", 90 }, { "breaths", 0 } } },
        { "Spoken", "De-Breath Only", { { "even", 0 }, { "endings", 0 }, { "s", 0 }, { "p", 0 }, { "breaths", 80 } } },
    };
}

//==============================================================================
Bank::Bank (juce::AudioProcessorValueTreeState& parameterTree, std::vector<Preset> list)
    : tree (parameterTree), presets (std::move (list))
{
    // Monitoring switches belong to the session, not to a sound: a load leaves them alone.
    untouched.addIfNotAlreadyThere ("compare");
    untouched.addIfNotAlreadyThere ("gain_match");
}

void Bank::load (int index)
{
    if (index < 0 || index >= (int) presets.size())
        return;

    // Resetting first keeps the previous preset's settings out of this one. A parameter that the
    // preset names therefore gets two gestures, default and then final value.
    for (auto* p : tree.processor.getParameters())
        if (auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (p))
            if (! untouched.contains (parameter->getParameterID()))
                sendGesture (*parameter, parameter->getDefaultValue());

    // An id the tree does not know is skipped. The untouched list is not consulted here, so a
    // preset that named one of those switches would change it.
    for (const auto& v : presets[(size_t) index].settings)
        if (auto* parameter = tree.getParameter (v.id))
            sendGesture (*parameter, parameter->convertTo0to1 (v.value));

    tree.state.setProperty (presetProperty, index, nullptr);
    // Read back after the last write, so any rounding by a parameter belongs to the baseline and
    // does not count as an edit.
    loadedValues = values();
}

std::vector<float> Bank::values() const
{
    std::vector<float> result;

    for (auto* p : tree.processor.getParameters())
        if (auto* parameter = dynamic_cast<juce::AudioProcessorParameterWithID*> (p))
            if (! untouched.contains (parameter->getParameterID()))
                result.push_back (parameter->getValue());

    return result;
}

int Bank::current() const
{
    if (! tree.state.isValid() || ! tree.state.hasProperty (presetProperty))
        return -1;

    return (int) tree.state.getProperty (presetProperty);
}

bool Bank::edited() const
{
    // An index can be present in the state without a load in this object; with no snapshot to
    // compare against, the answer is false.
    if (current() < 0 || loadedValues.empty())
        return false;

    const auto now = values();
    const auto n = std::min (now.size(), loadedValues.size());

    // The values are normalised, so a move from 0.5 to 0.50005 passes as unchanged while 0.5 to
    // 0.501 is an edit.
    for (size_t i = 0; i < n; ++i)
        if (std::abs (now[i] - loadedValues[i]) > 1.0e-4f)
            return true;

    return false;
}

} // namespace presets
