/*
 * Runs one invocation of the program: it parses the arguments, answers requests that need no
 * render, then passes control to measuring, to a batch or to a single render, whose outcome
 * becomes the exit code. What is printed here as a result goes to stdout; progress, notes and
 * errors go to stderr, so the two can be redirected apart.
 */
#include "command/Batch.h"
#include "command/CommandLine.h"
#include "command/Measure.h"
#include "common/FileNames.h"
#include "output/SafeOutput.h"
#include "platform/Console.h"
#include "render/Renderer.h"

#include <cstdio>

int main (int argc, char* argv[])
{
    cli::keepStandardDescriptorsOpen(); // before any file is opened
    cli::installSignalHandling(); // before any thread starts

    const auto args = cli::platform::commandLineArguments (argc, argv);
    const auto parsed = cli::parseArguments (args);
    const auto& options = parsed.options;

    // Help and version come before the check of parsed.error, so a parse error beside them is not
    // reported.
    if (options.help)
    {
        std::fputs (cli::usageText().toRawUTF8(), stdout);
        return cli::exitOk;
    }

    if (options.version)
    {
        std::printf ("elocita %s\n", ELOCITA_VERSION_STRING);
        return cli::exitOk;
    }

    if (parsed.error.isNotEmpty())
    {
        std::fprintf (stderr, "elocita: %s\nTry 'elocita --help'.\n", cli::printable (parsed.error).c_str());
        return cli::exitUsage;
    }

    if (options.listPresets)
    {
        std::fputs (cli::presetListText().toRawUTF8(), stdout);
        return cli::exitOk;
    }

    const bool terminal = ! options.quiet && cli::platform::standardErrorIsTerminal();

    if (options.measure)
        return cli::runMeasure (options, terminal);

    if (options.isBatch())
        return cli::runBatch (options, terminal);

    // -1 stands for "nothing drawn yet": the first call differs from it even at 0 %, and the
    // closing newline is left out if no progress was shown.
    int lastPercent = -1;
    auto progress = [&] (double fraction)
    {
        if (! terminal)
            return;

        const int percent = (int) (fraction * 100.0);
        if (percent != lastPercent)
        {
            lastPercent = percent;
            std::fprintf (stderr, "\rrendering %3d%%", percent);
            std::fflush (stderr);
        }
    };

    const auto outcome = cli::render (options, progress);

    if (terminal && lastPercent >= 0)
        std::fputs ("\n", stderr);

    // Notes are printed for failed renders too, and quiet does not silence them.
    for (const auto& note : outcome.notes)
        std::fprintf (stderr, "elocita: %s\n", cli::printable (note).c_str());

    if (outcome.exitCode != cli::exitOk)
    {
        std::fprintf (stderr, "elocita: %s\n", cli::printable (outcome.message).c_str());
        return outcome.exitCode; // 128 + the signal when one stopped it
    }

    if (! options.quiet)
        std::printf ("%s\n", cli::printable (outcome.message).c_str());

    return cli::exitOk;
}
