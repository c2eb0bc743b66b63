// The renderer's loudness pass as a user meets it: hard material pushed to a target, judged with
// libebur128 on the written file (loudness and 4x true peak), never with the renderer's own meter.
#include "CliTestFiles.h"
#include "TestSignals.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>

namespace
{
using namespace clitest;

int countLines (const juce::String& text, const char* containing)
{
    int count = 0;
    for (const auto& line : juce::StringArray::fromLines (text))
        count += line.contains (containing) ? 1 : 0;
    return count;
}

using testsig::Signal;

// Five seconds of speech over its noise floor, a phrase at a time 0.8 s apart.
Signal speech (double rate, unsigned seed, float level = 0.5f)
{
    auto s = testsig::continuousSpeech (6.0, rate, seed);
    for (size_t i = 0; i < s.size(); ++i)
        s[i] *= level * (std::fmod ((double) i / rate, 2.0) < 1.2 ? 1.0f : 0.05f);
    return s;
}

// Speech squashed flat (every syllable near full scale): a limiter has to work on all of it.
Signal squashed (double rate)
{
    auto s = speech (rate, 7, 1.0f);
    for (auto& x : s)
        x = std::tanh (8.0f * x) * 0.5f;
    return s;
}

// Bursts of a steady tone, 300 ms on and 200 ms off, rising and falling over 5 ms.
Signal toneBursts (double hz, double rate)
{
    Signal s ((size_t) (4.0 * rate), 0.0f);
    const auto on = (size_t) (0.3 * rate), period = (size_t) (0.5 * rate), ramp = (size_t) (0.005 * rate);
    for (size_t i = 0; i < s.size(); ++i)
    {
        const auto t = i % period;
        if (t >= on)
            continue;
        const double edge = std::min (1.0, (double) std::min (t, on - 1 - t) / (double) ramp);
        s[i] = (float) (0.5 * edge * std::sin (2.0 * M_PI * hz * (double) i / rate + 0.3));
    }
    return s;
}

Signal plus (Signal s, float offset)
{
    for (auto& x : s)
        x += offset;
    return s;
}
} // namespace

