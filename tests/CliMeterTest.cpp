// Every figure the renderer gives about a written file is measured on that file, by the meter
// --measure uses: what a render states of its output is what --measure reads of it, and both
// agree with libebur128 on the file. --measure itself writes no audio anywhere.
#include "CliTestFiles.h"
#include "TestSignals.h"
#include "command/CommandLine.h"
#include "finish/FileMeter.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace
{
using namespace clitest;
using testsig::Signal;

// Music-like: chords of harmonic notes that start with a click and a burst of noise and decay,
// a new chord every 0.4 s, the left and right voiced apart; peaks between samples are common.
std::vector<Signal> chords (double seconds, double rate)
{
    const auto n = (size_t) std::lround (seconds * rate);
    std::vector<Signal> out (2, Signal (n, 0.0f));
    std::mt19937 rng (11);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    const double roots[] = { 130.81, 174.61, 196.0, 110.0, 146.83 };
    const size_t step = (size_t) (0.4 * rate);
    for (size_t start = 0, k = 0; start < n; start += step, ++k)
    {
        const double root = roots[k % 5];
        for (size_t i = start; i < std::min (n, start + step); ++i)
        {
            const double t = (double) (i - start) / rate;
            const double env = std::exp (-t * 6.0);
            double left = 0.0, right = 0.0;
            for (const double ratio : { 1.0, 1.25, 1.5, 2.0 })
                for (int h = 1; h <= 6; ++h)
                {
                    const double v = std::sin (2.0 * M_PI * root * ratio * h * t) / (h * h);
                    left += v;
                    right += ratio == 1.25 ? 0.5 * v : v;
                }
            const double click = t < 0.004 ? noise (rng) * (1.0 - t / 0.004) * 1.5 : 0.0;
            out[0][i] = (float) (0.18 * env * left + click);
            out[1][i] = (float) (0.18 * env * right + click);
        }
    }
    return out;
}

cli::Options parsed (const juce::StringArray& args)
{
    const auto result = cli::parseArguments (args);
    EXPECT_TRUE (result.error.isEmpty()) << result.error;
    return result.options;
}

// What --measure finds of one file, as runMeasure asks for it.
cli::Outcome measureFile (const juce::File& file)
{
    auto o = parsed ({ "--measure", file.getFullPathName() });
    o.inputPath = o.outputPath = file.getFullPathName();
    return cli::measure (o, false);
}
} // namespace

// For speech, music-like chords and noise, plain (figures in the report) and brought to -16
// LUFS through the limiter (figures in the message too), into 16-bit and float WAV and FLAC.
TEST (CliMeter, WhatARenderStatesOfItsOutputIsWhatMeasureReadsOfTheFile)
{
    TempDir tmp;
    const double rate = 48000;
    const auto speech = testsig::continuousSpeech (8.0, rate, 9);
    struct Material
    {
        const char* name;
        std::vector<Signal> channels;
    };
    const Material materials[] = { { "speech", { speech, testsig::gained (speech, 0.8f) } },
                                   { "chords", chords (8.0, rate) },
                                   { "noise", { testsig::whiteNoise (8.0, rate, 0.3f, 3), testsig::whiteNoise (8.0, rate, 0.3f, 4) } } };
    struct Chain
    {
        const char* name;
        juce::StringArray args;
        const char* output;
    };
    const Chain chains[] = { { "plain, 16-bit", {}, "out.wav" },
                             { "-16 LUFS, 16-bit", { "--loudness", "-16" }, "out.wav" },
                             { "-16 LUFS, FLAC", { "--loudness", "-16" }, "out.flac" },
                             { "--level -16 LUFS, float", { "--level", "--loudness", "-16" }, "out-float.wav" } };
    for (const auto& m : materials)
    {
        const auto input = tmp / (juce::String (m.name) + ".wav").toRawUTF8();
        writeAudio (input, m.channels, rate, 24);
        // A float input makes a float output.
        const auto floatInput = tmp / (juce::String (m.name) + "-float.wav").toRawUTF8();
        writeAudio (floatInput, m.channels, rate, 32);
        for (const auto& c : chains)
        {
            SCOPED_TRACE (juce::String (m.name) + ", " + c.name);
            const auto output = tmp / c.output;
            auto args = c.args;
            args.addArray ({ "-y", "--report", (tmp / "r.json").getFullPathName(),
                             (juce::String (c.output).contains ("float") ? floatInput : input).getFullPathName(),
                             output.getFullPathName() });
            const auto rendered = cli::render (parsed (args));
            ASSERT_EQ (rendered.exitCode, 0) << rendered.message;
            ASSERT_TRUE (rendered.stats.output.has_value());
            const auto stated = *rendered.stats.output;

            const auto measured = measureFile (output);
            ASSERT_EQ (measured.exitCode, 0) << measured.message;
            ASSERT_TRUE (measured.stats.input.has_value());
            const auto read = *measured.stats.input;
            EXPECT_NEAR (stated.integratedLufs, read.integratedLufs, 1e-6);
            EXPECT_NEAR (stated.rangeLu, read.rangeLu, 1e-6);
            EXPECT_NEAR (stated.truePeakDb, read.truePeakDb, 1e-4);
            EXPECT_NEAR (stated.samplePeakDb, read.samplePeakDb, 1e-6);
            if (! c.args.isEmpty())
            {
                EXPECT_TRUE (rendered.message.contains (juce::String (read.integratedLufs, 1) + " LUFS, "
                                                        + juce::String (read.truePeakDb, 1) + " dBTP"))
                    << rendered.message;
            }

            // EBU Tech 3341 allows a meter 0.1 LU, and +0.2 / -0.4 dB of true peak; with
            // libebur128's own weighting and interpolator they agree far closer.
            const auto reference = measure (output);
            EXPECT_NEAR (read.integratedLufs, reference.lufs, 0.01);
            EXPECT_NEAR (read.truePeakDb, reference.truePeakDb, 0.01);
            EXPECT_LE (read.truePeakDb, -1.0 + 1e-9 + (c.args.isEmpty() ? 100.0 : 0.0)) << "over the ceiling";
        }
    }
}

