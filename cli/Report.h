#pragma once

#include "Render.h"

// What a render did, in forms people use: a JSON report, an Audacity label track, a picture.
namespace cli
{

// Stretches of the word map: words (and the breaths inside them) as the engine segmented them.
struct Segment
{
    enum Kind
    {
        word,
        breath
    };
    Kind kind = word;
    size_t first = 0, last = 0; // map entries, inclusive
    double meanGainDb = 0;
};

std::vector<Segment> segments (const RenderStats& stats);

juce::String reportJson (const RenderStats& stats);
juce::String labelTrack (const RenderStats& stats);
// A PNG picture of the word map, drawn as the editor draws it; a render too short for any entry
// gets an empty map.
bool writeMapPicture (const RenderStats& stats, juce::OutputStream& out);

} // namespace cli
