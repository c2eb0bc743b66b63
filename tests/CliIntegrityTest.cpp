// The renderer never reports success over a broken or replaced file: every write is checked to
// the end, side files never land on the audio or on each other, batch names stay apart, and the
// messages say what is really wrong. Runs the built executable where a user would.
#include "CliTestFiles.h"
#include "TestSignals.h"
#include "command/Batch.h"
#include "command/CommandLine.h"
#include "output/Report.h"
#include "output/SafeOutput.h"
#include "render/Renderer.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
using namespace clitest;

// Every name below a folder, relative to it, sorted.
juce::StringArray namesIn (const juce::File& folder)
{
    juce::StringArray result;
    for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, true, "*", juce::File::FollowSymlinks::no))
        result.add (f.getRelativePathFrom (folder));
    result.sort (false);
    return result;
}

int samplesIn (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    return reader == nullptr ? -1 : (int) reader->lengthInSamples;
}

// A tmpfs of a given size, for as long as the object lives.
struct SmallDisk
{
    juce::File folder;
    juce::String problem; // why it could not be mounted

    SmallDisk (const juce::File& where, juce::int64 bytes) : folder (where)
    {
        folder.createDirectory();
        const auto size = "size=" + juce::String (bytes) + ",mode=0777";
        if (::geteuid() != 0)
            problem = "mounting a small tmpfs needs root";
        else if (::mount ("tmpfs", folder.getFullPathName().toRawUTF8(), "tmpfs", 0, size.toRawUTF8()) != 0)
            problem = "mount -t tmpfs failed: " + juce::String (std::strerror (errno));
    }

    ~SmallDisk()
    {
        if (problem.isEmpty() && ::umount2 (folder.getFullPathName().toRawUTF8(), 0) != 0)
            ::umount2 (folder.getFullPathName().toRawUTF8(), MNT_DETACH);
        folder.deleteRecursively();
    }
};

juce::int64 pagesOf (juce::int64 bytes) { return (bytes + 4095) / 4096; }

cli::ParseResult parse (const std::vector<const char*>& args)
{
    juce::StringArray list;
    for (auto* a : args)
        list.add (a);
    return cli::parseArguments (list);
}

// Spoken-like phrases: voiced words, short soft unvoiced sounds the engine counts as words (too
// short for a breath), and breaths long and soft enough to be taken for breaths.
testsig::Signal wordsAndBreaths()
{
    using namespace testsig;
    Signal out;
    for (unsigned i = 0; i < 8; ++i)
    {
        const auto phrase = concat ({ vowel (120.0 + 10 * i, 0.4, 48000, 0.3f), silence (0.15, 48000), sibilant (0.08, 48000, 0.02f, i),
                                      silence (0.15, 48000), breath (0.09 + 0.03 * i, 48000, 0.015f, i), silence (0.2, 48000),
                                      whiteNoise (0.06, 48000, 0.01f, i), silence (0.3, 48000) });
        out.insert (out.end(), phrase.begin(), phrase.end());
    }
    return out;
}
} // namespace

