#pragma once

// Force-included into every C++ file of the assertion build (ELOCITA_ASSERTIONS). A failed jassert
// then stops the run and names its place; JUCE itself would only log it and carry on.
#include <cstdio>
#include <cstdlib>

namespace elocita_assertions
{
[[noreturn]] inline void failed (const char* file, int line) noexcept
{
    std::fprintf (stderr, "jassert failed at %s:%d\n", file, line);
    std::fflush (stderr);
    std::abort();
}
} // namespace elocita_assertions

#define JUCE_LOG_CURRENT_ASSERTION ::elocita_assertions::failed (__FILE__, __LINE__);
