/*
 * Checks the command line at three depths. Some tests turn argument words into options through
 * parse; others hand options straight to cli::render or cli::applySettings within the test
 * process; the rest run the built executable and look at its exit code, output and files. Most are
 * tables of cases walked by a loop, where SCOPED_TRACE names the failing row and errors are
 * matched by a fragment of their text. Tests that write audio do so in a TempDir of their own,
 * which is deleted when the test ends.
 */
#include "CliTestFiles.h"
#include "TestSignals.h"
#include "command/CommandLine.h"
#include "render/Renderer.h"

#include <gtest/gtest.h>
#include <unistd.h>

using clitest::readAudio;
using clitest::TempDir;

namespace
{
// Takes only the words after the program name, so the first entry is already an option or a path.
cli::ParseResult parse (const std::vector<const char*>& args)
{
    juce::StringArray list;
    for (auto* a : args)
        list.add (a);
    return cli::parseArguments (list);
}
} // namespace

TEST (CliArguments, ParsesOptionsAndRejectsBadOnes)
{
    const auto ok = parse ({ "-b", "256", "--set", "even=55.5", "in.wav", "out.flac" });
    EXPECT_TRUE (ok.error.isEmpty());
    EXPECT_EQ (ok.options.blockSize, 256);
    // An ASSERT rather than an EXPECT, because the next lines index settings[0], which must not
    // happen on an empty list.
    ASSERT_EQ (ok.options.settings.size(), 1u);
    EXPECT_EQ (ok.options.settings[0].first, "even");
    EXPECT_FLOAT_EQ (ok.options.settings[0].second, 55.5f);
    EXPECT_EQ (ok.options.inputPath, "in.wav");
    EXPECT_EQ (ok.options.outputPath, "out.flac");

    EXPECT_TRUE (parse ({ "--help" }).options.help);

    struct Bad
    {
        std::vector<const char*> args;
        const char* says;
    };
    // Each row should fail for one reason. "12x" must be refused whole, not read as 12, and a lone
    // "--block" has no following word to take as its value.
    const Bad bad[] = {
        { { "in.wav" }, "expected an input and an output" },
        { { "a", "b", "c" }, "too many arguments" },
        { { "--block", "0", "a", "b" }, "block size" },
        { { "--block", "12x", "a", "b" }, "block size" },
        { { "--block" }, "needs a value" },
        { { "--set", "even", "a", "b" }, "ID=NUMBER" },
        { { "--set", "even=loud", "a", "b" }, "ID=NUMBER" },
        { { "--frobnicate", "a", "b" }, "unknown option" },
    };
    for (const auto& b : bad)
    {
        const auto result = parse (b.args);
        SCOPED_TRACE (b.says);
        EXPECT_TRUE (result.error.contains (b.says)) << result.error;
    }
}