// A disk that fills up before the last bytes: the last flush of each format, and of a side file,
// is where JUCE's writers used to lose data unheard.
TEST (CliDiskFull, EveryFormatAndSideFileFailsWholeWhenTheLastBytesDoNotFit)
{
    TempDir tmp;
    const auto input = tmp / "speech.wav";
    writeAudio (input, { testsig::concat ({ testsig::vowel (140, 1.5, 48000, 0.3f), testsig::whiteNoise (1.5, 48000, 0.1f, 9) }) }, 48000);

    struct Case
    {
        const char* output;
        juce::StringArray options;
        const char* side; // the side file that the disk cannot hold, or nullptr for the audio
    };
    const Case cases[] = {
        { "out.wav", {}, nullptr },
        { "out.flac", {}, nullptr },
        { "out.ogg", {}, nullptr },
        { "out.wav", { "--report", "out.json" }, "out.json" },
        { "out.wav", { "--labels", "out.txt", "--map", "out.png" }, "out.png" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.output + juce::String (" ") + c.options.joinIntoString (" "));

        // The sizes of a complete render, from a disk with room.
        const auto roomy = tmp / "roomy";
        roomy.createDirectory();
        juce::StringArray args { "-q", "-y" };
        for (const auto& o : c.options)
            args.add (o.endsWithIgnoreCase (".json") || o.endsWithIgnoreCase (".txt") || o.endsWithIgnoreCase (".png")
                          ? roomy.getChildFile (o).getFullPathName()
                          : o);
        args.addArray ({ input.getFullPathName(), roomy.getChildFile (c.output).getFullPathName() });
        const auto complete = runCli (args);
        EXPECT_EQ (complete.exitCode, 0) << complete.output;
        if (complete.exitCode != 0)
        {
            roomy.deleteRecursively();
            continue; // no sizes to measure the disks by
        }
        juce::int64 pages = 1; // the earlier output that stays until the new one replaces it
        for (const auto& f : roomy.findChildFiles (juce::File::findFiles, false))
            pages += pagesOf (f.getSize());
        roomy.deleteRecursively();

        // Exactly that room: complete. One page less: refused, and nothing changed.
        for (const auto shortBy : { 0, 1 })
        {
            SCOPED_TRACE (shortBy == 0 ? "room enough" : "one page short");
            SmallDisk disk (tmp / "disk", (pages - shortBy) * 4096);
            if (disk.problem.isNotEmpty())
                GTEST_SKIP() << disk.problem;
            const auto output = disk.folder.getChildFile (c.output);
            output.replaceWithText ("an earlier result");

            juce::StringArray onDisk { "-y" };
            for (const auto& o : c.options)
                onDisk.add (o.startsWith ("-") ? o : disk.folder.getChildFile (o).getFullPathName());
            onDisk.addArray ({ input.getFullPathName(), output.getFullPathName() });
            const auto run = runCli (onDisk);

            if (shortBy == 0)
            {
                EXPECT_EQ (run.exitCode, 0) << run.output;
                EXPECT_EQ (samplesIn (output), 144000);
                continue;
            }
            EXPECT_EQ (run.exitCode, 1) << run.output;
            const auto failed = disk.folder.getChildFile (c.side != nullptr ? c.side : c.output).getFullPathName();
            EXPECT_TRUE (run.output.contains ("writing '" + failed + "' failed (disk full?)")) << run.output;
            EXPECT_FALSE (run.output.contains ("wrote")) << run.output;
            EXPECT_EQ (namesIn (disk.folder), juce::StringArray { c.output }) << "nothing left behind";
            EXPECT_EQ (output.loadFileAsString(), "an earlier result");
        }
    }
}

TEST (CliTargets, SideFilesNeverLandOnTheAudioOrOnEachOther)
{
    TempDir tmp;
    const auto input = tmp / "in.wav";
    writeAudio (input, { testsig::sine (300, 0.3, 48000, 0.3f) }, 48000);
    const auto output = tmp / "out.wav";
    const auto in = input.getFullPathName(), out = output.getFullPathName();
    const auto side = (tmp / "side.txt").getFullPathName();
    const auto linked = tmp / "here"; // the same folder by another path
    ASSERT_TRUE (tmp.dir.createSymbolicLink (linked, true));
    const auto outThroughLink = linked.getChildFile ("out.wav").getFullPathName();
    const auto sideThroughLink = linked.getChildFile ("side.txt").getFullPathName();

    struct Case
    {
        juce::StringArray args;
        juce::String says;
    };
    const Case cases[] = {
        { { "-y", "--report", out, in, out }, "refusing to write the report over the output '" + out + "': choose another path" },
        { { "-y", "--labels", out, in, out }, "refusing to write the labels over the output" },
        { { "-y", "--map", outThroughLink, in, out }, "refusing to write the map over the output" },
        { { "-y", "--report", side, "--labels", side, in, out }, "refusing to write the labels over the report" },
        { { "-y", "--labels", side, "--map", side, in, out }, "refusing to write the map over the labels" },
        { { "--report", side, "--map", sideThroughLink, in, out }, "refusing to write the map over the report" },
        { { "-y", "--report", in, in, out }, "refusing to write the report over the input file" },
        { { "--report", out, in, out }, "refusing to write the report over the output" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.args.joinIntoString (" "));
        output.replaceWithText ("an earlier result");
        const auto before = namesIn (tmp.dir);
        juce::MemoryBlock inputBefore;
        input.loadFileAsData (inputBefore);

        const auto run = runCli (c.args);
        EXPECT_EQ (run.exitCode, 2) << run.output;
        EXPECT_TRUE (run.output.contains (c.says)) << run.output;
        EXPECT_EQ (namesIn (tmp.dir), before);
        EXPECT_EQ (output.loadFileAsString(), "an earlier result");
        juce::MemoryBlock inputAfter;
        input.loadFileAsData (inputAfter);
        EXPECT_EQ (inputAfter, inputBefore);
    }
}

