// Paths and files at the edges: outputs that are devices, pipes or sockets, MP3s with bytes after
// their last frame or joined to another, and the small cases (names with the suffix outside the
// output folder, clips too short to measure, AIFF rates a rounding step off, the metadata copy
// past the size limit). Runs the built executable.
#include "CliTestFiles.h"
#include "TestSignals.h"
#include "input/Mp3Reader.h"

#include <gtest/gtest.h>

#include <random>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <sys/un.h>

namespace
{
using namespace clitest;

struct stat statOf (const juce::File& f)
{
    struct stat info
    {
    };
    ::lstat (f.getFullPathName().toRawUTF8(), &info);
    return info;
}

// Puts /dev/null back when a run replaced it with a file (as root, the failure this guards
// against would otherwise break every later program on the machine).
struct DevNullGuard
{
    ~DevNullGuard()
    {
        if (::geteuid() == 0 && ! S_ISCHR (statOf (juce::File ("/dev/null")).st_mode))
        {
            ADD_FAILURE() << "/dev/null was replaced: made again";
            ::unlink ("/dev/null");
            ::mknod ("/dev/null", S_IFCHR | 0666, makedev (1, 3));
            ::chmod ("/dev/null", 0666);
        }
    }
};

// Puts /dev/stdout and /dev/stderr back when a run replaced either link with a file.
struct StandardLinksGuard
{
    static constexpr std::pair<const char*, const char*> links[] = { { "/dev/stdout", "/proc/self/fd/1" },
                                                                     { "/dev/stderr", "/proc/self/fd/2" } };
    bool wereLinks[2] = { S_ISLNK (statOf (juce::File (links[0].first)).st_mode), S_ISLNK (statOf (juce::File (links[1].first)).st_mode) };

    ~StandardLinksGuard()
    {
        for (size_t i = 0; i < 2; ++i)
        {
            if (wereLinks[i] && ! S_ISLNK (statOf (juce::File (links[i].first)).st_mode))
            {
                ADD_FAILURE() << links[i].first << " was replaced: linked again";
                ::unlink (links[i].first);
                ::symlink (links[i].second, links[i].first);
            }
        }
    }
};

// A socket bound at `path`, for as long as the object lives.
struct Socket
{
    int fd = ::socket (AF_UNIX, SOCK_STREAM, 0);
    explicit Socket (const juce::File& path)
    {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strncpy (address.sun_path, path.getFullPathName().toRawUTF8(), sizeof (address.sun_path) - 1);
        ::bind (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address));
    }
    ~Socket() { ::close (fd); }
};
} // namespace