// Each case at a target the limiter must work hard for. The ceiling holds by libebur128's 4x true
// peak on the written file; a reachable target is met within 0.1 LU; one the cap does not allow
// stops at the cap with one warning and the miss in the report.
TEST (CliLoudness, HardMaterialMeetsTheTargetUnderTheCeilingOrStopsAtTheCap)
{
    TempDir tmp;
    struct Case
    {
        const char* what;
        std::vector<Signal> channels;
        double rate;
        juce::StringArray options;
        double target, ceiling;
        bool capped;
    };
    const Case cases[] = {
        // The processing left out (mix 0), so that the limiter meets full-band noise and high tones
        // as they are; a steady tone cannot be made louder by limiting, so the cap stops those.
        { "white noise to -5 LUFS",
          { testsig::whiteNoise (5.0, 48000, 0.1f, 3), testsig::whiteNoise (5.0, 48000, 0.1f, 4) },
          48000,
          { "--set", "mix=0", "--loudness", "-5", "--max-limiting", "20" },
          -5.0,
          -1.0,
          false },
        { "squashed speech to -9 LUFS", { squashed (48000) }, 48000, { "--loudness", "-9", "--max-limiting", "20" }, -9.0, -1.0, false },
        { "20 kHz bursts at 48 kHz",
          { toneBursts (20000, 48000) },
          48000,
          { "--set", "mix=0", "--loudness", "-1", "--max-limiting", "3" },
          -1.0,
          -1.0,
          true },
        { "22 kHz bursts at 48 kHz",
          { toneBursts (22000, 48000) },
          48000,
          { "--set", "mix=0", "--loudness", "-1", "--max-limiting", "3" },
          -1.0,
          -1.0,
          true },
        { "21 kHz bursts at 44.1 kHz, -2 dBTP",
          { toneBursts (21000, 44100) },
          44100,
          { "--set", "mix=0", "--loudness", "-1", "--true-peak", "-2", "--max-limiting", "3" },
          -1.0,
          -2.0,
          true },
        { "speech at the podcast target, stereo",
          { speech (48000, 1), speech (48000, 2, 0.4f) },
          48000,
          { "--loudness", "podcast" },
          -16.0,
          -1.0,
          false },
        { "speech at the podcast target, mono", { speech (44100, 1) }, 44100, { "--loudness", "PODCAST" }, -19.0, -1.0, false },
        { "speech at atsc", { speech (48000, 5) }, 48000, { "--loudness", "atsc" }, -24.0, -2.0, false },
        { "speech that the cap stops", { speech (48000, 3) }, 48000, { "--loudness", "-10", "--max-limiting", "3" }, -10.0, -1.0, true },
        { "runaway: speech to -5 LUFS", { speech (48000, 4) }, 48000, { "--loudness", "-5" }, -5.0, -1.0, true },
        { "runaway: speech to 0 LUFS at 0 dBTP", { speech (48000, 4) }, 48000, { "--loudness", "0", "--true-peak", "0" }, 0.0, 0.0, true },
    };

    const auto check = [&] (const Case& c)
    {
        SCOPED_TRACE (c.what);
        const auto input = tmp / "in.wav";
        writeAudio (input, c.channels, c.rate, 24);
        const auto output = tmp / "out.wav", report = tmp / "out.json";
        auto arguments = c.options;
        arguments.addArray ({ "-y", "--report", report.getFullPathName(), input.getFullPathName(), output.getFullPathName() });
        const auto run = runCli (arguments);
        ASSERT_EQ (run.exitCode, 0) << run.output;

        const auto m = measure (output);
        EXPECT_LE (m.truePeakDb, c.ceiling + 0.02) << run.output;
        const auto json = juce::JSON::parse (report);
        const auto target = json["loudness_target"];
        ASSERT_TRUE (target.isObject()) << run.output;
        // The report tells what the last write wrote, however many writes it took.
        const auto written = json["output_loudness"];
        EXPECT_NEAR ((double) written["integrated_lufs"], m.lufs, 0.05) << run.output;
        // Its true peak is the renderer's own meter, finer than libebur128's: never under it.
        EXPECT_LE ((double) written["true_peak_dbtp"], c.ceiling + 0.005) << run.output;
        EXPECT_GE ((double) written["true_peak_dbtp"], m.truePeakDb - 0.05) << run.output;
        EXPECT_EQ ((double) target["target_lufs"], c.target);
        EXPECT_EQ ((bool) target["capped"], c.capped) << run.output;
        const double cap = target["max_limiting_db"];
        if (json["limiter"].isObject())
        {
            EXPECT_LE ((double) json["limiter"]["limiting_depth_db"], cap + 0.05);
            EXPECT_LE ((double) json["limiter"]["max_gain_reduction_db"], 45.0);
        }
        if (! c.capped)
        {
            EXPECT_NEAR (m.lufs, c.target, 0.1) << run.output;
            EXPECT_EQ (countLines (run.output, "short of"), 0) << run.output;
            return;
        }
        // Exactly one warning, saying by how much and what it would take.
        EXPECT_EQ (countLines (run.output, "short of"), 1) << run.output;
        EXPECT_EQ (countLines (run.output, "warning"), 1) << run.output;
        EXPECT_TRUE (run.output.contains ("allow more with --max-limiting")) << run.output;
        EXPECT_LT (m.lufs, c.target - 0.3);
        EXPECT_NEAR ((double) target["missed_lu"], c.target - m.lufs, 0.1);
        EXPECT_NEAR ((double) target["reached_lufs"], m.lufs, 0.1);
        const auto needed = target["limiting_needed_db"];
        EXPECT_TRUE (needed.isString() || (double) needed > cap) << needed.toString();
        // The cap is the limiting the output took: within a step of the search under it.
        EXPECT_GE ((double) json["limiter"]["limiting_depth_db"], cap - 0.5);
        // Bounded: never the +145 dB of an unbounded search.
        EXPECT_LT ((double) json["loudness_gain_db"], 40.0);
    };
    for (const auto& c : cases)
        check (c);
}