TEST (CliTargets, UnwritableSideFolderIsRefusedBeforeTheRender)
{
    TempDir tmp;
    const auto input = tmp / "in.wav";
    writeAudio (input, { testsig::sine (300, 0.3, 48000, 0.3f) }, 48000);
    const auto locked = tmp / "locked";
    locked.createDirectory();
    ::chmod (locked.getFullPathName().toRawUTF8(), 0555);

    for (const auto* option : { "--report", "--labels", "--map" })
    {
        SCOPED_TRACE (option);
        // root writes anywhere: the renderer then runs as nobody.
        const auto run = runCli (
            { option, locked.getChildFile ("side").getFullPathName(), input.getFullPathName(), (tmp / "out.wav").getFullPathName() },
            ::geteuid() == 0);
        if (run.exitCode < 0 || run.output.contains ("setpriv:"))
            GTEST_SKIP() << "cannot run the renderer unprivileged here: " << run.output;
        EXPECT_EQ (run.exitCode, 1) << run.output;
        EXPECT_TRUE (run.output.contains ("cannot write in '" + locked.getFullPathName() + "': permission denied")) << run.output;
        EXPECT_FALSE ((tmp / "out.wav").exists()) << "no audio written for a render that cannot finish";
        EXPECT_EQ (namesIn (tmp.dir), (juce::StringArray { "in.wav", "locked" }));
    }
}

TEST (CliBatch, InputsOfOneFolderNeverShareAnOutputOrASideFile)
{
    TempDir tmp;
    const auto in = tmp / "in";
    writeAudio (in.getChildFile ("x.wav"), { testsig::sine (300, 0.3, 48000, 0.3f) }, 48000);
    writeAudio (in.getChildFile ("x.flac"), { testsig::sine (500, 0.4, 48000, 0.3f) }, 48000);
    writeAudio (in.getChildFile ("y.wav"), { testsig::sine (700, 0.5, 48000, 0.3f) }, 48000);
    writeAudio (in.getChildFile ("deeper/x.wav"), { testsig::sine (900, 0.6, 48000, 0.3f) }, 48000);
    const auto out = tmp / "out";

    // Twice: the second run, with -y, replaces each file by its own again.
    for (const auto* overwrite : { "-q", "-y" })
    {
        SCOPED_TRACE (overwrite);
        const auto run = runCli ({ overwrite, "-o", out.getFullPathName(), "--report", out.getFullPathName(), "--labels",
                                   out.getFullPathName(), in.getFullPathName() });
        EXPECT_EQ (run.exitCode, 0) << run.output;
        EXPECT_EQ (namesIn (out),
                   (juce::StringArray { "deeper", "deeper/x-elocita.json", "deeper/x-elocita.txt", "deeper/x-elocita.wav",
                                        "x.flac-elocita.flac", "x.flac-elocita.json", "x.flac-elocita.txt", "x.wav-elocita.json",
                                        "x.wav-elocita.txt", "x.wav-elocita.wav", "y-elocita.json", "y-elocita.txt", "y-elocita.wav" }));

        struct Expect
        {
            const char *input, *output, *report;
            int samples;
        };
        for (const auto& e : { Expect { "x.wav", "x.wav-elocita.wav", "x.wav-elocita.json", 14400 },
                               Expect { "x.flac", "x.flac-elocita.flac", "x.flac-elocita.json", 19200 },
                               Expect { "deeper/x.wav", "deeper/x-elocita.wav", "deeper/x-elocita.json", 28800 } })
        {
            SCOPED_TRACE (e.input);
            EXPECT_EQ (samplesIn (out.getChildFile (e.output)), e.samples);
            const auto json = juce::JSON::parse (out.getChildFile (e.report));
            EXPECT_TRUE (json["input"].toString().endsWith (e.input)) << json["input"].toString();
            EXPECT_EQ (json["output"].toString(), out.getChildFile (e.output).getFullPathName());
        }
    }

    // One file named twice keeps the plain name, and the second is refused as before.
    cli::Options twice;
    twice.outputDir = out.getFullPathName();
    twice.inputs = { in.getChildFile ("y.wav").getFullPathName(), in.getChildFile ("y.wav").getFullPathName() };
    const auto plan = cli::planBatch (twice);
    ASSERT_EQ (plan.size(), 2u);
    EXPECT_EQ (plan[0].outputPath, out.getChildFile ("y-elocita.wav").getFullPathName());
    EXPECT_TRUE (plan[1].error.contains ("is already the output of")) << plan[1].error;
}