// Only a regular file (or nothing yet) is written: a device, a pipe, a socket or a folder at any
// path of the render is refused before any work, with -y too, and stays what it was.
TEST (CliTargets, DevicesPipesAndSocketsAreNeverWritten)
{
    const DevNullGuard guard;
    TempDir tmp;
    const auto input = tmp / "in.wav";
    writeAudio (input, { testsig::sine (300, 0.3, 48000, 0.3f) }, 48000);
    const auto fifo = tmp / "fifo.wav";
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0666), 0);
    const auto link = tmp / "link.wav";
    ASSERT_TRUE (fifo.createSymbolicLink (link, true));
    const Socket socket (tmp / "socket.json");
    const auto out = tmp / "out.wav";
    const auto folder = tmp / "out";
    folder.createDirectory();
    ASSERT_EQ (::mkfifo (folder.getChildFile ("in-elocita.wav").getFullPathName().toRawUTF8(), 0666), 0);

    const auto p = [&] (const char* name) { return (tmp / name).getFullPathName(); };
    struct Case
    {
        juce::StringArray args;
        juce::String says;
    };
    const Case cases[] = {
        { { input.getFullPathName(), p ("fifo.wav") }, "'" + p ("fifo.wav") + "' is a pipe" },
        { { input.getFullPathName(), p ("link.wav") }, "'" + p ("link.wav") + "' is a pipe (through a link)" },
        { { "--report", p ("fifo.wav"), input.getFullPathName(), out.getFullPathName() }, "'" + p ("fifo.wav") + "' is a pipe" },
        { { "--labels", p ("link.wav"), input.getFullPathName(), out.getFullPathName() }, "is a pipe (through a link)" },
        { { "--report", p ("socket.json"), input.getFullPathName(), out.getFullPathName() }, "'" + p ("socket.json") + "' is a socket" },
        { { "--map", "/dev/null", input.getFullPathName(), out.getFullPathName() }, "'/dev/null' is a device" },
        { { input.getFullPathName(), "/dev/stdout" }, "'/dev/stdout' is a pipe (through a link)" }, // the test reads it through a pipe
        { { input.getFullPathName(), "-" }, "'-' would be the standard output" },
        { { "-o", folder.getFullPathName(), input.getFullPathName() }, "in-elocita.wav' is a pipe" },
        { { "--report", p ("fifo.wav"), "-o", folder.getFullPathName(), input.getFullPathName() }, "'" + p ("fifo.wav") + "' is a pipe" },
        { { "-o", "/dev/null", input.getFullPathName() }, "'/dev/null' is a device" },
        { { "--measure", "--report", p ("fifo.wav"), input.getFullPathName() }, "'" + p ("fifo.wav") + "' is a pipe" },
        { { "--measure", "--report", "/dev/null", input.getFullPathName() }, "'/dev/null' is a device" },
        { { "--measure", "--report", "-", input.getFullPathName() }, "'-' would be the standard output" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.args.joinIntoString (" "));
        for (const auto* overwrite : { "-q", "-y" })
        {
            auto args = c.args;
            args.insert (0, overwrite);
            const auto run = runCli (args);
            EXPECT_EQ (run.exitCode, 2) << run.output;
            EXPECT_TRUE (run.output.contains (c.says)) << run.output;
            EXPECT_TRUE (run.output.contains ("writing to a device is not supported: name a")) << run.output;
        }
        EXPECT_FALSE (out.exists());
        EXPECT_TRUE (S_ISFIFO (statOf (fifo).st_mode));
        EXPECT_TRUE (S_ISLNK (statOf (link).st_mode));
        EXPECT_TRUE (S_ISSOCK (statOf (tmp / "socket.json").st_mode));
        EXPECT_TRUE (S_ISFIFO (statOf (folder.getChildFile ("in-elocita.wav")).st_mode));
        EXPECT_EQ (temporariesIn (tmp.dir), juce::StringArray());
    }
}

// As root, `-y --report /dev/null` used to put a regular file in place of /dev/null.
TEST (CliTargets, DevNullStaysTheDeviceAsRoot)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root could replace /dev/null";
    const DevNullGuard guard;
    TempDir tmp;
    const auto input = tmp / "in.wav";
    writeAudio (input, { testsig::sine (300, 0.3, 48000, 0.3f) }, 48000);
    const juce::File devNull ("/dev/null");
    const auto before = statOf (devNull);
    ASSERT_TRUE (S_ISCHR (before.st_mode));
    for (const auto* option : { "--report", "--labels", "--map" })
    {
        SCOPED_TRACE (option);
        const auto run = runCli ({ "-y", option, "/dev/null", input.getFullPathName(), (tmp / "out.wav").getFullPathName() });
        EXPECT_EQ (run.exitCode, 2) << run.output;
        EXPECT_TRUE (run.output.contains ("'/dev/null' is a device: writing to a device is not supported")) << run.output;
        const auto after = statOf (devNull);
        EXPECT_TRUE (S_ISCHR (after.st_mode));
        EXPECT_EQ (after.st_ino, before.st_ino);
        EXPECT_EQ (after.st_rdev, before.st_rdev);
    }
}

