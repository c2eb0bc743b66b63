#pragma once

#include "render/RenderData.h"

#include <juce_core/juce_core.h>

#include <mutex>

// The command-line renderer: a file in, the whole plug-in chain, a file out.
namespace cli
{

// Renders options.inputPath into options.outputPath through a fresh processor, with the side
// files the options ask for.
Outcome render (const Options& options, const Progress& progress = {});

// Measures options.inputPath without writing any audio: its own figures, and with the processing
// (for --level, --loudness or a report) what a render would do and give.
Outcome measure (const Options& options, bool withProcessing);

// Where the side file of the given extension goes for a single render.
juce::File sideFile (const Options& options, bool requested, const juce::String& path, const char* extension);

// Held while a processor is built and set up: JUCE's parameter trees and timers share
// process-wide singletons that are not meant to be set up from several threads at once.
std::mutex& processorSetupMutex();

} // namespace cli