// A DC offset is removed before anything is measured: it neither drives the gain nor stays in
// the output, and the report says so. Without a loudness target nothing is removed.
TEST (CliLoudness, DcOffsetIsRemovedBeforeTheLoudnessPass)
{
    TempDir tmp;
    const auto clean = speech (48000, 6), offset = plus (clean, 0.25f);
    const auto withDc = tmp / "dc.wav", without = tmp / "clean.wav";
    writeAudio (withDc, { offset, plus (clean, -0.1f) }, 48000, 24);
    writeAudio (without, { clean, clean }, 48000, 24);

    const auto render = [&] (const juce::File& in, const juce::StringArray& options, const char* name)
    {
        auto arguments = options;
        const auto out = tmp / name;
        arguments.addArray ({ "-y", "--report", (tmp / "r.json").getFullPathName(), in.getFullPathName(), out.getFullPathName() });
        const auto run = runCli (arguments);
        EXPECT_EQ (run.exitCode, 0) << run.output;
        return std::pair { measure (out), juce::JSON::parse (tmp / "r.json") };
    };

    const auto [m, json] = render (withDc, { "--loudness", "-16" }, "dc-16.wav");
    EXPECT_NEAR (m.lufs, -16.0, 0.1);
    EXPECT_LE (m.truePeakDb, -1.0 + 0.02);
    for (const auto mean : m.mean)
        EXPECT_LT (std::abs (mean), 2e-3);
    EXPECT_TRUE ((bool) json["dc_removed"]);
    EXPECT_NEAR ((double) json["input_loudness"]["dc_offset"][0], 0.25, 0.01);
    EXPECT_NEAR ((double) json["input_loudness"]["dc_offset"][1], -0.1, 0.01);
    EXPECT_FALSE ((bool) json["loudness_target"]["capped"]);

    const auto [reference, referenceJson] = render (without, { "--loudness", "-16" }, "clean-16.wav");
    EXPECT_NEAR ((double) json["loudness_gain_db"], (double) referenceJson["loudness_gain_db"], 1.5) << "the offset drove the gain";

    const auto [plain, plainJson] = render (withDc, {}, "plain.wav");
    EXPECT_FALSE ((bool) plainJson["dc_removed"]);
    EXPECT_GT (plain.mean[0], 0.2) << "without a target the processing is left as it is";

    // An offset and nothing else is silence once removed: no gain, and a word why.
    const auto onlyDc = tmp / "only-dc.wav";
    writeAudio (onlyDc, { Signal ((size_t) 96000, 0.3f) }, 48000, 24);
    const auto run = runCli ({ "-y", "--loudness", "-16", onlyDc.getFullPathName(), (tmp / "only-dc-16.wav").getFullPathName() });
    EXPECT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("too quiet to measure")) << run.output;
    EXPECT_LT (measure (tmp / "only-dc-16.wav").truePeakDb, -40.0);
}

// The dry run's table tells apart the limiting the cap allows and what the target would take.
TEST (CliLoudness, MeasureTableShowsTheLimitingTheTargetNeeds)
{
    TempDir tmp;
    const auto input = tmp / "loud.wav";
    writeAudio (input, { testsig::continuousSpeech (6.0, 48000, 3) }, 48000, 24);
    struct Case
    {
        const char* target;
        bool capped;
    };
    for (const auto& c : { Case { "-30", false }, Case { "-8", true } })
    {
        SCOPED_TRACE (c.target);
        const auto report = tmp / "m.json";
        const auto run = runCli ({ "--measure", "-y", "--loudness", c.target, "--max-limiting", "3", "--report", report.getFullPathName(),
                                   input.getFullPathName() });
        ASSERT_EQ (run.exitCode, 0) << run.output;
        juce::StringArray lines;
        lines.addLines (run.output);
        ASSERT_TRUE (run.output.contains ("limit  needs  -> LUFS")) << run.output;
        juce::String row;
        for (const auto& line : lines)
            row = line.endsWith ("loud.wav") ? line : row;
        juce::StringArray cells;
        cells.addTokens (row, " ", "");
        cells.removeEmptyStrings();
        ASSERT_GE (cells.size(), 12) << row;
        const auto target = juce::JSON::parse (report)[0]["loudness_target"];
        // LUFS LRA dBTP dBFS DC level comp gain limit needs -> LUFS: the limit's and the need's cells.
        const double limit = cells[8].getDoubleValue();
        if (! c.capped)
        {
            EXPECT_EQ (cells[9], "-") << row;
            continue;
        }
        EXPECT_LE (limit, 3.05) << row;
        const auto needed = target["limiting_needed_db"];
        if (needed.isString())
            EXPECT_EQ (cells[9], ">30") << row;
        else
            EXPECT_EQ (cells[9], juce::String ((double) needed, 1)) << row;
        EXPECT_TRUE (needed.isString() || cells[9].getDoubleValue() > limit + 1.0) << row;
    }
}

