#pragma once

#include "command/Options.h"

// Several inputs (files and folders) rendered into one output folder, several at a time.
namespace cli
{

struct BatchJob
{
    juce::String inputPath, outputPath; // outputPath empty when the input was refused up front
    juce::String error;
};

// True for a file whose name says it is in a format elocita reads (not a hidden one): what a
// folder given as input contributes.
bool isReadable (const juce::File& f);

// Expands folders (recursively, the formats elocita reads) and names each output.
std::vector<BatchJob> planBatch (const Options& options);

// Renders the plan; prints messages, progress (on a terminal) and a summary; returns the exit code.
int runBatch (const Options& options, bool terminal);

} // namespace cli
