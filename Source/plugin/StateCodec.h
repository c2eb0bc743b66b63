#pragma once

#include <juce_data_structures/juce_data_structures.h>

// The plug-in's saved state: the parameter tree as XML in JUCE's binary envelope, and the checks
// a block must pass before it is restored. Hosts hand back whatever they stored, damaged or not,
// so decoding refuses anything that is not a whole state of ours.
class StateCodec
{
public:
    // The state's root tag, which the parameter tree is named after.
    static constexpr const char* rootTag = "ORVEXElocitaState";

    // The bytes a state is saved as.
    static void encode (const juce::ValueTree& state, juce::MemoryBlock& destData);

    // The tree a saved block restores, or an invalid tree for anything that is not a whole state
    // of ours or would not save again as the same tree.
    static juce::ValueTree decode (const void* data, int sizeInBytes);
};