TEST (CliBatch, OutputFolderMayBeAnInputFolderOrAroundOne)
{
    TempDir tmp;
    const auto in = tmp / "in";
    writeAudio (in.getChildFile ("a.wav"), { testsig::sine (300, 0.3, 48000, 0.3f) }, 48000);
    writeAudio (in.getChildFile ("sub/b.flac"), { testsig::sine (500, 0.4, 48000, 0.3f) }, 48000);
    const juce::StringArray inputs { "a.wav", "sub/b.flac" };

    // Into the input folder itself: beside the inputs; run again, the outputs are not inputs.
    for (const auto* overwrite : { "-q", "-y" })
    {
        SCOPED_TRACE (overwrite);
        const auto run = runCli ({ overwrite, "-o", in.getFullPathName(), in.getFullPathName() });
        EXPECT_EQ (run.exitCode, 0) << run.output;
        EXPECT_EQ (namesIn (in), (juce::StringArray { "a-elocita.wav", "a.wav", "sub", "sub/b-elocita.flac", "sub/b.flac" }));
    }

    // Into a folder around it: mirrored there, and the outputs already inside are not inputs.
    const auto run = runCli ({ "-o", tmp.dir.getFullPathName(), in.getFullPathName() });
    EXPECT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("rendered 2 of 2 files")) << run.output;
    EXPECT_EQ (samplesIn (tmp / "a-elocita.wav"), 14400);
    EXPECT_EQ (samplesIn (tmp / "sub/b-elocita.flac"), 19200);

    // An output folder inside the input folder: what is in it is not an input, as before.
    const auto inside = runCli ({ "-q", "-y", "-o", in.getChildFile ("sub").getFullPathName(), in.getFullPathName() });
    EXPECT_EQ (inside.exitCode, 0) << inside.output;
    EXPECT_FALSE (in.getChildFile ("sub/b-elocita-elocita.flac").exists());
    EXPECT_FALSE (in.getChildFile ("sub/sub").exists());
}

TEST (CliNames, LongOutputNamesGetAShortTemporaryName)
{
    TempDir tmp;
    const auto input = tmp / "in.wav";
    writeAudio (input, { testsig::sine (300, 0.3, 48000, 0.3f) }, 48000);

    struct Case
    {
        juce::String name;
        juce::StringArray options;
    };
    const Case cases[] = {
        { juce::String::repeatedString ("a", 236) + ".wav", {} },
        { juce::String::repeatedString ("b", 251) + ".wav",
          { "--loudness", "-20" } }, // 255 bytes, and a temporary file for the loudness pass
        { juce::String::repeatedString (juce::CharPointer_UTF8 ("\xc3\xa9"), 125) + ".wav", {} }, // 254 bytes in two-byte characters
    };
    // A case of its own, so that a failed ASSERT_ ends only that case.
    const auto check = [&] (const auto& c)
    {
        SCOPED_TRACE (c.name.getNumBytesAsUTF8());
        const auto output = tmp.dir.getChildFile (c.name);
        {
            cli::SafeOutput safe (output, false);
            ASSERT_TRUE (safe.ok()) << safe.error;
            const auto temporary = safe.temporary().getFileName();
            EXPECT_LE (temporary.getNumBytesAsUTF8(), 255u);
            EXPECT_TRUE (temporary.contains (".elocita-tmp-")) << temporary;
            EXPECT_TRUE (c.name.startsWith (temporary.substring (1).upToFirstOccurrenceOf (".elocita-tmp-", false, false))) << temporary;
        }

        auto args = c.options;
        args.addArray ({ "-q", input.getFullPathName(), output.getFullPathName() });
        const auto run = runCli (args);
        EXPECT_EQ (run.exitCode, 0) << run.output;
        EXPECT_EQ (samplesIn (output), 14400);
        juce::StringArray expected { c.name, "in.wav" };
        expected.sort (false);
        EXPECT_EQ (namesIn (tmp.dir), expected) << "no temporary file left";
        output.deleteFile();
    };
    for (const auto& c : cases)
        check (c);
}

