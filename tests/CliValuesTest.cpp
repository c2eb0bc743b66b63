// Option values that are empty or malformed, the default number of workers, and the tests' own
// view of how a child process ended.
#include "CliTestFiles.h"
#include "command/CommandLine.h"
#include "common/Cores.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <thread>

using clitest::runCli;

// Every option that takes a value refuses an empty one (a shell variable never set) and one that
// is not wholly a value, as the command line's other mistakes are: exit 2 and what is wrong.
TEST (CliValues, EmptyOrMalformedValuesAreRefused)
{
    const juce::String in = juce::String (ELOCITA_SOURCE_DIR) + "/Resources/voice.wav";
    struct Case
    {
        juce::StringArray args;
        const char* says;
    };
    const Case cases[] = {
        { { "--preset", "" }, "preset is empty" },
        { { "--set", "" }, "'--set' is empty" },
        { { "--block", "" }, "'--block' is empty" },
        { { "--block", " " }, "'--block' is empty" },
        { { "--loudness", "" }, "'--loudness' is empty" },
        { { "--loudness", "-16", "--true-peak", "" }, "'--true-peak' is empty" },
        { { "--loudness", "-16", "--max-limiting", "" }, "'--max-limiting' is empty" },
        { { "--report", "" }, "'--report' is empty" },
        { { "--labels", "" }, "'--labels' is empty" },
        { { "--map", "" }, "'--map' is empty" },
        { { "-o", "" }, "'--output-dir' is empty" },
        { { "-o", "/tmp/elocita-never", "--suffix", "" }, "'--suffix' is empty" },
        { { "-o", "/tmp/elocita-never", "--format", "" }, "'--format' is empty" },
        { { "-o", "/tmp/elocita-never", "-j", "" }, "'--jobs' is empty" },
        { { "--loudness", "1-2" }, "loudness '1-2' is not a number" },
        { { "--loudness", "-16x" }, "loudness '-16x' is not a number" },
        { { "--loudness", "." }, "loudness '.' is not a number" },
        { { "--loudness", "--16" }, "loudness '--16' is not a number" },
        { { "--loudness", "-1e" }, "loudness '-1e' is not a number" },
        { { "--loudness", "-16", "--true-peak", "-1.0.0" }, "true peak '-1.0.0' is not a number" },
        { { "--loudness", "-16", "--max-limiting", "6-" }, "max limiting '6-' is not a number" },
        { { "--loudness", "-16", "--max-limiting", "nan" }, "max limiting 'nan' is not a number" },
        { { "--set", "mix=5-0" }, "ID=NUMBER" },
        { { "--set", "mix=" }, "ID=NUMBER" },
        { { "--block", "+-3" }, "block size" },
    };
    for (const auto& c : cases)
    {
        auto args = c.args;
        args.addArray ({ in, "/tmp/elocita-never-written.wav" });
        SCOPED_TRACE (args.joinIntoString (" "));
        const auto run = runCli (args);
        EXPECT_EQ (run.exitCode, 2) << run.output;
        EXPECT_TRUE (run.output.contains (c.says)) << run.output;
    }
    EXPECT_FALSE (juce::File ("/tmp/elocita-never-written.wav").exists());
    EXPECT_FALSE (juce::File ("/tmp/elocita-never").exists());

    // Well-formed values still pass, an empty one overridden by a later one does no harm.
    for (const auto& args : { juce::StringArray { "--loudness", "", "--loudness", "-16", "a", "b" },
                              juce::StringArray { "-b", " 256 ", "--set", "mix=+5.5", "a", "b" },
                              juce::StringArray { "--loudness", " -1.6e1 ", "--true-peak", "+0", "a", "b" } })
    {
        SCOPED_TRACE (args.joinIntoString (" "));
        const auto parsed = cli::parseArguments (args);
        EXPECT_TRUE (parsed.error.isEmpty()) << parsed.error;
    }
}

// A batch starts as many workers as there are cores it may run on (taskset, a cpuset), not every
// core of the machine.
TEST (CliValues, DefaultJobsAreTheCoresTheProcessMayRunOn)
{
    cpu_set_t all;
    ASSERT_EQ (::sched_getaffinity (0, sizeof (all), &all), 0);
    EXPECT_EQ (cli::usableCores(), CPU_COUNT (&all));

    std::vector<size_t> allowed;
    for (size_t cpu = 0; cpu < CPU_SETSIZE && allowed.size() < 3; ++cpu)
        if (CPU_ISSET (cpu, &all))
            allowed.push_back (cpu);
    for (size_t n = 1; n <= allowed.size(); ++n)
    {
        // On a thread of its own: the mask is the calling thread's.
        int seen = 0;
        std::thread (
            [&]
            {
                cpu_set_t some;
                CPU_ZERO (&some);
                for (size_t i = 0; i < n; ++i)
                    CPU_SET (allowed[i], &some);
                if (::sched_setaffinity (0, sizeof (some), &some) == 0)
                    seen = cli::usableCores();
            })
            .join();
        EXPECT_EQ (seen, (int) n);
    }
}

// A child killed by a signal is no success, whatever it printed.
TEST (CliValues, TheTestsSeeAChildKilledByASignal)
{
    const auto crash = testsupport::runChild ({ "sh", "-c", "echo before; kill -SEGV $$" });
    EXPECT_TRUE (crash.started);
    EXPECT_EQ (crash.signal, SIGSEGV);
    EXPECT_NE (crash.exitCode, 0);
    EXPECT_EQ (crash.output, "before\n");
    EXPECT_NE (crash.describe().find ("killed by signal 11"), std::string::npos) << crash.describe();
    EXPECT_NE (clitest::runTool ({ "sh", "-c", "kill -ABRT $$" }), 0);

    const auto exited = testsupport::runChild ({ "sh", "-c", "exit 3" });
    EXPECT_EQ (exited.exitCode, 3);
    EXPECT_EQ (exited.signal, 0);
    const auto late = testsupport::runChild ({ "sleep", "10" }, 200);
    EXPECT_TRUE (late.timedOut);
    EXPECT_NE (late.exitCode, 0);
}
