#include "platform/Console.h"

#include <cstdio>
#include <unistd.h>

namespace cli::platform
{

juce::StringArray commandLineArguments (int argc, char* argv[])
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));
    return args;
}

bool standardErrorIsTerminal() { return isatty (fileno (stderr)) != 0; }

} // namespace cli::platform
