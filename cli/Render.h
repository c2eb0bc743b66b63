#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <utility>
#include <vector>

class ElocitaProcessor;

// The command-line renderer: a file in, the whole plug-in chain, a file out.
namespace cli
{

enum ExitCode
{
    exitOk = 0,
    exitFailure = 1, // the input could not be read or the output not written
    exitUsage = 2    // the command line itself is wrong
};

struct Options
{
    juce::String inputPath, outputPath;
    int blockSize = 512;
    juce::String preset;                                  // index or name, empty for none
    std::vector<std::pair<juce::String, float>> settings; // --set id=value, in order
    bool quiet = false;
    bool help = false;
    bool version = false;
};

struct ParseResult
{
    Options options;
    juce::String error; // empty when the command line is usable
};

ParseResult parseArguments (const juce::StringArray& args);
juce::String usageText();

// Applies the preset and settings of the options to a processor; returns an error text or "".
juce::String applySettings (ElocitaProcessor& processor, const Options& options);

struct Outcome
{
    int exitCode = exitOk;
    juce::String message; // the error, or a one-line summary on success
};

using Progress = std::function<void (double fraction)>;

// Renders options.inputPath into options.outputPath through a fresh processor.
Outcome render (const Options& options, const Progress& progress = {});

} // namespace cli
