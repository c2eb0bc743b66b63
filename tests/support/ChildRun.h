#pragma once

#include <string>
#include <vector>

// A program run to its end as a test needs it: its arguments passed as bytes, whatever they hold,
// its stdout and stderr collected, and how it ended told as it happened. JUCE's ChildProcess
// reports a child killed by a signal as exit 0, so a crash would pass a test that expects success.
namespace testsupport
{

struct ChildEnding
{
    bool started = false;
    int exitCode = -1; // -1 unless the child exited by itself
    int signal = 0; // the signal that ended the child, 0 when it exited
    bool timedOut = false; // killed (SIGKILL) when it outlived the time allowed
    std::string output; // stdout and stderr, interleaved as written

    // "exit 0", "killed by signal 11 (Segmentation fault)", "timed out", "not started"
    std::string describe() const;
};

// Runs argv[0] (searched on PATH when it holds no '/') with the arguments that follow, in the
// folder `workingFolder` when one is given.
ChildEnding runChild (const std::vector<std::string>& argv, int timeoutMs = 120000, const std::string& workingFolder = {});

} // namespace testsupport