TEST (CliMessages, EachRefusalSaysWhatIsReallyWrong)
{
    TempDir tmp;
    const auto input = tmp / "in.wav";
    writeAudio (input, { testsig::sine (300, 0.3, 48000, 0.3f) }, 48000);
    const auto pipe = tmp / "pipe.wav";
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0666), 0);
    const auto dangling = tmp / "dangling.wav";
    ASSERT_TRUE ((tmp / "gone.wav").createSymbolicLink (dangling, true));

    struct Case
    {
        juce::StringArray args;
        int exitCode;
        const char* says;
    };
    const Case cases[] = {
        { { pipe.getFullPathName(), (tmp / "o.wav").getFullPathName() }, 1, "pipe.wav': it is a pipe, not a regular file" },
        { { input.getFullPathName(), dangling.getFullPathName() }, 1, "dangling.wav' is a link to '" },
        { { input.getFullPathName(), (tmp / "o.mp3").getFullPathName() },
          2,
          "unknown output format '.mp3': use .wav, .bwf, .aif, .aiff, .flac or .ogg" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.args.joinIntoString (" "));
        const auto run = runCli (c.args);
        EXPECT_EQ (run.exitCode, c.exitCode) << run.output;
        EXPECT_TRUE (run.output.contains (c.says)) << run.output;
        EXPECT_FALSE ((tmp / "o.wav").exists() || (tmp / "o.mp3").exists());
    }
    EXPECT_TRUE (runCli ({ input.getFullPathName(), dangling.getFullPathName() }).output.contains ("which does not exist: pass -y"));

    // With -y the name the link gives is written, and the link stays.
    const auto replaced = runCli ({ "-q", "-y", input.getFullPathName(), dangling.getFullPathName() });
    EXPECT_EQ (replaced.exitCode, 0) << replaced.output;
    EXPECT_TRUE (dangling.isSymbolicLink());
    EXPECT_EQ (samplesIn (tmp / "gone.wav"), 14400);

    // An option given twice takes its last value.
    const auto repeated = parse ({ "-p", "1", "-p", "10", "--loudness", "-20", "--loudness", "-16", "-b", "64", "-b", "128", "in", "out" });
    EXPECT_TRUE (repeated.error.isEmpty()) << repeated.error;
    EXPECT_EQ (repeated.options.preset, "10");
    EXPECT_EQ (repeated.options.loudnessLufs.value_or (0.0), -16.0);
    EXPECT_EQ (repeated.options.blockSize, 128);
    EXPECT_TRUE (cli::usageText().contains ("given more than once takes its last value"));
}

TEST (CliMessages, MapOfAFileTooShortForAnyEntryIsAnEmptyMap)
{
    TempDir tmp;
    // A case of its own, so that a failed ASSERT_ ends only that case.
    const auto check = [&] (const int samples)
    {
        SCOPED_TRACE (samples);
        const auto input = tmp / "short.wav";
        writeAudio (input, { testsig::Signal ((size_t) samples, 0.1f) }, 48000);
        const auto map = tmp / "short.png";
        map.deleteFile();
        const auto run = runCli ({ "-y", "--map", map.getFullPathName(), input.getFullPathName(), (tmp / "out.wav").getFullPathName() });
        EXPECT_EQ (run.exitCode, 0) << run.output;
        const auto image = juce::ImageFileFormat::loadFrom (map);
        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getHeight(), 234 + 18); // one row under its caption
    };
    for (const int samples : { 0, 1 })
        check (samples);
}

