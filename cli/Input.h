#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

// Checks an input file before it is rendered. JUCE's readers fill whatever they cannot decode
// with silence and report success, so a damaged file would come out as a complete render; these
// checks compare what a file's header declares with what the file can deliver.
namespace cli
{

struct InputCheck
{
    juce::String error;               // the file cannot be used at all (folder, permission, encoding, ...)
    juce::String damage;              // the file is damaged: usable only with --salvage
    juce::int64 decodableFrames = -1; // frames that decode cleanly from the start; -1 when the reader knows
    juce::int64 declaredFrames = -1;  // frames the header declares; -1 when unknown
};

// Only looks at the file itself; the reader is opened afterwards.
InputCheck checkInput (const juce::File& file);

// "1.2 MB", "44 bytes"; "0:03.2"
juce::String describeSize (juce::int64 bytes);
juce::String describeTime (double seconds);

} // namespace cli