// --measure writes no audio anywhere: it measures with a temporary folder that does not exist,
// plain and with the podcaster's chain, and without a chain or a report the processing does not
// run (no words heard).
TEST (CliMeter, MeasureWritesNoAudio)
{
    TempDir tmp;
    const auto input = tmp / "in.wav";
    const auto speech = testsig::continuousSpeech (4.0, 48000, 5);
    writeAudio (input, { speech, speech }, 48000, 16);
    const auto nowhere = tmp / "no such folder";
    for (const auto& chain :
         { juce::StringArray {}, juce::StringArray { "--preset", "Podcast Voice", "--level", "--loudness", "podcast" } })
    {
        SCOPED_TRACE (chain.joinIntoString (" "));
        juce::StringArray command { "env", "TMPDIR=" + nowhere.getFullPathName(), ELOCITA_CLI_PATH, "--measure" };
        command.addArray (chain);
        command.add (input.getFullPathName());
        juce::ChildProcess child;
        ASSERT_TRUE (child.start (command));
        const auto output = child.readAllProcessOutput();
        child.waitForProcessToFinish (60000);
        EXPECT_EQ (child.getExitCode(), 0u) << output;
        EXPECT_TRUE (output.contains ("in.wav")) << output;
        EXPECT_EQ (tmp.names(), juce::StringArray { "in.wav" });
    }
    const auto plain = measureFile (input);
    EXPECT_EQ (plain.exitCode, 0);
    EXPECT_EQ (plain.stats.wordsHeard, 0) << "the processing ran";
    EXPECT_TRUE (plain.stats.input.has_value());
}

// The meter's true peak is libebur128's at every rate it oversamples differently (4x, 2x, none),
// on tones near the top of the band, chords with clicks and noise, in blocks of any length.
TEST (CliMeter, TruePeakIsLibebur128sAtEveryRate)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        const auto music = chords (2.0, rate);
        const std::pair<const char*, std::vector<Signal>> signals[] = {
            { "chords", music },
            { "noise", { testsig::whiteNoise (2.0, rate, 0.5f, 8), testsig::whiteNoise (2.0, rate, 0.5f, 9) } },
            { "tone at 0.45 of the rate", { testsig::sine (rate * 0.45, 2.0, rate, 0.7f) } },
            { "tone at rate / 6", { testsig::sine (rate / 6.0 + 3.0, 2.0, rate, 0.9f) } },
        };
        for (const auto& [name, channels] : signals)
        {
            SCOPED_TRACE (juce::String (name) + " at " + juce::String (rate));
            const int numChannels = (int) channels.size(), n = (int) channels[0].size();
            cli::FileMeter meter;
            meter.prepare (numChannels, rate);
            for (int start = 0, block = 1; start < n; start += block, block = block * 3 % 4099 + 1)
            {
                const int count = std::min (block, n - start);
                const float* at[2] = { channels[0].data() + start, channels.back().data() + start };
                meter.add (at, numChannels, count);
            }
            auto* st = ebur128_init ((unsigned) numChannels, (unsigned long) rate, EBUR128_MODE_TRUE_PEAK);
            std::vector<float> frames ((size_t) (n * numChannels));
            for (int i = 0; i < n; ++i)
                for (int c = 0; c < numChannels; ++c)
                    frames[(size_t) (i * numChannels + c)] = channels[(size_t) c][(size_t) i];
            ebur128_add_frames_float (st, frames.data(), (size_t) n);
            double peak = 0;
            for (int c = 0; c < numChannels; ++c)
            {
                double p = 0;
                ebur128_true_peak (st, (unsigned) c, &p);
                peak = std::max (peak, p);
            }
            ebur128_destroy (&st);
            EXPECT_NEAR (meter.figures().truePeakDb, 20.0 * std::log10 (peak), 0.01);
        }
    }
}