// A link is followed: with -y the file it finally names (through two links, or a name not there
// yet) gets the new content beside it, and each link stays, whichever file of the render it is.
TEST (CliTargets, LinksAreFollowedToTheFileTheyNameAndStay)
{
    TempDir tmp;
    const auto input = tmp / "in.wav";
    writeAudio (input, { testsig::sine (300, 0.3, 48000, 0.3f) }, 48000);
    const auto elsewhere = tmp / "elsewhere";
    elsewhere.createDirectory();

    struct Case
    {
        const char* option; // "" for the output itself
        const char* name; // its extension says what is written
        bool twoLinks, targetExists;
    };
    const Case cases[] = { { "", "out.wav", false, true },        { "", "out.wav", true, true },       { "", "out.wav", false, false },
                           { "--report", "r.json", false, true }, { "--labels", "l.txt", true, true }, { "--map", "m.png", false, true },
                           { "--report", "r.json", true, false } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.option) + " " + c.name + (c.twoLinks ? ", two links" : "")
                      + (c.targetExists ? "" : ", to a name not there yet"));
        const auto target = elsewhere.getChildFile (c.name);
        target.deleteFile();
        if (c.targetExists)
            target.replaceWithText ("before");
        // The first link names the target from its own folder; the second names the first.
        const auto first = tmp.dir.getChildFile ("first-" + juce::String (c.name)),
                   second = tmp.dir.getChildFile ("second-" + juce::String (c.name));
        ASSERT_EQ (::symlink (("elsewhere/" + juce::String (c.name)).toRawUTF8(), first.getFullPathName().toRawUTF8()), 0);
        ASSERT_EQ (::symlink (first.getFullPathName().toRawUTF8(), second.getFullPathName().toRawUTF8()), 0);
        const auto named = (c.twoLinks ? second : first).getFullPathName();

        const auto out = (tmp / "out.wav").getFullPathName();
        const auto run =
            runCli (juce::String (c.option).isEmpty() ? juce::StringArray { "-q", "-y", input.getFullPathName(), named }
                                                      : juce::StringArray { "-q", "-y", c.option, named, input.getFullPathName(), out });
        EXPECT_EQ (run.exitCode, 0) << run.output;

        EXPECT_TRUE (S_ISLNK (statOf (first).st_mode));
        EXPECT_TRUE (S_ISLNK (statOf (second).st_mode));
        EXPECT_TRUE (S_ISREG (statOf (target).st_mode));
        EXPECT_NE (target.loadFileAsString(), "before");
        if (target.hasFileExtension ("wav"))
            EXPECT_EQ (readAudio (target).getNumSamples(), 14400);
        else
            EXPECT_GT (target.getSize(), 20);
        EXPECT_EQ (temporariesIn (tmp.dir), juce::StringArray());
        for (const auto& f : { first, second, juce::File (out) })
            f.deleteFile();
    }
}

// A descriptor of the renderer's own (/dev/stdout, /dev/fd/1, a link to /proc/self/fd/1) is no
// file to write, also when it is open on a regular file: refused as a device, and every link on
// the way stays a link.
TEST (CliTargets, StandardStreamsOpenOnAFileAreRefusedAsDevices)
{
    const StandardLinksGuard guard;
    TempDir tmp;
    const auto input = tmp / "in.wav";
    writeAudio (input, { testsig::sine (300, 0.3, 48000, 0.3f) }, 48000);
    const auto toStdout = tmp / "stdout.txt", toFd = tmp / "fd.wav";
    ASSERT_EQ (::symlink ("/proc/self/fd/1", toStdout.getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (::symlink ("/dev/fd/1", toFd.getFullPathName().toRawUTF8()), 0);
    const auto in = input.getFullPathName(), out = (tmp / "out.wav").getFullPathName();

    struct Case
    {
        juce::StringArray args;
        juce::String named;
    };
    const Case cases[] = {
        { { in, "/dev/stdout" }, "/dev/stdout" },
        { { in, toFd.getFullPathName() }, toFd.getFullPathName() },
        { { "--labels", "/dev/stdout", in, out }, "/dev/stdout" },
        { { "--report", "/dev/stderr", in, out }, "/dev/stderr" },
        { { "--map", toStdout.getFullPathName(), in, out }, toStdout.getFullPathName() },
        { { "--labels", toStdout.getFullPathName(), in, out }, toStdout.getFullPathName() },
        { { "--measure", "--report", toStdout.getFullPathName(), in }, toStdout.getFullPathName() },
    };
    const auto log = tmp / "log.txt";
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.args.joinIntoString (" "));
        auto args = c.args;
        args.insert (0, "-y");
        const auto pid = startCli (args, log); // stdout and stderr open on the regular file `log`
        const auto ending = waitFor (pid);
        const auto said = log.loadFileAsString();
        EXPECT_EQ (ending.exitCode, 2) << said;
        EXPECT_TRUE (said.contains ("'" + c.named + "' is a device (through a link): writing to a device is not supported: name a file"))
            << said;
        EXPECT_FALSE ((tmp / "out.wav").exists());
        for (const auto& l : { toStdout, toFd, juce::File ("/dev/stdout"), juce::File ("/dev/stderr") })
            EXPECT_TRUE (S_ISLNK (statOf (l).st_mode)) << l.getFullPathName();
        EXPECT_TRUE (S_ISREG (statOf (log).st_mode));
        EXPECT_EQ (temporariesIn (tmp.dir), juce::StringArray());
    }
}

