#pragma once

// The rack artwork, drawn in code: the plug-in embeds these pictures as PNG files, which
// ArtGenerator.cpp writes and the tests compare with what is embedded.

#include <juce_graphics/juce_graphics.h>

namespace artwork
{
// The file names of the pictures, in alphabetical order.
juce::StringArray fileNames();

// One picture, encoded as the PNG file the generator writes; empty for an unknown name.
juce::MemoryBlock png (const juce::String& fileName);
} // namespace artwork
