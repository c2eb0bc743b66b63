#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <utility>
#include <vector>

// What the command line asks the renderer for, as the parser leaves it (CommandLine.h).
namespace cli
{

enum ExitCode
{
    exitOk = 0,
    exitFailure = 1, // the input could not be read or the output not written
    exitUsage = 2 // the command line itself is wrong
};

struct Options
{
    juce::String inputPath, outputPath; // one file: INPUT OUTPUT
    juce::StringArray inputs; // several files and folders, with outputDir
    juce::String outputDir; // set for a batch
    juce::String suffix = "-elocita"; // batch output names: <input name><suffix>.<ext>
    juce::String format; // batch output format (wav, flac, aiff, ogg); empty keeps the input's
    int jobs = 0; // files rendered in parallel; 0 for the number of cores

    int blockSize = 512;
    juce::String preset; // index or name, empty for none
    std::vector<std::pair<juce::String, float>> settings; // --set id=value, in order

    bool overwrite = false; // replace existing outputs
    bool salvage = false; // render what can be decoded of a damaged input

    bool level = false; // bring every voice and section to one level before the loudness target
    std::optional<double> loudnessLufs; // integrated loudness target
    std::optional<double> loudnessMonoLufs; // a named target's level for mono files, when it has one
    juce::String loudnessName; // the named target (podcast, ebu, atsc), empty for a number
    double truePeakDb = -1.0; // ceiling that the loudness gain never crosses
    bool limiter = true; // peaks over the ceiling go through a true-peak limiter
    double maxLimitingDb = 6.0; // the most limiting the loudness pass may take (see LoudnessPass.h)
    bool compress = false; // the speech compressor before the loudness pass: with --level or a named target

    // Side files; in a batch the paths name folders (the output folder for beside the outputs).
    bool report = false, labels = false, map = false;
    juce::String reportPath, labelsPath, mapPath;

    bool measure = false; // --measure: measure the inputs and what would be done, write no audio
    bool quiet = false;
    bool help = false;
    bool version = false;
    bool listPresets = false;

    bool isBatch() const { return outputDir.isNotEmpty(); }
};

// The loudness target of a file with this many channels (a named target may differ for mono).
double loudnessTarget (const Options& options, int channels);

} // namespace cli
