#pragma once

// Force-included into every C++ file of the assertion build (ELOCITA_ASSERTIONS). A failed jassert
// then stops the run and names its place; JUCE itself would only log it and carry on.
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace elocita_assertions
{
// JUCE's assertions that only say a file is damaged or of a kind JUCE does not read, which is
// what the fuzzers feed it: those are the reader's answer, not a fault.
inline bool describesTheInput (const char* file, int line) noexcept
{
    struct Place
    {
        const char* file;
        int line;
    };
    static constexpr Place places[] = {
        { "juce_MP3AudioFormat.cpp", 529 }, // "free format" MP3 frames
    };
    for (const auto& p : places)
    {
        const auto n = std::strlen (file), m = std::strlen (p.file);
        if (line == p.line && n >= m && std::strcmp (file + n - m, p.file) == 0)
            return true;
    }
    return false;
}

inline void failed (const char* file, int line) noexcept
{
    if (describesTheInput (file, line))
        return;
    std::fprintf (stderr, "jassert failed at %s:%d\n", file, line);
    std::fflush (stderr);
    std::abort();
}
} // namespace elocita_assertions

#define JUCE_LOG_CURRENT_ASSERTION ::elocita_assertions::failed (__FILE__, __LINE__);
