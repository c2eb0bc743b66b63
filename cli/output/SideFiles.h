#pragma once

#include "output/SafeOutput.h"
#include "render/RenderData.h"
#include "render/RenderTargets.h"

// The side files of a render (report, labels, map) and the last step of every render: each file
// complete on the disk before any is moved into place.
namespace cli
{

// The temporary files of the side files, nullptr for those not asked for.
struct SideOutputs
{
    SafeOutput *report = nullptr, *labels = nullptr, *map = nullptr;
};

// Each side file is written whole into its temporary file; a failure leaves no file at all.
// Returns the error, or "".
juce::String writeSideFiles (const RenderFiles& files, const SideOutputs& sides, const RenderStats& stats);

// Every file on the disk before any is moved into place, so that a failure while writing
// leaves nothing behind; only a move can fail after the output is in place (`audioCommitted`
// says so), and then the message says what was written. Returns the error, or "".
juce::String commitAll (SafeOutput& output, const juce::String& outputPath, const RenderFiles& files, const SideOutputs& sides,
                        bool& audioCommitted);

} // namespace cli
