/*
 * Holds the built-in preset list, turns a list index into parameter changes, and tells whether the
 * values have since moved away from the loaded ones. A load first puts the non-session parameters
 * at their defaults, then applies the preset's own settings, and last writes the index into the
 * tree's state. That write comes back through the tree listener, which refreshes the atomic index
 * that other threads read; a replaced state takes the same route. The load also keeps a snapshot
 * of normalised values, which the edited check compares with the present ones position by
 * position.
 */
#include "Presets.h"
#include "ParameterTable.h"

#include <cmath>
#include <limits>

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

std::vector<Preset> factoryPresets()
{
    // The position in this list is the number saved in the state, so inserting or reordering
    // entries makes saved projects point at another preset. Zeros are spelled out because a
    // parameter left out goes to its default, which need not be 0.
    return {
        { "Start", "Default", {} },
        { "Vocals", "Pop Lead", { { paramid::even, 50 }, { paramid::endings, 40 }, { paramid::s, 45 }, { paramid::consonants, 20 } } },
        { "Vocals",
          "Gentle Polish",
          { { paramid::even, 25 }, { paramid::endings, 20 }, { paramid::s, 30 }, { paramid::p, 40 }, { paramid::breaths, 15 } } },
        { "Vocals",
          "Rap Clarity",
          { { paramid::even, 55 }, { paramid::endings, 55 }, { paramid::s, 35 }, { paramid::consonants, 45 }, { paramid::breaths, 40 } } },
        { "Vocals",
          "Ballad (Keep Breaths)",
          { { paramid::even, 35 }, { paramid::endings, 45 }, { paramid::s, 40 }, { paramid::breaths, 0 } } },
        { "Vocals",
          "Deep Male Lead",
          { { paramid::voice, 0 }, { paramid::even, 45 }, { paramid::endings, 35 }, { paramid::s, 40 }, { paramid::p, 60 } } },
        { "Vocals", "Bright Female Lead", { { paramid::voice, 1 }, { paramid::even, 45 }, { paramid::endings, 35 }, { paramid::s, 55 } } },
        { "Vocals", "Swallowed Endings Fix", { { paramid::even, 30 }, { paramid::endings, 80 } } },
        { "Vocals", "Harsh S Rescue", { { paramid::s, 80 }, { paramid::even, 30 } } },
        { "BGV", "Tidy Backing Vocals", { { paramid::even, 40 }, { paramid::endings, 10 }, { paramid::s, 65 }, { paramid::breaths, 60 } } },
        { "Spoken",
          "Podcast Voice",
          { { paramid::voice, 0 },
            { paramid::even, 60 },
            { paramid::endings, 50 },
            { paramid::s, 40 },
            { paramid::p, 70 },
            { paramid::breaths, 50 },
            { paramid::consonants, 25 } } },
        { "Spoken",
          "Voice-Over",
          { { paramid::even, 50 },
            { paramid::endings, 40 },
            { paramid::s, 45 },
            { paramid::p, 70 },
            { paramid::breaths, 70 },
            { paramid::consonants, 20 } } },
        { "Spoken",
          "Pop Filter Only",
          { { paramid::even, 0 }, { paramid::endings, 0 }, { paramid::s, 0 }, { paramid::p, 90 }, { paramid::breaths, 0 } } },
        { "Spoken",
          "De-Breath Only",
          { { paramid::even, 0 }, { paramid::endings, 0 }, { paramid::s, 0 }, { paramid::p, 0 }, { paramid::breaths, 80 } } },
    };
}

//==============================================================================
Bank::Bank (juce::AudioProcessorValueTreeState& parameterTree, std::vector<Preset> list) : tree (parameterTree), presets (std::move (list))
{
    // Monitoring switches belong to the session, not to a sound: a load leaves them alone.
    for (const char* id : params::session)
        untouched.add (id);

    // An index already in the tree sends no callback, so it is read once here.
    currentIndex.store (indexInTree());
    tree.state.addListener (this);
}

Bank::~Bank() { detach(); }

void Bank::detach() { tree.state.removeListener (this); }

void Bank::load (int index)
{
    if (index < 0 || index >= (int) presets.size())
        return;

    // Without this pass, values from the previous preset would remain wherever the new one gives
    // none.
    for (auto* p : tree.processor.getParameters())
        if (auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (p))
            if (! untouched.contains (parameter->getParameterID()))
                sendGesture (*parameter, parameter->getDefaultValue());

    for (const auto& v : presets[(size_t) index].settings)
        if (auto* parameter = tree.getParameter (v.id))
            sendGesture (*parameter, parameter->convertTo0to1 (v.value));

    // Updates currentIndex through valueTreePropertyChanged before returning; loading the same
    // preset again changes nothing here, and the index is already right.
    tree.state.setProperty (presetProperty, index, nullptr);
    // Read back from the parameters, not taken from the preset, so any rounding a parameter
    // applies does not count as an edit.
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

int Bank::indexInTree() const
{
    if (! tree.state.isValid() || ! tree.state.hasProperty (presetProperty))
        return -1;

    // Read whole: a saved number beyond int (4294967299) must not wrap to a preset's (3).
    const auto saved = (juce::int64) tree.state.getProperty (presetProperty);
    // Only the int range is checked here, not the list: a saved 99 comes back as 99, and load
    // ignores it.
    return saved >= std::numeric_limits<int>::min() && saved <= std::numeric_limits<int>::max() ? (int) saved : -1;
}

void Bank::valueTreePropertyChanged (juce::ValueTree& changed, const juce::Identifier& property)
{
    // Changes in child nodes arrive here too, so the node is compared as well as the name.
    if (property == presetProperty && changed == tree.state)
        currentIndex.store (indexInTree(), std::memory_order_release);
}

// Assigning a whole new state sends this callback instead of a property change.
void Bank::valueTreeRedirected (juce::ValueTree&) { currentIndex.store (indexInTree(), std::memory_order_release); }

bool Bank::edited() const
{
    if (current() < 0 || loadedValues.empty())
        return false;

    const auto now = values();
    const auto n = std::min (now.size(), loadedValues.size());

    // Values are normalised, so the tolerance is a ten-thousandth of the 0 to 1 range: 0.5 to
    // 0.50005 is no edit, 0.5 to 0.501 is.
    for (size_t i = 0; i < n; ++i)
        if (std::abs (now[i] - loadedValues[i]) > 1.0e-4f)
            return true;

    return false;
}

} // namespace presets