TEST (CliRender, RefusesBadInputsAndNeverTouchesTheInput)
{
    TempDir tmp;
    const auto input = tmp / "in.wav";
    clitest::writeAudio (input, { testsig::sine (220, 0.1, 48000, 0.5f) }, 48000, 24);
    // loadFileAsData appends to the block it is given, so each of these is filled just once: one
    // before the first refused render, the other after the last. Comparing them then covers every
    // attempt in between.
    juce::MemoryBlock before, after;
    input.loadFileAsData (before);
    const auto notAudio = tmp / "notes.wav";
    // The name ends in .wav but the content is text, so this refusal has to come from trying to
    // read the file, not from its extension.
    notAudio.replaceWithText ("this is not audio");

    struct Case
    {
        juce::String in, out;
        int exitCode;
        const char* says;
    };
    // Mistakes in the request itself give exitUsage, while files or folders that cannot be found
    // or read give exitFailure. The "/./in.wav" row spells the input's path differently, so
    // comparing the two strings as given would miss that they are one file.
    const Case cases[] = {
        { (tmp / "missing.wav").getFullPathName(), (tmp / "o.wav").getFullPathName(), cli::exitFailure, "cannot find" },
        { notAudio.getFullPathName(), (tmp / "o.wav").getFullPathName(), cli::exitFailure, "cannot read" },
        { input.getFullPathName(), input.getFullPathName(), cli::exitUsage, "refusing to overwrite the input" },
        { input.getFullPathName(), tmp.dir.getFullPathName() + "/./in.wav", cli::exitUsage, "refusing to overwrite the input" },
        { input.getFullPathName(), (tmp / "o.xyz").getFullPathName(), cli::exitUsage, "unknown output format" },
        { input.getFullPathName(), (tmp / "nodir/o.wav").getFullPathName(), cli::exitFailure, "does not exist" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.says);
        cli::Options o;
        o.inputPath = c.in;
        o.outputPath = c.out;
        const auto outcome = cli::render (o);
        EXPECT_EQ (outcome.exitCode, c.exitCode);
        EXPECT_TRUE (outcome.message.contains (c.says)) << outcome.message;
    }

    // A hard link to the input is the input too.
    const auto link = tmp / "link.wav";
    // Two hard links are separate names of the same file, so even fully resolved paths differ. The
    // call must succeed, or the output path would name no file and the check below would test
    // something else.
    ASSERT_EQ (::link (input.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
    cli::Options o;
    o.inputPath = input.getFullPathName();
    o.outputPath = link.getFullPathName();
    EXPECT_EQ (cli::render (o).exitCode, cli::exitUsage);

    // Goes back to a usable output path, so that the setting is the only thing left to refuse:
    // first an unknown id, then a known one with a value out of its range.
    o.outputPath = (tmp / "o.wav").getFullPathName();
    o.settings = { { "nonsense", 1.0f } };
    EXPECT_EQ (cli::render (o).exitCode, cli::exitUsage);
    o.settings = { { "even", 300.0f } };
    EXPECT_TRUE (cli::render (o).message.contains ("outside"));

    input.loadFileAsData (after);
    EXPECT_EQ (after, before);
    EXPECT_FALSE ((tmp / "o.wav").exists()); // nothing half-written is left behind
}

// Renders the bundled voice with every amount at 0 and compares it with the source sample by
// sample. A delay left in the output would shift the samples and show up as a difference, so this
// checks alignment as well as level.
TEST (CliRender, BundledSampleComesOutAlignedAndSameLength)
{
    TempDir tmp;
    const juce::File sample (juce::String (ELOCITA_SOURCE_DIR) + "/Resources/voice.wav");
    ASSERT_TRUE (sample.existsAsFile());
    const auto output = tmp / "voice-out.wav";

    // With every process at 0 the chain is transparent: the output must equal the input.
    cli::Options o;
    o.inputPath = sample.getFullPathName();
    o.outputPath = output.getFullPathName();
    for (auto* id : params::amounts)
        o.settings.emplace_back (id, 0.0f);
    // Not a power of two, so the render's blocks do not fall on power-of-two boundaries.
    o.blockSize = 333;

    // Starts at 0 so that a progress callback that is never called fails the check as well; the
    // last value reported has to be exactly 1.
    double lastProgress = 0.0;
    const auto outcome = cli::render (o, [&] (double f) { lastProgress = f; });
    ASSERT_EQ (outcome.exitCode, cli::exitOk) << outcome.message;
    EXPECT_DOUBLE_EQ (lastProgress, 1.0);

    // readAudio sets this only when it can open the file, so an unreadable output leaves 0 and
    // fails the rate check.
    double rate = 0;
    const auto in = readAudio (sample);
    const auto out = readAudio (output, &rate);
    EXPECT_EQ (rate, 48000.0);
    ASSERT_EQ (out.getNumChannels(), in.getNumChannels());
    // The loop below reads both buffers up to the input's length, so unequal lengths must stop the
    // test here.
    ASSERT_EQ (out.getNumSamples(), in.getNumSamples());
    float maxDiff = 0.0f;
    for (int i = 0; i < in.getNumSamples(); ++i)
        maxDiff = std::max (maxDiff, std::abs (out.getSample (0, i) - in.getSample (0, i)));
    // One step of 16-bit audio, about 0.00003 of full scale, is allowed for rounding when the file
    // is written.
    EXPECT_LE (maxDiff, 1.0f / 32768.0f);
}

TEST (CliRender, ExecutableReportsErrorsWithExitCodes)
{
    TempDir tmp;
    const juce::String exe (ELOCITA_CLI_PATH);
    const juce::File sample (juce::String (ELOCITA_SOURCE_DIR) + "/Resources/voice.wav");

    struct Case
    {
        juce::StringArray args;
        int exitCode;
    };
    // Expected codes are plain numbers because they are what a shell would see: 0 for success, 1
    // for a missing input, 2 for wrong usage, which includes giving no arguments.
    const Case cases[] = {
        { { exe, "--help" }, 0 },
        { { exe }, 2 },
        { { exe, (tmp / "missing.wav").getFullPathName(), (tmp / "o.wav").getFullPathName() }, 1 },
        { { exe, sample.getFullPathName(), sample.getFullPathName() }, 2 },
        { { exe, "-q", sample.getFullPathName(), (tmp / "o.flac").getFullPathName() }, 0 },
    };
    // A case of its own, so that a failed ASSERT_ ends only that case.
    const auto check = [&] (const auto& c)
    {
        SCOPED_TRACE (c.args.joinIntoString (" "));
        const auto ending = testsupport::runChild (clitest::words (c.args), 60000);
        ASSERT_TRUE (ending.started);
        EXPECT_EQ (ending.exitCode, c.exitCode) << ending.describe();
    };
    for (const auto& c : cases)
        check (c);
    // Reads the file written by the last case, so it has to come after the loop.
    EXPECT_EQ (readAudio (tmp / "o.flac").getNumSamples(), readAudio (sample).getNumSamples());
}

TEST (CliPreset, LoadsAFactoryPresetByNameOrNumberBeforeTheSettings)
{
    struct Case
    {
        const char* preset;
        int program; // -1: refused
    };
    // Names match in any letter case, with or without the group in front, and numbers may have
    // spaces around them. Numbering starts at 0, so with 14 presets 13 is the last and 14 is
    // refused. The eleven-digit number does not fit a 32-bit int and must be refused, not wrapped
    // to some other value.
    const Case cases[] = {
        { "Podcast Voice", 10 },
        { "spoken: podcast voice", 10 },
        { "10", 10 },
        { "0", 0 },
        { " 9 ", 9 },
        { "Nonsense", -1 },
        { "14", -1 },
        { "99", -1 },
        { "-1", -1 },
        { "99999999999", -1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.preset);
        // A new processor for each case, so that no preset from an earlier row can be mistaken for
        // this row's result.
        ElocitaProcessor p;
        cli::Options o;
        o.preset = c.preset;
        o.settings = { { "mix", 25.0f } };
        const auto error = cli::applySettings (p, o);

        if (c.program < 0)
        {
            EXPECT_TRUE (error.contains ("unknown preset")) << error;
            EXPECT_EQ (p.bank.current(), -1);
            continue;
        }

        EXPECT_TRUE (error.isEmpty()) << error;
        EXPECT_EQ (p.getCurrentProgram(), c.program);
        EXPECT_EQ (p.parameters.getRawParameterValue (paramid::mix)->load(), 25.0f); // --set wins over the preset
    }

    // No settings are given this time, so the values read back are the preset's own.
    ElocitaProcessor podcast;
    cli::Options o;
    o.preset = "Podcast Voice";
    ASSERT_TRUE (cli::applySettings (podcast, o).isEmpty());
    EXPECT_EQ (podcast.parameters.getRawParameterValue (paramid::voice)->load(), 0.0f);
    EXPECT_EQ (podcast.parameters.getRawParameterValue (paramid::p)->load(), 70.0f);

    // The executable takes the quoted name as one argument.
    TempDir tmp;
    const juce::File sample (juce::String (ELOCITA_SOURCE_DIR) + "/Resources/voice.wav");
    const auto run =
        clitest::runCli ({ "-q", "--preset", "Podcast Voice", sample.getFullPathName(), (tmp / "podcast.wav").getFullPathName() });
    EXPECT_EQ (run.exitCode, 0) << run.output;
    EXPECT_EQ (readAudio (tmp / "podcast.wav").getNumSamples(), readAudio (sample).getNumSamples());
}

TEST (CliArguments, AcceptsCommonFormsAndChecksPresetsSwitchesAndBatchOptions)
{
    // Covers the "--name=value" form, a switch given as "on", which is stored as 1, and "--",
    // after which "-in.wav" is a path although it starts with a dash.
    const auto modern = parse ({ "--preset=10", "--block=256", "--set", "listen=on", "-y", "--", "-in.wav", "out.wav" });
    EXPECT_TRUE (modern.error.isEmpty()) << modern.error;
    EXPECT_EQ (modern.options.preset, "10");
    EXPECT_EQ (modern.options.blockSize, 256);
    EXPECT_TRUE (modern.options.overwrite);
    ASSERT_EQ (modern.options.settings.size(), 1u);
    EXPECT_EQ (modern.options.settings[0].second, 1.0f);
    EXPECT_EQ (modern.options.inputPath, "-in.wav");

    // With -o the remaining words are all inputs, so three are accepted here where a plain render
    // refuses a third. The second "out" belongs to --report; were it taken as a path, the count
    // would be 4.
    const auto batch = parse ({ "-o", "out", "-j", "2", "--format", "FLAC", "--report", "out", "a.wav", "dir", "c.mp3" });
    EXPECT_TRUE (batch.error.isEmpty()) << batch.error;
    EXPECT_TRUE (batch.options.isBatch());
    EXPECT_EQ (batch.options.inputs.size(), 3);
    EXPECT_EQ (batch.options.format, "flac");
    EXPECT_EQ (batch.options.jobs, 2);

    struct Bad
    {
        std::vector<const char*> args;
        const char* says;
    };
    // "on" is refused for mix although listen accepts it, because mix is not a switch. Several
    // rows pair an option with one it depends on: --jobs needs a batch, and --true-peak and
    // --max-limiting need --loudness. "-1" and "-16" are taken as values despite the leading dash.
    const Bad bad[] = {
        { { "--preset", "", "a", "b" }, "preset is empty" },
        { { "--preset", "  ", "a", "b" }, "preset is empty" },
        { { "--set", "mix=on", "a", "b" }, "ID=NUMBER" },
        { { "--set", "listen=maybe", "a", "b" }, "ID=NUMBER" },
        { { "--format", "mp3", "-o", "d", "a" }, "not one of wav, flac, aiff, ogg" },
        { { "--jobs", "2", "a", "b" }, "belong to a batch" },
        { { "-o", "d", "-j", "0", "a" }, "jobs" },
        { { "--true-peak", "-1", "a", "b" }, "give --loudness" },
        { { "--loudness", "loud", "a", "b" }, "LUFS" },
        { { "--loudness", "podcasts", "a", "b" }, "nor podcast, ebu or atsc" },
        { { "--max-limiting", "6", "a", "b" }, "give --loudness" },
        { { "--loudness", "-16", "--max-limiting", "-1", "a", "b" }, "from 0 to 30" },
        { { "-o", "d" }, "one or more inputs" },
    };
    for (const auto& b : bad)
    {
        SCOPED_TRACE (b.says);
        const auto result = parse (b.args);
        EXPECT_TRUE (result.error.contains (b.says)) << result.error;
    }

    // Named loudness targets set the level per channel count and the ceiling; an explicit
    // --true-peak wins, in either order.
    struct Named
    {
        std::vector<const char*> args;
        double stereo, mono, ceiling;
    };
    // Podcast is the row where mono differs, 3 below stereo; a plain number such as -18.5 applies
    // to both. In the fourth row -3 is given before the name and must survive it, instead of being
    // replaced by podcast's own -1.
    const Named named[] = {
        { { "--loudness", "podcast", "a", "b" }, -16.0, -19.0, -1.0 },
        { { "--loudness", "EBU", "a", "b" }, -23.0, -23.0, -1.0 },
        { { "--loudness", "atsc", "a", "b" }, -24.0, -24.0, -2.0 },
        { { "--true-peak", "-3", "--loudness", "podcast", "a", "b" }, -16.0, -19.0, -3.0 },
        { { "--loudness", "-18.5", "a", "b" }, -18.5, -18.5, -1.0 },
    };
    for (const auto& n : named)
    {
        const auto result = parse (n.args);
        SCOPED_TRACE (n.args[1]);
        ASSERT_TRUE (result.error.isEmpty()) << result.error;
        // The target is worked out from the options and a channel count, since parsing alone does
        // not know how many channels the input has.
        EXPECT_EQ (cli::loudnessTarget (result.options, 2), n.stereo);
        EXPECT_EQ (cli::loudnessTarget (result.options, 1), n.mono);
        EXPECT_EQ (result.options.truePeakDb, n.ceiling);
        // No row gives --max-limiting, so this is the default.
        EXPECT_EQ (result.options.maxLimitingDb, 6.0);
    }

    // Switches and choices take whole steps only.
    const std::tuple<const char*, float, bool> steps[] = {
        { "listen", 0.5f, false },    { "compare", 1.0f, true }, { "voice", 0.4f, false },
        { "voice", 1.0f, true },      { "voice", 2.0f, false }, // past the last item
        { "gain_match", 0.0f, true },
    };
    // These settings skip the parser and go straight to applySettings, which has to refuse 0.4 for
    // a choice instead of rounding it to 0.
    for (const auto& [id, value, ok] : steps)
    {
        SCOPED_TRACE (std::string (id) + "=" + std::to_string (value));
        ElocitaProcessor p;
        cli::Options o;
        o.settings = { { id, value } };
        // The call after << is evaluated only when the check fails, to print the message.
        EXPECT_EQ (cli::applySettings (p, o).isEmpty(), ok) << cli::applySettings (p, o);
    }

    const auto help = cli::usageText();
    for (auto* shown : { "0 to 100 %", "-24 to 24 dB", "0/1 or off/on", "Podcast Voice", "--loudness", "podcast (-16 stereo, -19 mono",
                         "atsc (-24, -2 dBTP)", "--max-limiting", "-o,--output-dir" })
        EXPECT_TRUE (help.contains (shown)) << shown << "\n" << help;

    const auto listed = clitest::runCli ({ "--list-presets" });
    EXPECT_EQ (listed.exitCode, 0) << listed.output;
    const auto list = listed.output;
    // Trimmed first, because a final line break would count as one more, empty line. The output
    // holds stderr too, so a stray message there would also break the count.
    EXPECT_EQ (juce::StringArray::fromLines (list.trim()).size(), 14) << list;
    // The number listed is the one --preset takes: 10 loads this same preset in the tests above.
    EXPECT_TRUE (list.contains ("10  Spoken    Podcast Voice")) << list;
}