// A measurement's report is checked before the first input is measured, as a render checks its
// side files: the same refusals, the same exit statuses, nothing measured or written.
TEST (CliTargets, MeasureReportIsCheckedBeforeAnyWork)
{
    TempDir tmp;
    const auto input = tmp / "in.wav";
    writeAudio (input, { testsig::sine (300, 0.3, 48000, 0.3f) }, 48000);
    const auto existing = tmp / "old.json", folder = tmp / "reports";
    existing.replaceWithText ("keep me");
    folder.createDirectory();

    struct Case
    {
        juce::String report;
        bool overwrite;
        int exitCode;
        juce::String says;
    };
    const Case cases[] = {
        { existing.getFullPathName(), false, 1,
          "'" + existing.getFullPathName() + "' already exists: pass -y (--overwrite) to replace it" },
        { folder.getFullPathName(), true, 2, "'" + folder.getFullPathName() + "' is a folder: name a file" },
        { input.getFullPathName(), true, 2, "refusing to write the report over the input file" },
        { (tmp / "none").getChildFile ("r.json").getFullPathName(), true, 1,
          "output folder '" + (tmp / "none").getFullPathName() + "' does not exist" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.report);
        const auto before = tmp.names();
        juce::StringArray args { "--measure", "--report", c.report, input.getFullPathName() };
        if (c.overwrite)
            args.insert (0, "-y");
        const auto run = runCli (args);
        EXPECT_EQ (run.exitCode, c.exitCode) << run.output;
        EXPECT_TRUE (run.output.contains (c.says)) << run.output;
        EXPECT_FALSE (run.output.contains ("LUFS")) << "measured: " << run.output;
        EXPECT_EQ (tmp.names(), before);
        EXPECT_EQ (existing.loadFileAsString(), "keep me");
        EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    }
}

// Bytes after the last whole frame (a cut, a tag editor) are left out with a note of how many;
// the audio is the same as without them. Two encoded files joined are read as one, with a note.
TEST (CliMp3Tail, BytesAfterTheLastFrameAreIgnoredWithANote)
{
    TempDir tmp;
    const double rate = 44100;
    const auto wav = tmp / "source.wav";
    writeAudio (wav, { testsig::concat ({ testsig::sine (330, 1.0, rate, 0.4f), testsig::whiteNoise (1.0, rate, 0.1f, 4) }) }, rate);
    encodeMp3 (wav, tmp / "header.mp3", { "-b", "128" });
    encodeMp3 (wav, tmp / "plain.mp3", { "-b", "128", "-t" }); // no LAME/Info header
    for (const auto* clean : { "header.mp3", "plain.mp3" })
        ASSERT_EQ (renderTransparent (tmp / clean, tmp.dir.getChildFile (juce::String (clean) + ".wav")).exitCode, cli::exitOk);

    juce::MemoryBlock junk (10240), zeros (10240, true);
    std::mt19937 random (5u);
    for (size_t i = 0; i < junk.getSize(); ++i)
        junk[i] = (char) random();
    // Half of the second frame: a frame cut short.
    const auto halfFrame = [&] (const juce::MemoryBlock& mp3)
    {
        const auto* b = static_cast<const std::uint8_t*> (mp3.getData());
        cli::MpegFrame first;
        EXPECT_TRUE (cli::parseMpegFrame (b, first));
        return juce::MemoryBlock (b + first.bytes, 200);
    };

    struct Case
    {
        const char* clean;
        const char* tail;
    };
    const Case cases[] = { { "header.mp3", "junk" }, { "header.mp3", "zeros" }, { "header.mp3", "half a frame" },
                           { "plain.mp3", "junk" },  { "plain.mp3", "zeros" },  { "plain.mp3", "half a frame" } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.clean) + " + " + c.tail);
        juce::MemoryBlock data;
        ASSERT_TRUE ((tmp / c.clean).loadFileAsData (data));
        const auto tail = juce::String (c.tail) == "junk" ? junk : juce::String (c.tail) == "zeros" ? zeros : halfFrame (data);
        data.append (tail.getData(), tail.getSize());
        const auto input = tmp / "tailed.mp3";
        input.replaceWithData (data.getData(), data.getSize());

        for (const bool salvage : { false, true })
        {
            const auto output = tmp / "out.wav";
            const auto outcome = renderTransparent (input, output, salvage);
            ASSERT_EQ (outcome.exitCode, cli::exitOk) << outcome.message;
            EXPECT_TRUE (
                outcome.notes.joinIntoString ("\n").contains ("ends in " + juce::String (tail.getSize()) + " bytes that are no MP3 audio"))
                << outcome.notes.joinIntoString ("\n");
            const auto got = readAudio (output), expected = readAudio (tmp.dir.getChildFile (juce::String (c.clean) + ".wav"));
            ASSERT_EQ (got.getNumSamples(), expected.getNumSamples());
            EXPECT_EQ (std::memcmp (got.getReadPointer (0), expected.getReadPointer (0), sizeof (float) * (size_t) got.getNumSamples()), 0);
        }
    }

    // cat a.mp3 b.mp3: both are read, with the padding and delay between them.
    juce::MemoryBlock joined;
    ASSERT_TRUE ((tmp / "header.mp3").loadFileAsData (joined));
    const auto once = joined;
    joined.append (once.getData(), once.getSize());
    const auto input = tmp / "joined.mp3";
    input.replaceWithData (joined.getData(), joined.getSize());
    const auto outcome = renderTransparent (input, tmp / "out.wav");
    ASSERT_EQ (outcome.exitCode, cli::exitOk) << outcome.message;
    EXPECT_TRUE (outcome.notes.joinIntoString ("\n").contains ("is 2 MP3 streams joined end to end (the next begins at 0:02.0)"))
        << outcome.notes.joinIntoString ("\n");
    EXPECT_TRUE (outcome.notes.joinIntoString ("\n").contains ("keeps the earlier stream's padding"))
        << outcome.notes.joinIntoString ("\n");
    EXPECT_GT (readAudio (tmp / "out.wav").getNumSamples(), 4 * 44100);
}

