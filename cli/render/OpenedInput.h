#pragma once

#include "input/InputWatch.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

// An input opened for a render or a measurement: checked (input/InputCheck), its reader over
// what decodes, its layout, and the watch that tells whether it changed while it was read.
namespace cli
{

struct OpenedInput
{
    std::unique_ptr<InputWatch> watch;
    std::unique_ptr<juce::AudioFormatReader> reader;
    int channels = 0;
    double sampleRate = 0;
    juce::int64 length = 0; // the frames that decode
    juce::int64 missingFrames = 0; // declared but not decoded (with --salvage)

    // Opens `file`, named `shown` in the messages; the check's remarks go to `notes`. An error
    // text (the file cannot be rendered), or "".
    juce::String open (const juce::File& file, const juce::String& shown, bool salvage, juce::StringArray& notes);

    // After the last read: the error a file that changed while it was read fails with, or "".
    juce::String changed (const juce::String& shown) const;
};

} // namespace cli
