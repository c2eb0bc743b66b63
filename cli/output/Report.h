#pragma once

#include "render/RenderData.h"

// What a render did, in forms people use: a JSON report and an Audacity label track (the picture
// is MapPicture's).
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

} // namespace cli