// Without a LAME/Info header the delay stays in: the note says how long it is at that rate.
TEST (CliMp3Tail, DelayNoteGivesTheFigure)
{
    TempDir tmp;
    struct Case
    {
        double rate;
        const char* says;
    };
    for (const auto& c : { Case { 8000, "about 138 ms" }, Case { 44100, "about 25 ms" } })
    {
        SCOPED_TRACE (c.rate);
        writeAudio (tmp / "source.wav", { testsig::sine (300, 1.0, c.rate, 0.4f) }, c.rate);
        encodeMp3 (tmp / "source.wav", tmp / "plain.mp3", { "-t", "-b", "32", "--resample", juce::String (c.rate / 1000.0) });
        const auto outcome = renderTransparent (tmp / "plain.mp3", tmp / "out.wav");
        ASSERT_EQ (outcome.exitCode, cli::exitOk) << outcome.message;
        EXPECT_TRUE (outcome.notes.joinIntoString ("\n").contains (c.says)) << outcome.notes.joinIntoString ("\n");
    }
}

// A name that ends with the suffix marks an earlier output only inside the output folder.
TEST (CliBatch, SuffixMarksEarlierOutputsOnlyInTheOutputFolder)
{
    TempDir tmp;
    const auto in = tmp / "in";
    writeAudio (in.getChildFile ("talk-elocita.wav"), { testsig::sine (300, 0.3, 48000, 0.3f) }, 48000);
    writeAudio (in.getChildFile ("other.wav"), { testsig::sine (400, 0.3, 48000, 0.3f) }, 48000);
    const auto out = tmp / "elsewhere";
    const auto run = runCli ({ "-o", out.getFullPathName(), in.getFullPathName() });
    EXPECT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("rendered 2 of 2 files")) << run.output;
    EXPECT_TRUE (out.getChildFile ("talk-elocita-elocita.wav").existsAsFile());

    // Rendered into the input folder itself, the earlier outputs there are left alone.
    const auto again = runCli ({ "-o", in.getFullPathName(), in.getFullPathName() });
    EXPECT_EQ (again.exitCode, 0) << again.output;
    EXPECT_TRUE (again.output.contains ("rendered 1 of 1 files")) << again.output;
}

