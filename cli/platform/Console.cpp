#include "platform/Console.h"

#include "common/FileNames.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace cli::platform
{

juce::StringArray commandLineArguments (int argc, char* argv[])
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (nameFromBytes (argv[i], std::strlen (argv[i]))); // a file name is bytes, not always UTF-8
    return args;
}

bool standardErrorIsTerminal() { return isatty (fileno (stderr)) != 0; }

} // namespace cli::platform
