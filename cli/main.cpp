#include "Render.h"

#include <cstdio>
#include <unistd.h>

int main (int argc, char* argv[])
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    const auto parsed = cli::parseArguments (args);

    if (parsed.options.help)
    {
        std::fputs (cli::usageText().toRawUTF8(), stdout);
        return cli::exitOk;
    }

    if (parsed.options.version)
    {
        std::printf ("elocita %s\n", ELOCITA_VERSION_STRING);
        return cli::exitOk;
    }

    if (parsed.error.isNotEmpty())
    {
        std::fprintf (stderr, "elocita: %s\nTry 'elocita --help'.\n", parsed.error.toRawUTF8());
        return cli::exitUsage;
    }

    const bool showProgress = ! parsed.options.quiet && isatty (fileno (stderr)) != 0;
    int lastPercent = -1;

    auto progress = [&] (double fraction)
    {
        if (! showProgress)
            return;

        const int percent = (int) (fraction * 100.0);
        if (percent != lastPercent)
        {
            lastPercent = percent;
            std::fprintf (stderr, "\rrendering %3d%%", percent);
            std::fflush (stderr);
        }
    };

    const auto outcome = cli::render (parsed.options, progress);

    if (showProgress && lastPercent >= 0)
        std::fputs ("\n", stderr);

    if (outcome.exitCode != cli::exitOk)
    {
        std::fprintf (stderr, "elocita: %s\n", outcome.message.toRawUTF8());
        return outcome.exitCode;
    }

    if (! parsed.options.quiet)
        std::printf ("%s\n", outcome.message.toRawUTF8());

    return cli::exitOk;
}
