// An input that changes while the renderer reads it (another program rewriting it, a recorder
// still writing it, a file replaced by a rename) fails that file with what changed, in every way
// of reading it, and nothing of it is written. The file is changed in-process at a chosen read
// (setInputReadObserver), so each case happens the same way on every run.
#include "CliTestFiles.h"
#include "TestSignals.h"
#include "command/Batch.h"
#include "command/CommandLine.h"
#include "command/Measure.h"
#include "input/InputWatch.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace
{
using namespace clitest;

// What runs printed on stderr, read back from a file the descriptor pointed at meanwhile.
struct StderrCapture
{
    juce::File file;
    int saved = -1;
    explicit StderrCapture (const juce::File& f) : file (f)
    {
        std::fflush (stderr);
        saved = ::dup (2);
        const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2 (fd, 2);
        ::close (fd);
    }
    juce::String finish()
    {
        std::fflush (stderr);
        ::dup2 (saved, 2);
        ::close (saved);
        return file.loadFileAsString();
    }
};

struct ObserverReset
{
    ~ObserverReset() { cli::setInputReadObserver ({}); }
};

// The changes, each made once at a read in the middle of the audio; the bytes are those of the
// file the case starts from.
struct Change
{
    const char* name;
    std::function<void (const juce::File&, juce::int64 size)> apply;
    juce::String says; // in the message
};

juce::int64 sizeOf (const juce::File& f) { return f.getSize(); }

} // namespace

TEST (CliInputChange, AnInputChangedWhileItIsReadFailsWholeEveryWayItIsRead)
{
    TempDir tmp;
    const double rate = 48000;
    const auto speech = testsig::continuousSpeech (6.0, rate, 7);
    const auto original = tmp / "original.wav";
    writeAudio (original, { speech, speech }, rate, 16);
    const auto size = sizeOf (original);
    const auto half = size / 2;

    const Change changes[] = {
        { "shrink", [&] (const juce::File& f, juce::int64) { ASSERT_EQ (::truncate (f.getFullPathName().toRawUTF8(), half), 0); },
          "it shrank from " + juce::String (size) + " to " + juce::String (half) + " bytes" },
        { "grow",
          [] (const juce::File& f, juce::int64)
          {
              juce::FileOutputStream out (f); // appends
              const std::vector<char> more (4096, 1);
              ASSERT_TRUE (out.write (more.data(), more.size()));
          },
          "it grew from " + juce::String (size) + " to " + juce::String (size + 4096) + " bytes" },
        { "replace by rename",
          [&] (const juce::File& f, juce::int64)
          {
              const auto other = f.getSiblingFile ("other.wav");
              ASSERT_TRUE (original.copyFileTo (other));
              ASSERT_EQ (std::rename (other.getFullPathName().toRawUTF8(), f.getFullPathName().toRawUTF8()), 0);
          },
          "it was replaced by another file" },
        // Cut to its header and grown back to its size: the read between came up short.
        { "shrink and grow back",
          [&] (const juce::File& f, juce::int64 reads)
          {
              if (reads == 0)
                  ASSERT_EQ (::truncate (f.getFullPathName().toRawUTF8(), 44), 0);
              else
                  ASSERT_EQ (::truncate (f.getFullPathName().toRawUTF8(), size), 0);
          },
          "came up short of its " + juce::String (size) + " bytes" },
    };
    struct Way
    {
        const char* name;
        juce::StringArray options;
        bool batch, measure;
    };
    const juce::StringArray loudness { "--level", "--loudness", "podcast" };
    const Way ways[] = { { "single", {}, false, false },   { "single, loudness", loudness, false, false },
                         { "batch", {}, true, false },     { "batch, loudness", loudness, true, false },
                         { "--measure", {}, false, true }, { "--measure, loudness", loudness, false, true } };

    ObserverReset reset;
    for (const auto& change : changes)
        for (const auto& way : ways)
        {
            SCOPED_TRACE (juce::String (change.name) + ", " + way.name);
            const auto in = (tmp / "in").getChildFile ("in.wav");
            const auto outDir = tmp / "out";
            outDir.deleteRecursively();
            in.getParentDirectory().createDirectory();
            ASSERT_TRUE (original.copyFileTo (in));

            // In the middle of the audio: past the header's reads, well before the last of some 200
            // (JUCE's WAV reader reads 1440 stereo frames at a time).
            const int at = 60;
            juce::int64 done = 0;
            cli::setInputReadObserver (
                [&] (const juce::File& f, int reads)
                {
                    if (f == in && (reads == at || (reads == at + 1 && done == 1 && juce::String (change.name).contains ("back"))))
                        change.apply (f, done++);
                });

            juce::StringArray args = way.options;
            if (way.measure)
                args.addArray ({ "--measure", "--report", (tmp / "report.json").getFullPathName(), "-y" });
            if (way.batch)
                args.addArray ({ "-o", outDir.getFullPathName() });
            args.add (in.getFullPathName());
            if (! way.batch && ! way.measure)
                args.add ((outDir.getChildFile ("out.wav")).getFullPathName());
            outDir.createDirectory();
            const auto parsed = cli::parseArguments (args);
            ASSERT_TRUE (parsed.error.isEmpty()) << parsed.error;

            StderrCapture capture (tmp / "stderr.txt");
            int exitCode = -1;
            juce::String message;
            if (way.measure)
                exitCode = cli::runMeasure (parsed.options, false);
            else if (way.batch)
                exitCode = cli::runBatch (parsed.options, false);
            else
            {
                const auto outcome = cli::render (parsed.options);
                exitCode = outcome.exitCode;
                message = outcome.message;
            }
            message << capture.finish();
            cli::setInputReadObserver ({});

            EXPECT_GE (done, 1) << "the file was never changed";
            EXPECT_EQ (exitCode, cli::exitFailure) << message;
            EXPECT_TRUE (message.contains ("'" + in.getFullPathName() + "' changed while it was read: ")) << message;
            EXPECT_TRUE (message.contains (change.says)) << message;
            EXPECT_FALSE (message.contains ("wrote ")) << message;
            EXPECT_EQ (outDir.findChildFiles (juce::File::findFiles, true).size(), 0) << "something was written";
            EXPECT_TRUE (temporariesIn (tmp.dir).isEmpty());
            if (way.measure)
            {
                // The report lists only what was measured whole: nothing.
                const auto report = juce::JSON::parse (tmp / "report.json");
                EXPECT_TRUE (report.isArray() && report.size() == 0) << (tmp / "report.json").loadFileAsString();
            }
        }
}

// The same file read whole and unchanged renders as before: the watch says nothing.
TEST (CliInputChange, AnUnchangedInputRendersAsBefore)
{
    TempDir tmp;
    const auto in = tmp / "in.wav";
    writeAudio (in, { testsig::continuousSpeech (3.0, 48000, 2) }, 48000, 24);
    const auto run = runCli ({ "--level", "--loudness", "podcast", in.getFullPathName(), (tmp / "out.wav").getFullPathName() });
    EXPECT_EQ (run.exitCode, 0) << run.output;
    EXPECT_FALSE (run.output.contains ("changed")) << run.output;
}
