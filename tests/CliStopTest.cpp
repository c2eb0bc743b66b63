// The renderer stopped from outside: interrupted at any moment, its stdout closed, its files past
// the size limit. Whatever happens, no temporary file stays, no file is called failed for it,
// and the exit status says what happened. Runs the built executable.
#include "CliTestFiles.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <sys/resource.h>
#include <thread>

namespace
{
using namespace clitest;

// Small inputs of a batch, each `seconds` long.
juce::File makeInputs (const TempDir& tmp, int count, double seconds)
{
    const auto in = tmp / "in";
    for (int i = 0; i < count; ++i)
        writeAudio (in.getChildFile ("take" + juce::String (i) + ".wav"),
                    { testsig::whiteNoise (seconds, 48000, 0.2f, (unsigned) i + 1), testsig::sine (200.0 + 50 * i, seconds, 48000, 0.3f) },
                    48000);
    return in;
}

// Every output below `out`, each complete: as long as its input.
void expectOnlyWholeOutputs (const juce::File& out, int expectedSamples)
{
    for (const auto& f : out.findChildFiles (juce::File::findFiles, true, "*.wav"))
    {
        SCOPED_TRACE (f.getFileName());
        EXPECT_EQ (readAudio (f).getNumSamples(), expectedSamples);
    }
}

// True once the process has a handler for the signal (its status lists the signals it catches).
bool catches (pid_t pid, int signalNumber)
{
    const auto status = juce::File ("/proc/" + juce::String (pid) + "/status").loadFileAsString();
    const auto mask = status.fromFirstOccurrenceOf ("SigCgt:", false, false).trim().upToFirstOccurrenceOf ("\n", false, false);
    return (mask.getHexValue64() >> (signalNumber - 1) & 1) != 0;
}

bool waitUntil (const std::function<bool()>& ready)
{
    for (int i = 0; i < 5000; ++i)
    {
        if (ready())
            return true;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return false;
}
} // namespace

// SIGINT or SIGTERM at a moment drawn from a fixed seed, over the whole run: before the first
// file, in the middle of renders (also in the loudness pass), while files are moved into place.
TEST (CliStop, SignalAtAnyMomentStopsCleanly)
{
    TempDir tmp;
    constexpr int files = 6;
    constexpr double seconds = 0.5;
    const auto in = makeInputs (tmp, files, seconds);
    const auto out = tmp / "out";
    const auto log = tmp / "log.txt";

    struct Mode
    {
        const char* name;
        juce::StringArray args;
        int outputs; // when it is not stopped
    };
    const Mode modes[] = {
        { "batch", { "-j", "2", "-b", "64", "-o", out.getFullPathName(), in.getFullPathName() }, files },
        { "batch with loudness and reports",
          { "-j", "2", "-b", "64", "--loudness", "-20", "--report", out.getFullPathName(), "-o", out.getFullPathName(),
            in.getFullPathName() },
          files },
        { "one file",
          { "-b", "16", "--loudness", "-20", in.getChildFile ("take0.wav").getFullPathName(),
            out.getChildFile ("one.wav").getFullPathName() },
          1 },
    };

    std::mt19937 random (20261218u);
    for (int round = 0; round < 24; ++round)
    {
        const auto& mode = modes[(size_t) round % std::size (modes)];
        const int signalNumber = round % 2 == 0 ? SIGINT : SIGTERM;
        // Up to about as long as an uninterrupted run takes: some stops come after the end.
        const auto delay = std::uniform_int_distribution<int> (0, 700) (random);
        SCOPED_TRACE (juce::String (mode.name) + ", signal " + juce::String (signalNumber) + " after " + juce::String (delay) + " ms");

        out.deleteRecursively();
        out.createDirectory();
        const auto pid = startCli (mode.args, log);
        ASSERT_GT (pid, 0);
        // From the moment it takes the signal: before that it ends any program unheard.
        ASSERT_TRUE (waitUntil ([&] { return catches (pid, signalNumber); }));
        std::this_thread::sleep_for (std::chrono::milliseconds (delay));
        ::kill (pid, signalNumber);
        const auto ending = waitFor (pid);
        const auto said = log.loadFileAsString();

        EXPECT_EQ (ending.signal, 0) << said;
        if (ending.exitCode == 0)
            EXPECT_EQ (out.findChildFiles (juce::File::findFiles, true, "*.wav").size(), mode.outputs) << said;
        else
            EXPECT_EQ (ending.exitCode, 128 + signalNumber) << said;
        EXPECT_EQ (temporariesIn (out), juce::StringArray()) << said;
        EXPECT_FALSE (said.contains ("failed")) << said;
        expectOnlyWholeOutputs (out, (int) (seconds * 48000));
    }
}

// Like `elocita ... | head -1` once head has gone: every message meets a closed pipe, and the
// renders go on.
TEST (CliStop, ClosedStdoutAndStderrStopOnlyTheMessages)
{
    TempDir tmp;
    constexpr double seconds = 0.3;
    const auto in = makeInputs (tmp, 3, seconds);
    const auto out = tmp / "out";

    struct Case
    {
        const char* name;
        juce::StringArray args;
        int outputs;
    };
    const Case cases[] = {
        { "batch", { "-j", "2", "-o", out.getFullPathName(), in.getFullPathName() }, 3 },
        { "one file", { in.getChildFile ("take1.wav").getFullPathName(), out.getChildFile ("one.wav").getFullPathName() }, 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        out.deleteRecursively();
        out.createDirectory();
        int ends[2];
        ASSERT_EQ (::pipe (ends), 0);
        // The child gets only the writing end; the reading end is closed before it writes a byte.
        const auto pid = startCli (c.args, {}, ends[1], [&] { ::close (ends[0]); });
        ::close (ends[0]);
        ::close (ends[1]);
        const auto ending = waitFor (pid);
        EXPECT_EQ (ending.signal, 0) << "SIGPIPE ended it";
        EXPECT_EQ (ending.exitCode, 0);
        EXPECT_EQ (out.findChildFiles (juce::File::findFiles, true, "*.wav").size(), c.outputs);
        expectOnlyWholeOutputs (out, (int) (seconds * 48000));
        EXPECT_EQ (temporariesIn (out), juce::StringArray());
    }
}

// Under `ulimit -f` a write past the limit fails like a full disk would: that render ends with
// exit status 1 and says why, and leaves nothing.
TEST (CliStop, FileSizeLimitEndsTheRenderWithItsReason)
{
    TempDir tmp;
    const auto in = makeInputs (tmp, 2, 1.0); // 192 kB of 16-bit stereo audio each
    const auto out = tmp / "out";
    const auto log = tmp / "log.txt";

    struct Case
    {
        const char* name;
        juce::StringArray args;
    };
    const Case cases[] = {
        { "one file", { in.getChildFile ("take0.wav").getFullPathName(), out.getChildFile ("one.wav").getFullPathName() } },
        { "loudness pass",
          { "--loudness", "-20", in.getChildFile ("take0.wav").getFullPathName(), out.getChildFile ("one.wav").getFullPathName() } },
        { "batch", { "-o", out.getFullPathName(), in.getFullPathName() } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        out.deleteRecursively();
        out.createDirectory();
        const auto pid = startCli (c.args, log, -1,
                                   []
                                   {
                                       const rlimit limit { 100000, 100000 };
                                       ::setrlimit (RLIMIT_FSIZE, &limit);
                                   });
        const auto ending = waitFor (pid);
        const auto said = log.loadFileAsString();
        EXPECT_EQ (ending.signal, 0) << "SIGXFSZ ended it";
        EXPECT_EQ (ending.exitCode, 1) << said;
        EXPECT_TRUE (said.contains ("file size limit exceeded")) << said;
        EXPECT_FALSE (said.contains ("wrote")) << said;
        EXPECT_EQ (out.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0) << "nothing left";
    }
}
