#include "PluginProcessor.h"

// The one creation function every plug-in format wrapper calls.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new ElocitaProcessor(); }
