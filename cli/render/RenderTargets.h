#pragma once

#include "command/Options.h"
#include "common/FileNames.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

// The paths of one render: its input, its output and the side files asked for, checked before
// any work so that a refusal costs nothing.
namespace cli
{

struct RenderFiles
{
    juce::File input, output, report, labels, map; // side files empty when not asked for
};

// True when both paths name the same file, also through links.
bool sameFile (const juce::File& a, const juce::File& b);

// The writer of the format the file's extension names (formatTable), nullptr for none elocita writes.
std::unique_ptr<juce::AudioFormat> writableFormat (const juce::File& file);

// "a pipe", "a device", ... for what can be opened but is no file to decode; "" otherwise.
juce::String specialFileKind (const juce::File& file);

// Why a render may not go ahead: its exit code and message; no message when it may.
struct TargetProblem
{
    int exitCode = exitOk;
    juce::String message;
};

// Finds every file of the render (into `files`) and the output's format, and checks that each
// may be written without harm to the input or to another.
TargetProblem checkTargets (const Options& options, RenderFiles& files, std::unique_ptr<juce::AudioFormat>& outputFormat);

} // namespace cli
