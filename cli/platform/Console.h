#pragma once

#include <juce_core/juce_core.h>

// The command line and the console, as each system hands them over: on Linux the arguments
// are bytes taken as UTF-8 (Console.cpp); on Windows they are read as UTF-16 from the process's
// own command line, and the console is switched to UTF-8 (ConsoleWindows.cpp).
namespace cli::platform
{

// Call first in main: the arguments after the program's name.
juce::StringArray commandLineArguments (int argc, char* argv[]);

// True when the standard error is a terminal, which gets the progress line.
bool standardErrorIsTerminal();

} // namespace cli::platform