TEST (CliLoudness, ClipShorterThanTheMeterNeedsIsTooShortNotTooQuiet)
{
    TempDir tmp;
    struct Case
    {
        testsig::Signal audio;
        const char* says;
    };
    const Case cases[] = { { testsig::sine (1000, 0.01, 48000, 0.5f), "is too short to measure its loudness" },
                           { testsig::silence (1.0, 48000), "is too quiet to measure its loudness" } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.says);
        writeAudio (tmp / "clip.wav", { c.audio }, 48000);
        const auto run = runCli ({ "-y", "--loudness", "-16", (tmp / "clip.wav").getFullPathName(), (tmp / "out.wav").getFullPathName() });
        EXPECT_EQ (run.exitCode, 0) << run.output;
        EXPECT_TRUE (run.output.contains (c.says)) << run.output;
    }
}

// Some writers store 44100 Hz a rounding step under it; JUCE's reader truncated that to 44099.
TEST (CliAiff, RateWithinAHundredthOfAWholeNumberIsThatNumber)
{
    TempDir tmp;
    struct Case
    {
        int rate;
        int step; // added to the rate's 64-bit mantissa
        double expected;
    };
    for (const auto& c : { Case { 44100, -1, 44100 }, Case { 48000, -3, 48000 }, Case { 22050, 1, 22050 }, Case { 44100, 0, 44100 } })
    {
        SCOPED_TRACE (juce::String (c.rate) + " " + juce::String (c.step));
        const auto aiff = tmp / "in.aiff";
        writeAudio (aiff, { testsig::sine (300, 0.3, c.rate, 0.3f) }, c.rate);
        juce::MemoryBlock data;
        ASSERT_TRUE (aiff.loadFileAsData (data));
        auto* b = static_cast<std::uint8_t*> (data.getData());
        size_t comm = 12;
        while (std::memcmp (b + comm, "COMM", 4) != 0)
            ++comm;
        auto* mantissa = b + comm + 8 + 8 + 2;
        std::uint64_t m = 0;
        for (int i = 0; i < 8; ++i)
            m = m << 8 | mantissa[i];
        m += (std::uint64_t) (std::int64_t) c.step;
        for (int i = 7; i >= 0; --i, m >>= 8)
            mantissa[i] = (std::uint8_t) m;
        aiff.replaceWithData (data.getData(), data.getSize());

        const auto run = runCli ({ "-q", "-y", aiff.getFullPathName(), (tmp / "out.wav").getFullPathName() });
        EXPECT_EQ (run.exitCode, 0) << run.output;
        double rate = 0;
        EXPECT_EQ (readAudio (tmp / "out.wav", &rate).getNumSamples(), (int) std::lround (0.3 * c.rate));
        EXPECT_EQ (rate, c.expected);
    }
}

// The WAV metadata is copied into the finished output, which then grows: past the size limit
// (or on a full disk) that copy fails, says why, and leaves nothing.
TEST (CliWavMetadata, FailedCopyNamesTheReason)
{
    TempDir tmp;
    const auto input = tmp / "in.wav";
    writeAudio (input, { testsig::sine (300, 1.0, 48000, 0.3f) }, 48000); // 96 kB of audio
    juce::MemoryBlock data;
    ASSERT_TRUE (input.loadFileAsData (data));
    juce::MemoryOutputStream ixml;
    ixml.write ("iXML", 4);
    ixml.writeInt (65536);
    for (int i = 0; i < 65536; ++i)
        ixml.writeByte (i % 64 == 63 ? '\n' : 'x');
    data.append (ixml.getData(), ixml.getDataSize());
    input.replaceWithData (data.getData(), data.getSize());
    const auto putLe32 = [&] (size_t at, std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            data[at + (size_t) i] = (char) (v >> (8 * i));
    };
    putLe32 (4, (std::uint32_t) data.getSize() - 8);
    input.replaceWithData (data.getData(), data.getSize());

    const auto out = tmp / "out";
    out.createDirectory();
    const auto log = tmp / "log.txt";
    const auto pid = startCli ({ input.getFullPathName(), out.getChildFile ("out.wav").getFullPathName() }, log, -1,
                               []
                               {
                                   const rlimit limit { 150000, 150000 }; // the audio fits, the metadata does not
                                   ::setrlimit (RLIMIT_FSIZE, &limit);
                               });
    const auto ending = waitFor (pid);
    const auto said = log.loadFileAsString();
    EXPECT_EQ (ending.signal, 0);
    EXPECT_EQ (ending.exitCode, 1) << said;
    EXPECT_TRUE (said.contains ("copying the input's WAV metadata failed: file size limit exceeded")) << said;
    EXPECT_EQ (out.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0) << "nothing left";
}