// A batch says of each file what it reached and the limiting it took, and its summary counts
// the files a target was out of reach for.
TEST (CliLoudness, BatchLinesAndSummaryTellTheLoudness)
{
    TempDir tmp;
    const double rate = 48000;
    writeAudio ((tmp / "in").getChildFile ("a.wav"), { testsig::continuousSpeech (5.0, rate, 3) }, rate, 24);
    writeAudio ((tmp / "in").getChildFile ("b.wav"), { testsig::continuousSpeech (5.0, rate, 4) }, rate, 24);
    const auto run =
        runCli ({ "-o", (tmp / "out").getFullPathName(), "--loudness", "-8", "--max-limiting", "1", (tmp / "in").getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    juce::StringArray lines;
    lines.addLines (run.output);
    int wrote = 0;
    for (const auto& line : lines)
        wrote += line.matchesWildcard ("wrote * LUFS, * dBTP, * dB limiting (* LU short at the limiting cap)", false) ? 1 : 0;
    EXPECT_EQ (wrote, 2) << run.output;
    EXPECT_TRUE (run.output.contains ("rendered 2 of 2 files")
                 && run.output.contains ("2 short of their loudness target (2 at the limiting cap)"))
        << run.output;
}

// A dry run tells what a render would do, the same figures, and writes nothing but its report.
TEST (CliLoudness, MeasureTellsWhatARenderWouldDoAndWritesNoAudio)
{
    TempDir tmp;
    const double rate = 48000;
    auto quiet = testsig::continuousSpeech (8.0, rate, 5);
    for (auto& x : quiet)
        x *= 0.2f;
    const auto input = tmp / "episode.wav";
    writeAudio (input, { quiet, quiet }, rate, 24);
    const juce::StringArray chain { "--level", "--loudness", "podcast" };

    auto measureArgs = chain;
    measureArgs.addArray ({ "--measure", "--report", (tmp / "measure.json").getFullPathName(), input.getFullPathName() });
    const auto measured = runCli (measureArgs);
    ASSERT_EQ (measured.exitCode, 0) << measured.output;
    EXPECT_TRUE (measured.output.contains ("LUFS") && measured.output.contains ("episode.wav")) << measured.output;
    EXPECT_EQ (tmp.names(), juce::StringArray ({ "episode.wav", "measure.json" }));

    auto renderArgs = chain;
    renderArgs.addArray (
        { "--report", (tmp / "render.json").getFullPathName(), input.getFullPathName(), (tmp / "out.wav").getFullPathName() });
    ASSERT_EQ (runCli (renderArgs).exitCode, 0);

    const auto dry = juce::JSON::parse (tmp / "measure.json");
    ASSERT_TRUE (dry.isArray() && dry.size() == 1) << (tmp / "measure.json").loadFileAsString();
    const auto real = juce::JSON::parse (tmp / "render.json");
    for (const char* field : { "loudness_gain_db", "dc_removed" })
        EXPECT_EQ (dry[0].getProperty (field, {}).toString(), real.getProperty (field, {}).toString()) << field;
    EXPECT_EQ (juce::JSON::toString (dry[0].getProperty ("input_loudness", {})),
               juce::JSON::toString (real.getProperty ("input_loudness", {})));
    EXPECT_EQ (juce::JSON::toString (dry[0].getProperty ("leveler", {})), juce::JSON::toString (real.getProperty ("leveler", {})));
    EXPECT_EQ (juce::JSON::toString (dry[0].getProperty ("loudness_target", {})),
               juce::JSON::toString (real.getProperty ("loudness_target", {})));
}
