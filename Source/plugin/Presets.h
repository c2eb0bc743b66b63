#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <vector>

// The factory presets and the bank that loads them into the parameter tree. Presets are
// read-only and compiled in; the index of the last loaded one lives in the tree itself so that
// it is saved and restored with the plug-in state.
namespace presets
{

// One parameter setting, as a plain value in the parameter's own units ("voice" by item index).
struct Value
{
    juce::String id;
    float value = 0.0f;
};

struct Preset
{
    juce::String category;
    juce::String name;
    std::vector<Value> settings; // only the parameters the preset changes, in stored order
};

// A new list on every call; its index is the host program number.
std::vector<Preset> factoryPresets();

class Bank : private juce::ValueTree::Listener
{
    juce::AudioProcessorValueTreeState& tree;

public:
    Bank (juce::AudioProcessorValueTreeState& tree, std::vector<Preset> list);
    ~Bank() override;

    // [message thread] Resets every parameter except the untouched ones to its default, then
    // applies the preset's values, each as one host gesture. An index outside the list is ignored.
    void load (int index);

    // [message thread] Normalised values of every parameter not in `untouched`, in processor order.
    std::vector<float> values() const;

    // Stops following the tree; the owner calls it where the tree's own thread cannot be telling
    // its listeners meanwhile. The index stays as it was.
    void detach();

    // [any thread] The last loaded (or restored) preset index, -1 when there is none.
    int current() const noexcept { return currentIndex.load (std::memory_order_acquire); }

    // [message thread] True once a parameter has moved away from the values of the last load.
    bool edited() const;

    const std::vector<Preset> presets;
    juce::StringArray untouched; // the table's session rows
    std::vector<float> loadedValues; // empty until the first load

private:
    // The index is kept apart from the tree: hosts ask for the program on threads of their own,
    // while the tree may be given a new state or a new index (each with the message loop held).
    // Whoever changes the tree updates it, through these callbacks, on the changing thread.
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void valueTreeRedirected (juce::ValueTree&) override;
    int indexInTree() const;

    std::atomic<int> currentIndex { -1 };

    JUCE_DECLARE_NON_COPYABLE (Bank)
};

} // namespace presets