// Breaths in the report and the labels are the ones the engine took for breaths: every word it
// counted is a word there, even a short soft unvoiced one.
TEST (CliReport, BreathsAndWordsAreTheEnginesOwn)
{
    TempDir tmp;
    const auto input = tmp / "phrases.wav";
    writeAudio (input, { wordsAndBreaths() }, 48000, 24);

    cli::Options o;
    o.inputPath = input.getFullPathName();
    o.outputPath = (tmp / "out.wav").getFullPathName();
    o.preset = "Voice-Over";
    o.report = o.labels = true;
    o.reportPath = (tmp / "out.json").getFullPathName();
    o.labelsPath = (tmp / "out.txt").getFullPathName();
    const auto outcome = cli::render (o);
    ASSERT_EQ (outcome.exitCode, 0) << outcome.message;
    const auto& stats = outcome.stats;

    // The engine's breaths, and the words that look like breaths (mostly soft and unvoiced) but
    // were counted: the signal has both.
    int engineBreaths = 0, softWords = 0;
    for (const auto& s : cli::segments (stats))
    {
        const bool breath = (stats.map[s.first].decision & EditorFeed::breathCut) != 0;
        EXPECT_EQ (s.kind == cli::Segment::breath, breath);
        engineBreaths += breath ? 1 : 0;
        int voiced = 0, soft = 0;
        for (auto i = s.first; i <= s.last; ++i)
        {
            voiced += (stats.map[i].flags & elo::FrameFlag::voiced) != 0 ? 1 : 0;
            soft += (stats.map[i].flags & elo::FrameFlag::soft) != 0 ? 1 : 0;
        }
        const auto n = (double) (s.last - s.first + 1);
        softWords += ! breath && voiced < 0.15 * n && soft > 0.4 * n ? 1 : 0;
    }
    EXPECT_GE (engineBreaths, 4);
    EXPECT_GE (softWords, 4);

    const auto text = (tmp / "out.txt").loadFileAsString();
    EXPECT_FALSE (text.containsChar ('\r')) << "\\n line ends";
    int wordLabels = 0, breathLabels = 0;
    for (const auto& line : juce::StringArray::fromLines (text.trim()))
    {
        wordLabels += line.contains ("\tword ") ? 1 : 0;
        breathLabels += line.contains ("\tbreath ") ? 1 : 0;
    }
    const auto json = juce::JSON::parse (tmp / "out.json");
    EXPECT_EQ (wordLabels, stats.wordsHeard);
    EXPECT_EQ ((int) json["word_gain"]["words"], stats.wordsHeard);
    EXPECT_EQ ((int) json["breaths_lowered"], engineBreaths);
    EXPECT_EQ (breathLabels, engineBreaths);
    EXPECT_FALSE ((tmp / "out.json").loadFileAsString().containsChar ('\r'));
}

// The loudness pass keeps the processed audio beside the output until its loudness is known: a
// disk without room for it is refused before the work starts, naming the folder and the size,
// with nothing left on it; a disk with room renders.
TEST (CliDiskFull, LoudnessPassWithoutRoomIsRefusedBeforeTheWork)
{
    TempDir tmp;
    const auto input = tmp / "speech.wav";
    const auto speech = testsig::continuousSpeech (5.0, 48000, 4);
    writeAudio (input, { speech, speech }, 48000);
    // 5 s of stereo: 2.9 MB of floats and peaks, and the 0.96 MB output.
    SmallDisk disk (tmp / "small", 2 * 1024 * 1024);
    if (disk.problem.isNotEmpty())
        GTEST_SKIP() << disk.problem;
    const auto output = disk.folder.getChildFile ("out.wav");
    const auto refused = runCli ({ "--loudness", "-16", input.getFullPathName(), output.getFullPathName() });
    EXPECT_EQ (refused.exitCode, 1) << refused.output;
    EXPECT_TRUE (refused.output.contains ("not enough free space in '" + disk.folder.getFullPathName() + "': the loudness pass needs 3.")
                 && refused.output.contains (" MB there") && refused.output.contains ("MB is free"))
        << refused.output;
    EXPECT_EQ (disk.folder.findChildFiles (juce::File::findFilesAndDirectories, true).size(), 0);

    // Without the pass, the same disk holds the output.
    EXPECT_EQ (runCli ({ input.getFullPathName(), output.getFullPathName() }).exitCode, 0);
}
