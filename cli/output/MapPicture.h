#pragma once

#include "render/RenderData.h"

// The word map of a whole render as a picture.
namespace cli
{

// A PNG picture of the word map, drawn as the editor draws it; a render too short for any entry
// gets an empty map.
bool writeMapPicture (const RenderStats& stats, juce::OutputStream& out);

} // namespace cli
