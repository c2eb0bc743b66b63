#pragma once

#include <juce_core/juce_core.h>

// Sizes and durations as the renderer's messages, reports and pictures show them.
namespace cli
{

// "1.2 MB", "44 bytes"; "0:03.2"
juce::String describeSize (juce::int64 bytes);
juce::String describeTime (double seconds);

} // namespace cli
