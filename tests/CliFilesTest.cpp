// The renderer as a user meets it: damaged and unusual inputs, interrupted renders, existing
// outputs, batches and loudness targets. Runs the built executable.
#include "CliTestFiles.h"
#include "TestSignals.h"
#include "finish/LoudnessMeter.h"
#include "render/Renderer.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <ebur128.h>
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{
using namespace clitest;

// Bytes of a file with some of them replaced or cut.
void patchFile (const juce::File& file, const std::function<void (juce::MemoryBlock&)>& change)
{
    // An ASSERT_ that fails here returns from this helper alone, so the calling test carries on.
    // If loading fails, the file stays as it was.
    juce::MemoryBlock data;
    ASSERT_TRUE (file.loadFileAsData (data));
    change (data);
    ASSERT_TRUE (file.replaceWithData (data.getData(), data.getSize()));
}

// Sizes written in the headers are not adjusted, so the file then claims more than it holds. Pass
// a size below the current one: growing a MemoryBlock this way leaves the added bytes
// uninitialised.
void truncateTo (const juce::File& file, size_t bytes)
{
    patchFile (file, [bytes] (juce::MemoryBlock& d) { d.setSize (bytes); });
}

// Offset of a chunk's body in a RIFF or FORM file.
size_t chunkBody (const juce::MemoryBlock& d, const char* id)
{
    // The search starts after the 12-byte container header and tries each offset instead of
    // walking from chunk to chunk, so the first four matching bytes win. An id at offset 12 gives
    // 20, past its 4-byte id and 4-byte size.
    for (size_t i = 12; i + 8 <= d.getSize(); ++i)
        if (std::memcmp (static_cast<const char*> (d.getData()) + i, id, 4) == 0)
            return i + 8;
    // Zero means not found and cannot be a real body, since the lowest possible one is 20. Callers
    // use the result unchecked, so the chunk has to be present.
    return 0;
}

// The lowest byte goes first: 0xF0000000 over 4 bytes becomes 00 00 00 F0. Bytes are overwritten
// in place, so the block must already reach to at + bytes.
void putLe (juce::MemoryBlock& d, size_t at, std::uint32_t value, int bytes)
{
    for (int b = 0; b < bytes; ++b)
        d[at + (size_t) b] = (char) ((value >> (8 * b)) & 0xFF);
}

// The marker may stand anywhere in the name, because the output's own name comes before it, as in
// ".out.wav.elocita-tmp-" plus a suffix.
bool hasTemporary (const TempDir& tmp)
{
    for (const auto& n : tmp.names())
        if (n.contains (".elocita-tmp-"))
            return true;
    return false;
}

// Loudness is measured from decoded samples, so the result does not depend on the figures the
// renderer reports. Both mode flags are needed at init: one for the integrated loudness, the other
// for the true peak.
double measureLufs (const juce::AudioBuffer<float>& audio, double rate, double* truePeakDb = nullptr)
{
    auto* st = ebur128_init ((unsigned) audio.getNumChannels(), (unsigned long) rate, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
    // libebur128 takes interleaved samples in one array but counts frames, so the buffer holds
    // samples times channels while the call below passes samples per channel.
    std::vector<float> frames ((size_t) (audio.getNumSamples() * audio.getNumChannels()));
    for (int i = 0; i < audio.getNumSamples(); ++i)
        for (int c = 0; c < audio.getNumChannels(); ++c)
            frames[(size_t) (i * audio.getNumChannels() + c)] = audio.getSample (c, i);
    ebur128_add_frames_float (st, frames.data(), (size_t) audio.getNumSamples());
    double lufs = 0, peak = 0;
    ebur128_loudness_global (st, &lufs);
    // True peaks come per channel as linear amplitudes. The loudest channel decides, and the
    // conversion to dB follows at the end: 0.5 becomes about -6.02 dB, while silence would give
    // minus infinity.
    for (unsigned c = 0; c < (unsigned) audio.getNumChannels(); ++c)
    {
        double p = 0;
        ebur128_true_peak (st, c, &p);
        peak = std::max (peak, p);
    }
    ebur128_destroy (&st);
    if (truePeakDb != nullptr)
        *truePeakDb = 20.0 * std::log10 (peak);
    return lufs;
}

const juce::File voiceSample { juce::String (ELOCITA_SOURCE_DIR) + "/Resources/voice.wav" };
} // namespace

TEST (CliInput, DamagedOrUnusableInputsFailWithoutWritingAnything)
{
    TempDir tmp;
    const auto tone = testsig::sine (440, 1.0, 48000, 0.5f);

    struct Case
    {
        // Serves as file name, trace label and text that the error message has to mention.
        const char* name;
        std::function<void (const juce::File&)> make;
        // A fragment the output must contain, so a failure for some other reason does not pass.
        const char* says;
        // True where some audio can still be recovered, which brings a second run with --salvage.
        bool salvageable;
    };

    const Case cases[] = {
        { "cut.wav",
          [&] (const juce::File& f)
          {
              writeAudio (f, { tone }, 48000);
              truncateTo (f, 40000);
          },
          "data chunk claims", true },
        { "huge.wav",
          [&] (const juce::File& f)
          {
              writeAudio (f, { tone }, 48000);
              // The size field sits in the four bytes before the chunk body. 0xF0000000 is 3.75
              // times 1024^3, printed as 3.8 GB. The tone is 48000 samples of 2 bytes, 96000 bytes
              // or 93.75 kB, printed as 93.8.
              patchFile (f, [] (juce::MemoryBlock& d) { putLe (d, chunkBody (d, "data") - 4, 0xF0000000u, 4); });
          },
          "data chunk claims 3.8 GB, the file holds 93.8 kB", true },
        { "header.wav",
          [&] (const juce::File& f)
          {
              writeAudio (f, { tone }, 48000);
              // The cut falls right behind the data chunk's header, so the format is readable but
              // no sample is left, and there is nothing to salvage.
              patchFile (f, [] (juce::MemoryBlock& d) { d.setSize (chunkBody (d, "data")); });
          },
          "the file holds 0 bytes", false },
        { "cut.aiff",
          [&] (const juce::File& f)
          {
              writeAudio (f, { tone }, 48000);
              truncateTo (f, 30000);
          },
          "the header declares", true },
        { "cut.flac",
          [&] (const juce::File& f)
          {
              // Noise hardly compresses, so the file stays far longer than the 30000 bytes kept
              // and the cut lands inside the audio.
              writeAudio (f, { testsig::whiteNoise (1.0, 48000, 0.3f, 7) }, 48000);
              truncateTo (f, 30000);
          },
          "FLAC", true },
        { "flipped.flac",
          [&] (const juce::File& f)
          {
              writeAudio (f, { testsig::whiteNoise (1.0, 48000, 0.3f, 7) }, 48000);
              patchFile (f,
                         [] (juce::MemoryBlock& d)
                         {
                             // Inverting 40 bytes keeps the length and the headers intact, so the
                             // damage shows only when the frames are decoded. It lies within the
                             // first second, hence the expected time of 0:00.
                             for (size_t i = 40000; i < 40040; ++i)
                                 d[i] = (char) ~d[i];
                         });
          },
          "FLAC frame error at 0:00.", true },
        { "flipped.ogg",
          [&] (const juce::File& f)
          {
              writeAudio (f, { testsig::whiteNoise (2.0, 48000, 0.3f, 7) }, 48000);
              patchFile (f,
                         [] (juce::MemoryBlock& d)
                         {
                             // The place is relative to the size because a Vorbis file's length
                             // depends on the encoder. For the same reason the expected time
                             // leaves its last digit of seconds open.
                             for (size_t i = d.getSize() / 2; i < d.getSize() / 2 + 40; ++i)
                                 d[i] = (char) ~d[i];
                         });
          },
          "Ogg Vorbis stream damaged at 0:0", true },
        { "zeroed.wav",
          [&] (const juce::File& f)
          {
              writeAudio (f, { tone }, 48000);
              // Only the 16 bytes of the body are cleared. The chunk's id and size remain, so it
              // is still found but describes no format.
              patchFile (f, [] (juce::MemoryBlock& d) { std::memset (static_cast<char*> (d.getData()) + chunkBody (d, "fmt "), 0, 16); });
          },
          "fmt chunk is zeroed", false },
        { "13bit.wav",
          [&] (const juce::File& f)
          {
              writeAudio (f, { tone }, 48000);
              // Offset 14 in the fmt body is the bits per sample, a 2-byte field. The other fields
              // keep their values, so the odd depth alone must cause the refusal.
              patchFile (f, [] (juce::MemoryBlock& d) { putLe (d, chunkBody (d, "fmt ") + 14, 13, 2); });
          },
          "13-bit integer PCM, is not supported", false },
        { "double.wav",
          [&] (const juce::File& f)
          {
              writeAudio (f, { tone }, 48000, 32);
              patchFile (f,
                         [] (juce::MemoryBlock& d)
                         {
                             // Three fields make a consistent header for 64-bit float mono: format
                             // tag 3 for IEEE float, a block of 8 bytes per frame, and 64 bits per
                             // sample. The sample bytes themselves stay as written.
                             const auto fmt = chunkBody (d, "fmt ");
                             putLe (d, fmt, 3, 2);
                             putLe (d, fmt + 12, 8, 2);
                             putLe (d, fmt + 14, 64, 2);
                         });
          },
          "64-bit float, is not supported", false },
        { "ima4.aiff",
          [&] (const juce::File& f)
          {
              // An AIFF-C header naming a compression elocita does not decode.
              juce::MemoryOutputStream out;
              auto be32 = [&] (std::uint32_t v) { out.writeIntBigEndian ((int) v); };
              out.write ("FORM", 4);
              be32 (4 + 8 + 26 + 8 + 8 + 64);
              out.write ("AIFC", 4);
              out.write ("COMM", 4);
              be32 (26);
              out.writeShortBigEndian (1);
              be32 (64);
              out.writeShortBigEndian (16);
              const unsigned char rate[10] = { 0x40, 0x0E, 0xBB, 0x80, 0, 0, 0, 0, 0, 0 };
              out.write (rate, 10);
              out.write ("ima4", 4);
              out.writeByte (0);
              out.writeByte (0);
              out.write ("SSND", 4);
              // The chunk size covers the two 4-byte fields that follow, offset and block size,
              // both zero, and then the 64 bytes of sound data: 72 in all.
              be32 (8 + 64);
              be32 (0);
              be32 (0);
              out.writeRepeatedByte (0, 64);
              f.replaceWithData (out.getData(), out.getDataSize());
          },
          "AIFF-C compression 'ima4'", false },
        { "folder.wav", [&] (const juce::File& f) { f.createDirectory(); }, "is a folder", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto input = tmp / c.name;
        c.make (input);
        // An output is put in place beforehand, so the test can tell whether a failing render
        // touches it.
        const auto output = tmp / "existing-out.wav";
        output.replaceWithText ("an earlier result");
        // The listing is taken once input and output exist. Any partial or temporary file left by
        // the run makes the later comparison fail.
        const auto before = tmp.names();

        // With -y the existing output is no ground for refusal, so exit code 1 has to come from
        // the input.
        const auto run = runCli ({ "-y", input.getFullPathName(), output.getFullPathName() });
        EXPECT_EQ (run.exitCode, 1) << run.output;
        EXPECT_TRUE (run.output.contains (c.name)) << run.output;
        EXPECT_TRUE (run.output.contains (c.says)) << run.output;
        EXPECT_EQ (tmp.names(), before) << "nothing left behind";
        EXPECT_EQ (output.loadFileAsString(), "an earlier result");

        if (c.salvageable)
        {
            const auto salvaged = tmp / "salvaged.wav";
            const auto again = runCli ({ "--salvage", input.getFullPathName(), salvaged.getFullPathName() });
            EXPECT_EQ (again.exitCode, 0) << again.output;
            EXPECT_TRUE (again.output.contains ("missing")) << again.output;
            const auto audio = readAudio (salvaged);
            EXPECT_GT (audio.getNumSamples(), 0);
            // An untouched second has 48000 samples, and huge.wav may return all of them since
            // only its size field is wrong. The Ogg file was made two seconds long and is damaged
            // halfway through, so it has to come back shorter.
            EXPECT_LE (audio.getNumSamples(), 48000);
            // The salvage run has no -y, so a file left here would make the next salvageable case
            // refuse to write.
            salvaged.deleteFile();
        }
        // One of the inputs is a folder, which a plain file deletion might not cover.
        input.deleteRecursively();
    }
}

TEST (CliInput, UnreadableFileSaysPermissionDenied)
{
    TempDir tmp;
    const auto input = tmp / "locked.wav";
    writeAudio (input, { testsig::sine (440, 0.2, 48000, 0.5f) }, 48000);
    ::chmod (input.getFullPathName().toRawUTF8(), 0);

    // root reads anything: the renderer then runs as nobody.
    const auto run = runCli ({ input.getFullPathName(), (tmp / "o.wav").getFullPathName() }, ::geteuid() == 0);
    // Where the switch to an unprivileged user does not work, the run says nothing about
    // permissions, so the test is skipped and not failed.
    if (run.exitCode < 0 || run.output.contains ("setpriv:"))
        GTEST_SKIP() << "cannot run the renderer unprivileged here: " << run.output;
    EXPECT_EQ (run.exitCode, 1) << run.output;
    EXPECT_TRUE (run.output.contains ("locked.wav': permission denied")) << run.output;
    EXPECT_FALSE ((tmp / "o.wav").exists());
}

TEST (CliOutput, ExistingOutputIsReplacedOnlyWithOverwrite)
{
    TempDir tmp;
    const auto input = tmp / "in.wav";
    writeAudio (input, { testsig::sine (440, 0.5, 48000, 0.5f) }, 48000);
    const auto output = tmp / "out.wav";
    output.replaceWithText ("keep me");

    const auto refused = runCli ({ input.getFullPathName(), output.getFullPathName() });
    EXPECT_EQ (refused.exitCode, 1);
    EXPECT_TRUE (refused.output.contains ("already exists: pass -y")) << refused.output;
    EXPECT_EQ (output.loadFileAsString(), "keep me");

    const auto replaced = runCli ({ "-q", "--overwrite", input.getFullPathName(), output.getFullPathName() });
    EXPECT_EQ (replaced.exitCode, 0) << replaced.output;
    // Half a second at 48 kHz is 24000 samples. Reading them back also proves that the text was
    // replaced by real audio.
    EXPECT_EQ (readAudio (output).getNumSamples(), 24000);
    EXPECT_FALSE (hasTemporary (tmp));
}

TEST (CliOutput, InterruptedRenderRemovesItsTemporaryFile)
{
    TempDir tmp;
    const auto input = tmp / "long.wav";
    // Tiny host blocks keep the render busy for seconds even on a fast machine.
    writeAudio (input, { testsig::whiteNoise (120.0, 48000, 0.2f, 3) }, 48000);

    // A case of its own, so that a failed ASSERT_ ends only that case.
    const auto check = [&] (const int signalNumber)
    {
        SCOPED_TRACE (signalNumber);
        const auto output = tmp / "out.wav";
        // The renderer is started by hand here because the test needs its process id to signal it
        // while it runs.
        const pid_t pid = ::fork();
        ASSERT_GE (pid, 0);
        if (pid == 0)
        {
            // The child must not return into the test program: it silences its output, becomes the
            // renderer, and leaves with _exit(127) should exec fail, which skips the exit handlers
            // inherited from the parent.
            const int devNull = ::open ("/dev/null", O_WRONLY);
            ::dup2 (devNull, 1);
            ::dup2 (devNull, 2);
            ::execl (ELOCITA_CLI_PATH, ELOCITA_CLI_PATH, "-b", "4", input.getFullPathName().toRawUTF8(),
                     output.getFullPathName().toRawUTF8(), (char*) nullptr);
            ::_exit (127);
        }

        // Wait until the temporary file exists and has grown, then interrupt.
        bool started = false;
        // The wait ends after at most 600 rounds of 20 ms, about 12 seconds. More than 100000
        // bytes in the temporary file shows that audio is being written, not just a header.
        for (int i = 0; i < 600 && ! started; ++i)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
            for (const auto& f : tmp.dir.findChildFiles (juce::File::findFiles, false, ".out.wav.elocita-tmp-*"))
                started = started || f.getSize() > 100000;
        }
        // This is an EXPECT_ so that the check goes on after a failure: the child still has to be
        // signalled and waited for.
        EXPECT_TRUE (started);
        ::kill (pid, signalNumber);
        // Waiting for the child to end comes before the folder is inspected, otherwise its
        // clean-up might still be under way.
        int status = 0;
        ::waitpid (pid, &status, 0);
        // The renderer has to catch the signal and exit by itself. A process killed by the signal
        // would fail here, having had no chance to remove its file. The codes are 130 for SIGINT,
        // 143 for SIGTERM and 129 for SIGHUP.
        ASSERT_TRUE (WIFEXITED (status));
        EXPECT_EQ (WEXITSTATUS (status), 128 + signalNumber);
        EXPECT_FALSE (hasTemporary (tmp)) << tmp.names().joinIntoString (" ");
        EXPECT_FALSE (output.exists());
    };
    for (const int signalNumber : { SIGINT, SIGTERM, SIGHUP })
        check (signalNumber);
}

TEST (CliBatch, OneBrokenFileFailsAloneAndTheSummarySaysSo)
{
    TempDir tmp;
    const auto in = tmp / "in";
    in.createDirectory();
    writeAudio (in.getChildFile ("a.wav"), { testsig::sine (300, 0.5, 48000, 0.4f) }, 48000);
    writeAudio (in.getChildFile ("b.flac"), { testsig::sine (500, 0.5, 44100, 0.4f) }, 44100);
    writeAudio (in.getChildFile ("c.wav"), { testsig::sine (700, 0.5, 48000, 0.4f) }, 48000);
    // Half a second of 16-bit mono is 48000 bytes of samples, so the cut leaves less than half of
    // them.
    truncateTo (in.getChildFile ("c.wav"), 20000);
    const auto out = tmp / "out";

    const auto run = runCli ({ "-j", "2", "-o", out.getFullPathName(), in.getChildFile ("a.wav").getFullPathName(),
                               in.getChildFile ("b.flac").getFullPathName(), in.getChildFile ("c.wav").getFullPathName() });
    // A single failure sets the exit code for the whole batch, even though the other two files are
    // rendered.
    EXPECT_EQ (run.exitCode, 1) << run.output;
    EXPECT_TRUE (run.output.contains ("rendered 2 of 3 files")) << run.output;
    EXPECT_TRUE (run.output.contains ("1 failed")) << run.output;
    EXPECT_TRUE (run.output.contains ("c.wav' is damaged")) << run.output;
    EXPECT_FALSE (run.output.contains ("ETA")) << "no progress bar in a pipe";
    EXPECT_EQ (readAudio (out.getChildFile ("a-elocita.wav")).getNumSamples(), 24000);
    // Half a second at 44.1 kHz is 22050 samples: the rate of a file is kept and not aligned with
    // its neighbours in the batch.
    EXPECT_EQ (readAudio (out.getChildFile ("b-elocita.flac")).getNumSamples(), 22050);
    EXPECT_FALSE (out.getChildFile ("c-elocita.wav").exists());

    // A folder input, another format and reports beside the outputs.
    const auto again = runCli ({ "-q", "-o", out.getFullPathName(), "--format", "aiff", "--suffix", "-x", "--report", out.getFullPathName(),
                                 "--", in.getFullPathName() });
    // The folder still contains the truncated c.wav, so this run fails as a whole too while a and
    // b get their outputs.
    EXPECT_EQ (again.exitCode, 1) << again.output;
    EXPECT_TRUE (out.getChildFile ("a-x.aiff").existsAsFile());
    EXPECT_TRUE (out.getChildFile ("a-x.json").existsAsFile());
    EXPECT_TRUE (out.getChildFile ("b-x.aiff").existsAsFile());
}

TEST (CliLoudness, MeterReadsTheReferenceSineAtMinus23)
{
    // A 1 kHz sine at -23 dBFS on both channels reads -23.0 LUFS.
    const double rate = 48000;
    // The level is the sine's peak, an amplitude of about 0.071. Its mean square lies 3 dB lower,
    // and summing two equal channels adds those 3 dB back, which is why the reading equals the
    // peak level.
    const auto sine = testsig::sine (1000, 20.0, rate, (float) std::pow (10.0, -23.0 / 20.0));
    cli::LoudnessMeter meter (2, rate);
    // Both entries point into the same samples, so the sine has to outlive the call to add.
    const float* channels[2] = { sine.data(), sine.data() };
    meter.add (channels, 2, (int) sine.size());
    EXPECT_NEAR (meter.integratedLufs(), -23.0, 0.1);
}

TEST (CliLoudness, TargetIsReachedUnderTheCeilingOrMissedWithAWord)
{
    TempDir tmp;

    // Ten seconds of speech-like sound, stereo: voiced words, S sounds, breaths and pauses, one
    // phrase 9 dB louder than the others (its peaks cross the ceiling at every target but the
    // quietest); then the same with a few full-scale clicks.
    using namespace testsig;
    testsig::Signal speech;
    for (int i = 0; i < 5; ++i)
    {
        // The parts add up to 2.0 seconds, so five phrases make the ten. Pitch and noise seed
        // change with i, so the phrases are not copies of each other.
        const auto phrase = concat ({ vowel (110.0 + 15 * i, 0.35, 48000, 0.3f), silence (0.08, 48000),
                                      sibilant (0.12, 48000, 0.08f, (unsigned) i), vowel (140.0 + 10 * i, 0.5, 48000, 0.25f),
                                      silence (0.25, 48000), breath (0.3, 48000, 0.02f, (unsigned) i), silence (0.4, 48000) });
        // A gain of 0.35 is about -9.1 dB, which leaves the third phrase, from 4 to 6 seconds, as
        // the loud one.
        const auto level = i == 2 ? 1.0f : 0.35f;
        const auto levelled = gained (phrase, level);
        speech.insert (speech.end(), levelled.begin(), levelled.end());
    }
    // The clicks go into a copy because the clean signal is written as well. Each is a single
    // sample at full scale, at indices 33600, 148800 and 316800.
    auto clicked = speech;
    for (const auto at : { 0.7, 3.1, 6.6 })
        clicked[(size_t) (at * 48000)] = 1.0f;

    const auto input = tmp / "speech.wav";
    writeAudio (input, { speech, gained (speech, 0.8f) }, 48000, 24);
    const auto clicks = tmp / "clicks.wav";
    writeAudio (clicks, { clicked, gained (clicked, 0.8f) }, 48000, 16);

    struct Case
    {
        const char* what;
        juce::File input;
        // The target must stay at index 1, because the cases without an expected loudness read it
        // from there.
        juce::StringArray options;
        double ceiling;
        double expectLufs; // NAN: held below by the ceiling
        std::optional<bool> limited; // unset: either
    };
    const Case cases[] = {
        { "-14", input, { "--loudness", "-14" }, -1.0, -14.0, true },
        { "-16", input, { "--loudness", "-16" }, -1.0, -16.0, true },
        { "-19", input, { "--loudness", "-19" }, -1.0, -19.0, {} },
        { "-23", input, { "--loudness", "-23" }, -1.0, -23.0, {} },
        { "-16 with clicks, 16-bit", clicks, { "--loudness", "-16" }, -1.0, -16.0, true },
        { "-23 with clicks at -2 dBTP", clicks, { "--loudness", "-23", "--true-peak", "-2" }, -2.0, -23.0, true },
        { "louder than the ceiling allows", input, { "--loudness", "-3", "--true-peak", "-6" }, -6.0, NAN, true },
        { "static gain only", input, { "--loudness", "-16", "--no-limiter" }, -1.0, NAN, false },
    };

    // A case of its own, so that a failed ASSERT_ ends only that case.
    const auto check = [&] (const auto& c)
    {
        SCOPED_TRACE (c.what);
        const auto output = tmp / "loud.wav";
        const auto report = tmp / "loud.json";
        // The options are copied since the cases are const. The -y added next is needed because
        // every case writes to the same output and report.
        auto arguments = c.options;
        arguments.addArray ({ "-y", "--report", report.getFullPathName(), c.input.getFullPathName(), output.getFullPathName() });
        const auto run = runCli (arguments);
        ASSERT_EQ (run.exitCode, 0) << run.output;

        double truePeak = 0;
        const auto lufs = measureLufs (readAudio (output), 48000, &truePeak);
        // The 0.1 dB allows for small differences between two true-peak measurements.
        EXPECT_LE (truePeak, c.ceiling + 0.1);
        const auto json = juce::JSON::parse (report);
        // Where the field is unset, the render may reach its target with or without the limiter,
        // so neither outcome counts as an error.
        if (c.limited)
        {
            EXPECT_EQ (json["limiter"].isObject(), *c.limited) << run.output;
        }
        // NAN never compares equal, even to itself, hence isnan. Such a case must admit the
        // shortfall in its output and land clearly below the target: for -16 the result has to be
        // under -16.3 LUFS.
        if (std::isnan (c.expectLufs))
        {
            EXPECT_TRUE (run.output.contains ("short of")) << run.output;
            EXPECT_LT (lufs, c.options[1].getDoubleValue() - 0.3);
        }
        else
        {
            EXPECT_NEAR (lufs, c.expectLufs, 0.5) << run.output;
            EXPECT_FALSE (run.output.contains ("short of")) << run.output;
        }
        // If the limiter ran and the target was reached, it may have taken at most four passes and
        // must have reduced the gain somewhere. The cases held below their target are left out.
        if (json["limiter"].isObject() && ! std::isnan (c.expectLufs))
        {
            EXPECT_LE ((int) json["limiter"]["passes"], 4);
            EXPECT_GT ((double) json["limiter"]["max_gain_reduction_db"], 0.0);
        }
    };
    for (const auto& c : cases)
        check (c);
}

TEST (CliReport, PictureLabelsAndReportDescribeTheRender)
{
    TempDir tmp;
    cli::Options o;
    o.inputPath = voiceSample.getFullPathName();
    o.outputPath = (tmp / "voice.wav").getFullPathName();
    o.preset = "Voice-Over";
    o.report = o.labels = o.map = true;
    o.reportPath = (tmp / "voice.json").getFullPathName();
    o.labelsPath = (tmp / "voice.txt").getFullPathName();
    o.mapPath = (tmp / "voice.png").getFullPathName();
    // The render runs inside the test process, not through the executable, so the written files
    // can be compared with the statistics it returns.
    const auto outcome = cli::render (o);
    ASSERT_EQ (outcome.exitCode, 0) << outcome.message;
    const auto& stats = outcome.stats;

    // 13 s at 48 kHz: entries of 256 samples, 1024 a row, each row under a caption strip.
    ASSERT_NEAR ((double) stats.map.size(), (double) stats.frames / 256.0, 1.0);
    const auto image = juce::ImageFileFormat::loadFrom (tmp / "voice.png");
    ASSERT_TRUE (image.isValid());
    // The 1024 columns of a row plus 14 pixels on either side make 1052.
    EXPECT_EQ (image.getWidth(), 1052);
    // 13 seconds give about 2438 entries, which fill two rows of 1024 and part of a third. With
    // its 18-pixel caption a row takes 252 pixels, so the picture is 756 high.
    EXPECT_EQ (image.getHeight(), 3 * (234 + 18));

    // Entry k of the first row is the column from x = 14 + k; the plot spans y 46 to 164 under an
    // 18-pixel caption, with the S strip just above it.
    int words = 0, sMarks = 0;
    // Only the first row is sampled, so k is both the index into the map and the column offset.
    for (int k = 0; k < 1024; ++k)
    {
        const auto& e = stats.map[(size_t) k];
        if (e.marker != 0 && e.marker != 3 && (e.flags & 8) == 0 && e.levelDb > -50.0f)
        {
            // y is 180, two pixels above the lower edge of the plot at 18 + 164.
            const auto c = image.getPixelAt (14 + k, 18 + 162);
            EXPECT_GT (c.getRed(), 150) << k; // a word colour: pink or apricot
            EXPECT_GT (c.getRed(), c.getBlue()) << k;
            ++words;
        }
        // Two neighbouring entries must both be below -0.3 dB before the pixel counts. The test
        // for k > 0 has to come first, as it guards the index k - 1.
        if (e.sDb < -0.3f && k > 0 && stats.map[(size_t) k - 1].sDb < -0.3f)
        {
            const auto c = image.getPixelAt (14 + k, 18 + 45);
            EXPECT_GT (c.getBlue(), c.getRed() + 40) << k; // the S colour, a light blue
            ++sMarks;
        }
    }
    // Without these minimum counts the loop would also pass if no entry met its conditions and no
    // pixel was looked at.
    EXPECT_GT (words, 50);
    EXPECT_GT (sMarks, 0);

    const auto json = juce::JSON::parse (tmp / "voice.json");
    EXPECT_EQ ((int) json["words_heard"], stats.wordsHeard);
    // Agreement with the statistics alone would also hold if both said zero.
    EXPECT_GT ((int) json["words_heard"], 10);
    EXPECT_TRUE (json["output_loudness"].hasProperty ("integrated_lufs"));
    EXPECT_EQ ((double) json["settings"]["breaths"], 70.0);
    // The option gave the bare preset name, while the report puts its group in front.
    EXPECT_EQ (json["preset"].toString(), "Spoken: Voice-Over");
    EXPECT_LE ((double) json["word_gain"]["min_db"], (double) json["word_gain"]["median_db"]);

    const auto labels = juce::StringArray::fromLines ((tmp / "voice.txt").loadFileAsString().trim());
    EXPECT_GT (labels.size(), 10);
    // A label line has three fields separated by tabs: two decimal numbers and then the text, with
    // the words counted from 1.
    EXPECT_TRUE (labels[0].matchesWildcard ("*.*\t*.*\tword 1 *", false)) << labels[0];
}

TEST (CliFormats, SampleFormatAndWavMetadataSurviveAndOverloadsAreCounted)
{
    TempDir tmp;
    const auto tone = testsig::sine (440, 0.5, 48000, 0.9f);

    // 32-bit integer PCM with BWF timecode, an INFO title and iXML (ASWG) fields.
    const auto input = tmp / "int32.wav";
    {
        juce::StringPairArray metadata;
        metadata.set (juce::WavAudioFormat::bwavDescription, "take 4");
        // The time reference counts samples since midnight: 172800000 at 48 kHz is 3600 seconds,
        // exactly one hour.
        metadata.set (juce::WavAudioFormat::bwavTimeReference, "172800000");
        metadata.set (juce::WavAudioFormat::riffInfoTitle, "Episode 12");
        metadata.set (juce::WavAudioFormat::aswgProject, "The Show");
        juce::WavAudioFormat wav;
        auto stream = input.createOutputStream();
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), 48000, 1, 32, metadata, 0));
        ASSERT_NE (writer, nullptr);
        // A writer that was created owns the stream, so the pointer is given up to avoid deleting
        // it twice. Had creation failed, the assertion above would have returned with the stream
        // still owned here.
        stream.release();
        // JUCE writes 32-bit as float: write integers and mark the file as integer PCM.
        std::vector<int> ints (tone.size());
        for (size_t i = 0; i < tone.size(); ++i)
            ints[i] = juce::roundToInt (tone[i] * 2147483647.0);
        // JUCE expects the channel list to end with a null pointer.
        const int* channels[] = { ints.data(), nullptr };
        writer->write (channels, (int) ints.size());
        // Destroying the writer completes the header and closes the file. It has to happen before
        // the patch, which reads and rewrites the whole file.
        writer.reset();
        patchFile (input, [] (juce::MemoryBlock& d) { putLe (d, chunkBody (d, "fmt "), 1, 2); });
    }

    const auto output = tmp / "out.wav";
    // With these settings at zero the render should leave the tone alone, which is what allows the
    // comparison of a single sample further down.
    const auto run = runCli ({ "--set", "even=0", "--set", "endings=0", "--set", "s=0", "--set", "p=0", "--set", "breaths=0",
                               input.getFullPathName(), output.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (output));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->bitsPerSample, 32u);
    // The bit depth alone does not tell the two apart, as 32 bits can be integer or float.
    EXPECT_FALSE (reader->usesFloatingPointData);
    std::unique_ptr<juce::AudioFormatReader> original (formats.createReaderFor (input));
    for (auto* key : { juce::WavAudioFormat::bwavDescription, juce::WavAudioFormat::bwavTimeReference, juce::WavAudioFormat::riffInfoTitle,
                       juce::WavAudioFormat::aswgProject })
        EXPECT_EQ (reader->metadataValues[key], original->metadataValues[key]) << key;
    // The loop would also pass if input and output had both lost a field, so one value is checked
    // against what was written.
    EXPECT_EQ (reader->metadataValues[juce::WavAudioFormat::bwavTimeReference], "172800000");
    EXPECT_NEAR (readAudio (output).getSample (0, 1000), tone[1000], 1.0e-4);

    // 6 dB too hot: counted either way, clipped in an integer file, kept in a float one.
    struct Case
    {
        int bits;
        const char* says;
        bool keeps;
    };
    // A case of its own, so that a failed ASSERT_ ends only that case.
    const auto check = [&] (const auto& c)
    {
        SCOPED_TRACE (c.bits);
        const auto in = tmp / "hot-in.wav";
        writeAudio (in, { tone }, 48000, c.bits);
        const auto out = tmp / "hot-out.wav";
        const auto hot = runCli ({ "-y", "--set", "output=6", in.getFullPathName(), out.getFullPathName() });
        ASSERT_EQ (hot.exitCode, 0) << hot.output;
        EXPECT_TRUE (hot.output.contains ("samples beyond full scale (peak +")) << hot.output;
        EXPECT_TRUE (hot.output.contains (c.says)) << hot.output;
        // 6 dB doubles the amplitude, taking the 0.9 tone to about 1.8. An integer file cannot go
        // beyond 1.0, so a limit of 1.01 separates clipped samples from kept ones.
        const auto audio = readAudio (out);
        EXPECT_EQ (audio.getMagnitude (0, audio.getNumSamples()) > 1.01f, c.keeps);
    };
    for (const auto& c : { Case { 16, "clipped in the integer output", false }, Case { 32, "kept in the float output", true } })
        check (c);

    // MP3 is among the formats read.
    EXPECT_NE (formats.findFormatForFileExtension (".mp3"), nullptr);
}
