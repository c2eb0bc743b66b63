#include "platform/Console.h"

#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <shellapi.h>

namespace cli::platform
{

juce::StringArray commandLineArguments (int, char*[])
{
    // The messages are UTF-8 bytes, as on Linux: the console shows them as such, and a
    // redirected output receives them unchanged, without line ends turned into CR LF.
    SetConsoleOutputCP (CP_UTF8);
    _setmode (_fileno (stdout), _O_BINARY);
    _setmode (_fileno (stderr), _O_BINARY);

    // argv holds the names in the ANSI code page, which loses every character outside it.
    juce::StringArray args;
    int count = 0;
    if (auto** wide = CommandLineToArgvW (GetCommandLineW(), &count))
    {
        for (int i = 1; i < count; ++i)
            args.add (juce::String (wide[i]));
        LocalFree (wide);
    }
    return args;
}

bool standardErrorIsTerminal()
{
    // A console, not merely a character device (NUL is one too). The progress line moves back
    // with a carriage return only, which every Windows console understands.
    DWORD mode = 0;
    return GetConsoleMode (GetStdHandle (STD_ERROR_HANDLE), &mode) != 0;
}

} // namespace cli::platform
