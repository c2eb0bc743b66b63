#pragma once

#include "command/Options.h"

#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

class ElocitaProcessor;

// The command line of the renderer: parsed and checked before any file is opened, its help,
// and the presets and settings it applies to a processor.
namespace cli
{

struct ParseResult
{
    Options options;
    juce::String error; // empty when the command line is usable
};

ParseResult parseArguments (const juce::StringArray& args);
juce::String usageText();
juce::String presetListText(); // number, category and name, one preset a line

// Applies the preset and settings of the options to a processor; returns an error text or "".
juce::String applySettings (ElocitaProcessor& processor, const Options& options);

// The settings in force on a processor, as "id" -> plain value, for reports.
std::vector<std::pair<juce::String, float>> currentSettings (ElocitaProcessor& processor);

} // namespace cli
