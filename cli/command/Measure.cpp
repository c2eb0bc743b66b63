/*
 * Flattens the inputs into a list of files, runs each through cli::measure and prints a table row
 * for it, gathering the same figures as JSON when a report is asked for. The report path is
 * checked and its SafeOutput opened before the loop, so an unusable path ends the run before any
 * measuring. A file that fails is counted and passed over, and the report is committed only after
 * the loop. Unsearched folders do not stop the run either, but like failed files they turn the
 * final exit code into a failure.
 */
#include "command/Measure.h"

#include "command/Batch.h"
#include "output/Report.h"
#include "output/SafeOutput.h"
#include "render/RenderTargets.h"
#include "render/Renderer.h"

#include <cstdio>

namespace cli
{

namespace
{
    // The inputs, folders searched as a batch searches them.
    juce::StringArray expandInputs (const Options& options, juce::StringArray& problems)
    {
        juce::StringArray result;
        for (const auto& arg : options.inputs)
        {
            const auto file = fileFromArgument (arg);
            if (! isFolder (file))
            {
                // No check that the file exists or can be read: a bad name given outright goes on
                // to cli::measure, whereas unreadable files found in a folder are dropped below.
                result.add (arg);
                continue;
            }
            auto listing = filesBelow (file);
            problems.addArray (listing.problems);
            auto& found = listing.files;
            // Sorted within each folder only, so the order of the arguments is kept: "z.wav a"
            // gives z.wav first, then the files of a.
            found.sort();
            // Hidden names are judged by the path below the folder: ".x.wav" and "b/.x.wav" are
            // left out, but a hidden folder that was itself the argument is still searched.
            for (const auto& f : found)
                if (isReadable (f) && ! f.getRelativePathFrom (file).startsWith (".") && ! f.getRelativePathFrom (file).contains ("/."))
                    result.add (f.getFullPathName());
        }
        return result;
    }

    juce::String figure (double value, int decimals = 1)
    {
        return std::isfinite (value) ? juce::String (value, decimals) : juce::String ("-inf");
    }

    // Only a plus sign has to be added: 3.2 gives "+3.2" and -1.5 brings its own minus. The sign
    // is chosen before rounding, so 0.04 gives "+0.0".
    juce::String signedFigure (double value) { return (value > 0.0 ? "+" : "") + figure (value); }

    // One row: what the input is, then what would be done to it.
    juce::String row (const juce::String& name, const RenderStats& s)
    {
        const auto in = s.input.value_or (Loudness {});
        double dc = 0.0;
        // The channel furthest from zero wins and keeps its sign: offsets of 0.001 and -0.003 show
        // as -0.0030.
        for (const auto d : s.dcOffset)
            dc = std::abs (d) > std::abs (dc) ? d : dc;
        // Padding only widens: a figure longer than its column is not cut but pushes the rest of
        // the row to the right.
        auto text = figure (in.integratedLufs).paddedLeft (' ', 7) + figure (in.rangeLu).paddedLeft (' ', 6)
                    + figure (in.truePeakDb).paddedLeft (' ', 7) + figure (in.samplePeakDb).paddedLeft (' ', 7)
                    + juce::String (dc, 4).paddedLeft (' ', 8);
        text << (s.leveling ? (signedFigure (s.leveling->minGainDb) + ".." + signedFigure (s.leveling->maxGainDb)) : juce::String ("-"))
                    .paddedLeft (' ', 13);
        // The compressor's deepest cut, as the limit column gives the limiter's depth.
        text << (s.compression ? figure (s.compression->maxReductionDb) : juce::String ("-")).paddedLeft (' ', 7);
        text << (s.loudnessGainDb ? signedFigure (*s.loudnessGainDb) : juce::String ("-")).paddedLeft (' ', 7);
        // "0.0" means the loudness gain was applied without limiting, "-" that there was no
        // loudness gain at all.
        text << (s.limiting ? figure (s.limiting->depthDb) : juce::String (s.loudnessGainDb ? "0.0" : "-")).paddedLeft (' ', 7);
        // The limit column is what the cap allowed; this one, what the target would have taken.
        juce::String needs ("-");
        if (s.target && s.target->capped)
            needs = std::isfinite (s.target->neededLimitingDb) ? figure (s.target->neededLimitingDb) : juce::String (">30");
        text << needs.paddedLeft (' ', 7);
        // The output can be measured for the report alone, so its loudness is shown only when a
        // loudness gain was applied.
        text << (s.output && s.loudnessGainDb ? figure (s.output->integratedLufs) : juce::String ("-")).paddedLeft (' ', 7);
        // A miss below 0.05 LU would round to "0.0 LU short" at one decimal, so it goes
        // unmentioned.
        if (s.target && s.target->capped && s.target->missedLu >= 0.05)
            text << "  capped: " << figure (s.target->missedLu) << " LU short";
        return text + "  " + name;
    }

