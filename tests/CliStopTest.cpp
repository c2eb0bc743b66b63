// The renderer stopped from outside: interrupted at any moment, its stdout closed, its files past
// the size limit. Whatever happens, no temporary file stays, no file is called failed for it,
// and the exit status says what happened. Runs the built executable.
#include "CliTestFiles.h"
#include "TestSignals.h"
#include "command/CommandLine.h"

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

// With `>&-` or `2>&-` the renderer's own files would take the numbers 1 and 2 and receive the
// messages meant for them: one worker's word about a file would land in the audio another worker
// is writing. The outputs are the same bytes as with both streams open, over a few runs (which
// file takes which number depends on the workers' timing).
TEST (CliStop, ClosedStandardDescriptorsNeverReceiveMessages)
{
    TempDir tmp;
    const auto in = tmp / "in";
    // Renders and refusals in turn: whenever one worker says something, the other is likely writing.
    for (int i = 10; i < 26; ++i)
    {
        writeAudio (in.getChildFile ("take" + juce::String (i) + "-a.wav"),
                    { testsig::whiteNoise (0.3, 48000, 0.2f, (unsigned) i), testsig::sine (100.0 + 20 * i, 0.3, 48000, 0.3f) }, 48000);
        in.getChildFile ("take" + juce::String (i) + "-b.wav").replaceWithText ("no audio");
    }
    const auto args = [&] (const juce::File& out)
    { return juce::StringArray { "-j", "2", "-b", "64", "-o", out.getFullPathName(), in.getFullPathName() }; };

    const auto expected = tmp / "expected";
    const auto normal = waitFor (startCli (args (expected), tmp / "log.txt"));
    ASSERT_EQ (normal.exitCode, 1) << (tmp / "log.txt").loadFileAsString();
    const auto outputs = expected.findChildFiles (juce::File::findFiles, false, "*.wav");
    ASSERT_EQ (outputs.size(), 16);

    struct Case
    {
        const char* name;
        std::vector<int> closed;
    };
    const Case cases[] = { { "stdout and stderr", { 1, 2 } }, { "stderr", { 2 } }, { "stdout", { 1 } }, { "all three", { 0, 1, 2 } } };
    for (const auto& c : cases)
    {
        for (int round = 0; round < 3; ++round)
        {
            SCOPED_TRACE (juce::String (c.name) + " closed, run " + juce::String (round + 1));
            const auto out = tmp / "out";
            out.deleteRecursively();
            const auto ending = waitFor (startCli (args (out), tmp / "log.txt", -1,
                                                   [&]
                                                   {
                                                       for (const int fd : c.closed)
                                                           ::close (fd);
                                                   }));
            EXPECT_EQ (ending.signal, 0);
            EXPECT_EQ (ending.exitCode, 1);
            int differing = 0;
            for (const auto& e : outputs)
            {
                juce::MemoryBlock want, got;
                e.loadFileAsData (want);
                out.getChildFile (e.getFileName()).loadFileAsData (got);
                differing += got == want ? 0 : 1;
            }
            EXPECT_EQ (differing, 0) << "of " << outputs.size() << " outputs";
            EXPECT_EQ (temporariesIn (out), juce::StringArray());
        }
    }
}

// SIGHUP (a closed terminal) stops a render like SIGINT and SIGTERM, and the help and the README
// give each its exit status.
TEST (CliStop, EachStopSignalHasTheStatusTheHelpGives)
{
    TempDir tmp;
    const auto in = makeInputs (tmp, 2, 2.0);
    const auto readme = juce::File (ELOCITA_SOURCE_DIR).getChildFile ("README.md").loadFileAsString();
    const auto help = cli::usageText();
    struct Case
    {
        int signalNumber;
        const char* name;
    };
    for (const auto& c : { Case { SIGINT, "SIGINT" }, Case { SIGTERM, "SIGTERM" }, Case { SIGHUP, "SIGHUP" } })
    {
        SCOPED_TRACE (c.name);
        EXPECT_TRUE (help.contains (c.name)) << help;
        const auto status = juce::String (128 + c.signalNumber);
        EXPECT_TRUE (help.contains (status)) << help;
        EXPECT_TRUE (readme.contains (c.name));
        EXPECT_TRUE (readme.contains ("exit status is 130, 143 or 129"));

        const auto out = tmp / "out";
        out.deleteRecursively();
        const auto pid = startCli ({ "-b", "16", "-o", out.getFullPathName(), in.getFullPathName() }, tmp / "log.txt");
        ASSERT_TRUE (waitUntil ([&] { return catches (pid, c.signalNumber); }));
        ::kill (pid, c.signalNumber);
        const auto ending = waitFor (pid);
        EXPECT_EQ (ending.signal, 0);
        EXPECT_EQ (ending.exitCode, 128 + c.signalNumber) << (tmp / "log.txt").loadFileAsString();
        EXPECT_EQ (temporariesIn (out), juce::StringArray());
    }
}