    // The report's path, checked before any work as a render checks its side files: no device,
    // pipe, socket or folder, never an input, and an existing file only with -y.
    TargetProblem refusedReport (const Options& options, const juce::StringArray& inputs)
    {
        const auto file = fileFromArgument (options.reportPath);
        if (const auto problem = checkNotDevice (file, options.reportPath, options.reportPath == "-"); problem.isNotEmpty())
            return { exitUsage, problem };
        // These are the expanded inputs, so a file found inside a folder is protected as well, and
        // -y does not lift this refusal.
        for (const auto& input : inputs)
            if (sameFile (fileFromArgument (input), file))
                return { exitUsage, "refusing to write the report over the input file '" + input + "': choose another path" };
        if (const auto problem = checkTarget (file, options.overwrite, options.reportPath); problem.isNotEmpty())
            return { exitFailure, problem };
        // An empty message means the path may be used; the caller tests the message, not the exit
        // code.
        return {};
    }
} // namespace

int runMeasure (const Options& options, bool terminal)
{
    juce::StringArray problems; // folders that could not be searched: said, and a failure
    const auto inputs = expandInputs (options, problems);
    for (const auto& problem : problems)
        std::fprintf (stderr, "elocita: %s\n", printable (problem).c_str());
    if (inputs.isEmpty())
    {
        std::fprintf (stderr, "elocita: no audio files found in the inputs\n");
        return exitFailure;
    }
    std::unique_ptr<SafeOutput> report;
    if (options.report)
    {
        if (const auto problem = refusedReport (options, inputs); problem.message.isNotEmpty())
        {
            std::fprintf (stderr, "elocita: %s\n", printable (problem.message).c_str());
            return problem.exitCode;
        }
        report = std::make_unique<SafeOutput> (fileFromArgument (options.reportPath), options.overwrite, options.reportPath);
        if (! report->ok())
        {
            std::fprintf (stderr, "elocita: %s\n", printable (report->error).c_str());
            return exitFailure;
        }
    }

    if (! options.quiet)
        std::printf ("%s\n", "   LUFS    LRA   dBTP   dBFS      DC   level (dB)   comp gain dB  limit  needs  -> LUFS  file");
    juce::StringArray json;
    int failed = 0;
    for (const auto& input : inputs)
    {
        Options o = options;
        o.inputPath = input;
        o.outputPath = input; // what the notes on the chain's result name
        // The report is one array for all inputs, written after the loop, so side files are off in
        // this copy. Whether the processing has to run is therefore read from the original
        // options.
        o.report = o.labels = o.map = false;
        // The processing runs only for the figures that need it: the chain's, and the report's
        // (words, events, the processed loudness).
        const auto outcome = cli::measure (o, options.level || options.loudnessLufs || options.report);
        for (const auto& note : outcome.notes)
            std::fprintf (stderr, "elocita: %s\n", printable (note).c_str());
        if (outcome.exitCode != exitOk)
        {
            ++failed;
            std::fprintf (stderr, "elocita: %s\n", printable (outcome.message).c_str());
            // Codes from 128 up follow the shell's convention for a run ended by a signal (130 for
            // an interrupt). They stop the remaining inputs too, and the report is left
            // uncommitted.
            if (outcome.exitCode >= 128)
                return outcome.exitCode;
            continue;
        }
        if (! options.quiet)
            std::printf ("%s\n", printable (row (input, outcome.stats)).c_str());
        auto stats = outcome.stats;
        // The path was only lent for the notes; no audio was written, so the report must not name
        // an output.
        stats.outputPath = {};
        json.add (reportJson (stats).trim());
    }
    juce::ignoreUnused (terminal);

    if (report != nullptr)
    {
        // Failed files have no element here. When every one failed the text is still a valid,
        // empty array.
        const auto text = "[\n" + json.joinIntoString (",\n") + "\n]\n";
        auto stream = report->createStream();
        const bool wrote = stream != nullptr && stream->writeText (text, false, false, "\n");
        // The stream is destroyed before written() and commit() are asked, so it is finished with
        // the file by then.
        stream.reset();
        if (! wrote || ! report->written() || ! report->commit())
        {
            std::fprintf (stderr, "elocita: %s\n", printable (report->error.isNotEmpty() ? report->error : report->writeFailure()).c_str());
            return exitFailure;
        }
    }
    return failed > 0 || ! problems.isEmpty() ? exitFailure : exitOk;
}

} // namespace cli
