// The speech compressor of the finishing chain: on its own (the curve it makes from a file's
// energy) and as a user meets it, judged on the written file with libebur128.
#include "finish/SpeechCompressor.h"
#include "CliTestFiles.h"
#include "TestSignals.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace
{
using namespace clitest;
using testsig::Signal;

constexpr double rate = 48000;

double integratedLufs (const juce::AudioBuffer<float>& audio)
{
    const int channels = audio.getNumChannels(), n = audio.getNumSamples();
    auto* st = ebur128_init ((unsigned) channels, (unsigned long) rate, EBUR128_MODE_I);
    std::vector<float> frames ((size_t) (n * channels));
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < channels; ++c)
            frames[(size_t) (i * channels + c)] = audio.getSample (c, i);
    ebur128_add_frames_float (st, frames.data(), (size_t) n);
    double lufs = 0;
    ebur128_loudness_global (st, &lufs);
    ebur128_destroy (&st);
    return lufs;
}

// Dynamic speech: phrases at levels 8 dB apart, each with one shouted stretch over it (13 dB unless told),
// between pauses that hold a steady floor 45 dB under the speech. Where each pause lies is kept.
struct Talk
{
    Signal samples;
    std::vector<std::pair<size_t, size_t>> phrases, pauses;
};

Talk dynamicSpeech (double seconds, unsigned seed, double shoutDb = 13.0)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> unit (0.0, 1.0);
    const auto voice = testsig::continuousSpeech (seconds, rate, seed);
    const double shout = std::pow (10.0, shoutDb / 20.0) - 1.0;
    const auto floor = testsig::whiteNoise (seconds, rate, 1.0f, seed + 1);
    Talk talk;
    talk.samples.assign (voice.size(), 0.0f);
    for (size_t at = (size_t) (0.3 * rate); at < voice.size();)
    {
        const auto length = std::min ((size_t) ((1.5 + 1.5 * unit (rng)) * rate), voice.size() - at);
        const double level = std::pow (10.0, (unit (rng) < 0.5 ? -8.0 : 0.0) / 20.0);
        const auto shoutAt = at + (size_t) (unit (rng) * 0.6 * (double) length), shoutLength = (size_t) (0.25 * rate);
        for (size_t i = at; i < at + length; ++i)
        {
            const double into = (double) std::min (i - std::min (i, shoutAt), shoutAt + shoutLength - std::min (i, shoutAt + shoutLength));
            const double boost = i >= shoutAt && i < shoutAt + shoutLength ? 1.0 + shout * std::min (1.0, into / (0.01 * rate)) : 1.0;
            talk.samples[i] = (float) (0.25 * level * boost * voice[i]);
        }
        talk.phrases.push_back ({ at, at + length });
        const auto pause = (size_t) ((0.5 + 0.5 * unit (rng)) * rate);
        talk.pauses.push_back ({ at + length, std::min (voice.size(), at + length + pause) });
        at += length + pause;
    }
    for (size_t i = 0; i < talk.samples.size(); ++i)
        talk.samples[i] += 0.25f * 0.0056f * floor[i]; // -45 dB under a phrase at full level
    return talk;
}

double rmsDb (const float* x, size_t from, size_t to)
{
    double sum = 0;
    for (size_t i = from; i < to; ++i)
        sum += (double) x[i] * x[i];
    return 10.0 * std::log10 (sum / (double) std::max<size_t> (1, to - from) + 1e-30);
}

// How far each pause lies under the speech before and after it (the middle half of the pause,
// clear of the words' tails; the RMS of the two phrases).
std::vector<double> pauseDepthsDb (const float* x, const Talk& talk)
{
    std::vector<double> depths;
    for (size_t k = 0; k + 1 < talk.phrases.size(); ++k)
    {
        const auto [from, to] = talk.pauses[k];
        const auto quarter = (to - from) / 4;
        const auto power = [&] (std::pair<size_t, size_t> phrase)
        { return std::pow (10.0, rmsDb (x, phrase.first, phrase.second) / 10.0); };
        const double speech = 10.0 * std::log10 (0.5 * (power (talk.phrases[k]) + power (talk.phrases[k + 1])));
        depths.push_back (speech - rmsDb (x, from + quarter, to - quarter));
    }
    return depths;
}

struct Rendered
{
    juce::AudioBuffer<float> audio;
    juce::var report;
    juce::String output;
};

Rendered render (TempDir& tmp, const juce::File& input, juce::StringArray options, const char* name)
{
    const auto out = tmp / name, report = out.withFileExtension (".json");
    options.addArray ({ "-y", "--report", report.getFullPathName(), input.getFullPathName(), out.getFullPathName() });
    const auto run = runCli (options);
    EXPECT_EQ (run.exitCode, 0) << run.output;
    return { readAudio (out), juce::JSON::parse (report), run.output };
}
} // namespace

// Speech whose shouted syllables would take far more than the default 6 dB of limiting: the
// limiter alone stops short of the target, the compressor before it brings it there, and no
// pause comes more than 3 dB nearer its speech for it. The processing is left out (mix 0), so
// that the finishing chain meets the shouts as they are.
TEST (SpeechCompressor, ReachesTheTargetWhereLimitingAloneFallsShortAndKeepsPausesDown)
{
    TempDir tmp;
    struct Case
    {
        const char* what;
        int channels;
        double shoutDb;
        juce::StringArray options;
        double target;
    };
    const Case cases[] = {
        { "mono, --level --loudness -16", 1, 13.0, { "--level", "--loudness", "-16" }, -16.0 },
        { "stereo, --level --loudness -13", 2, 13.0, { "--level", "--loudness", "-13" }, -13.0 },
        { "stereo, --loudness podcast --true-peak -3", 2, 13.0, { "--loudness", "podcast", "--true-peak", "-3" }, -16.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto talk = dynamicSpeech (30.0, 71, c.shoutDb);
        const auto input = tmp / "in.wav";
        writeAudio (input, std::vector<Signal> ((size_t) c.channels, talk.samples), rate, 24);
        auto alone = c.options;
        alone.addArray ({ "--set", "mix=0" });
        alone.add ("--no-compress");
        const auto limited = render (tmp, input, alone, "limited.wav");
        auto options = c.options;
        options.addArray ({ "--set", "mix=0" });
        const auto compressed = render (tmp, input, options, "compressed.wav");

        EXPECT_TRUE ((bool) limited.report["loudness_target"]["capped"]) << limited.output;
        EXPECT_LT (integratedLufs (limited.audio), c.target - 0.5) << limited.output;
        EXPECT_NEAR (integratedLufs (compressed.audio), c.target, 0.5)
            << compressed.output << "; limiting alone: " << integratedLufs (limited.audio);
        EXPECT_LE ((double) compressed.report["limiter"]["limiting_depth_db"], 6.05);

        // The leveler and the limiter move pauses too (a quiet phrase's floor comes up with it;
        // limited speech comes nearer its floor): the compressor's own part is what it adds to the
        // chain without it.
        const auto before = pauseDepthsDb (limited.audio.getReadPointer (0), talk);
        const auto after = pauseDepthsDb (compressed.audio.getReadPointer (0), talk);
        ASSERT_EQ (before.size(), after.size());
        ASSERT_GE (before.size(), 6u);
        for (size_t k = 0; k < before.size(); ++k)
            EXPECT_LE (before[k] - after[k], 3.0) << "pause " << k << ": " << before[k] << " dB under its speech, then " << after[k];
    }
}

// Without the compressor a named target is the number it stands for, byte for byte; a number
// alone never compresses; the report says so.
TEST (SpeechCompressor, NoCompressGivesThePlainChainByteForByte)
{
    TempDir tmp;
    const auto talk = dynamicSpeech (12.0, 72);
    const auto input = tmp / "in.wav";
    writeAudio (input, { talk.samples, talk.samples }, rate, 24);
    const auto named = render (tmp, input, { "--loudness", "podcast", "--no-compress" }, "named.wav");
    const auto number = render (tmp, input, { "--loudness", "-16", "--true-peak", "-1" }, "number.wav");
    EXPECT_EQ ((tmp / "named.wav").loadFileAsString().length(), (tmp / "number.wav").loadFileAsString().length());
    juce::MemoryBlock a, b;
    (tmp / "named.wav").loadFileAsData (a);
    (tmp / "number.wav").loadFileAsData (b);
    EXPECT_TRUE (a == b) << "the named target without the compressor differs from its number";
    EXPECT_TRUE (named.report["compressor"].isVoid() || named.report["compressor"] == juce::var());
    EXPECT_TRUE (number.report["compressor"].isVoid() || number.report["compressor"] == juce::var());

    const auto run = runCli ({ "--no-compress", input.getFullPathName(), (tmp / "x.wav").getFullPathName() });
    EXPECT_EQ (run.exitCode, 2);
    EXPECT_TRUE (run.output.contains ("--no-compress belongs to --loudness and --level")) << run.output;
}

// The report names the compressor's settings and what it did; the dry run gives its deepest cut
// in its own column and the same figures in its JSON.
TEST (SpeechCompressor, ReportAndMeasureNameItsSettings)
{
    TempDir tmp;
    const auto talk = dynamicSpeech (12.0, 73);
    const auto input = tmp / "in.wav";
    writeAudio (input, { talk.samples }, rate, 24);
    const auto real = render (tmp, input, { "--level", "--loudness", "podcast" }, "out.wav");
    const auto c = real.report["compressor"];
    ASSERT_TRUE (c.isObject()) << juce::JSON::toString (real.report);
    const cli::SpeechCompressor::Settings defaults;
    EXPECT_EQ ((double) c["ratio"], defaults.ratio);
    EXPECT_EQ ((double) c["attack_ms"], defaults.attackMs);
    EXPECT_EQ ((double) c["release_ms"], defaults.releaseMs);
    EXPECT_EQ ((double) c["knee_db"], defaults.kneeDb);
    EXPECT_EQ ((double) c["threshold_over_speech_db"], defaults.thresholdDb);
    // The peak threshold sits under where the limiter would start at the mono target of -19 LUFS.
    EXPECT_NEAR ((double) c["peak_threshold_over_speech_db"], -1.0 - 0.35 + 19.0 - defaults.peakMarginDb, 0.01);
    EXPECT_GT ((double) c["max_gain_reduction_db"], 1.0);
    EXPECT_LT ((double) c["loudness_change_db"], 0.0);

    const auto report = tmp / "m.json";
    const auto run =
        runCli ({ "--measure", "--level", "--loudness", "podcast", "--report", report.getFullPathName(), input.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    ASSERT_TRUE (run.output.contains ("level (dB)   comp gain dB")) << run.output;
    juce::String row;
    for (const auto& line : juce::StringArray::fromLines (run.output))
        row = line.endsWith ("in.wav") ? line : row;
    juce::StringArray cells;
    cells.addTokens (row, " ", "");
    cells.removeEmptyStrings();
    ASSERT_GE (cells.size(), 12) << row;
    EXPECT_EQ (cells[6], juce::String ((double) c["max_gain_reduction_db"], 1)) << row;
    EXPECT_EQ (juce::JSON::toString (juce::JSON::parse (report)[0]["compressor"]), juce::JSON::toString (c));
}

// The curve on its own: never a gain over 0 dB; speech that never reaches the thresholds is left
// alone (no curve, so the chain is exactly what it was); pauses take the reduction of their speech.
TEST (SpeechCompressor, OnlyLowersAndHoldsPausesAtTheSpeechsReduction)
{
    const auto talk = dynamicSpeech (20.0, 74);
    cli::EnergyRecorder energy;
    energy.prepare (1, rate);
    const float* channel = talk.samples.data();
    energy.add (&channel, (int) talk.samples.size());

    cli::SpeechCompressor::Figures figures;
    const auto curve = cli::SpeechCompressor::gains (energy.map(), nullptr, nullptr, {}, figures);
    ASSERT_FALSE (curve.empty());
    for (const auto& p : curve.points)
        ASSERT_LE (p.gainDb, 0.0);
    EXPECT_NEAR (figures.maxReductionDb, -curve.rangeDb().first, 1e-9);
    for (size_t k = 0; k + 1 < talk.phrases.size(); ++k)
    {
        // In the middle of a pause the gain is no higher than the least reduction of the
        // speech on either side within the pause window: the make-up never lifts it over them.
        const auto middle = (talk.pauses[k].first + talk.pauses[k].second) / 2;
        double least = -1000.0;
        for (const auto& phrase : { talk.phrases[k], talk.phrases[k + 1] })
            for (auto f = phrase.first; f < phrase.second; f += 480)
                least = std::max (least, curve.gainDbAt ((std::int64_t) f));
        EXPECT_LE (curve.gainDbAt ((std::int64_t) middle), least + 1e-9) << "pause " << k;
    }

    cli::SpeechCompressor::Settings gentle;
    gentle.thresholdDb = 40.0;
    gentle.peakRoomDb = 60.0;
    EXPECT_TRUE (cli::SpeechCompressor::gains (energy.map(), nullptr, nullptr, gentle, figures).empty());
}

TEST (SpeechCompressor, CombinedCurveIsTheSumOfBoth)
{
    cli::GainCurve a, b;
    a.points = { { 1000, -6.0 }, { 5000, 3.0 }, { 9000, 3.0 } };
    b.points = { { 0, 0.0 }, { 3000, -4.0 }, { 5000, -4.0 }, { 7000, 0.0 } };
    const auto sum = cli::SpeechCompressor::combine (a, b);
    for (std::int64_t f = 0; f < 12000; f += 37)
        EXPECT_NEAR (sum.gainDbAt (f), a.gainDbAt (f) + b.gainDbAt (f), 1e-9) << f;
    EXPECT_EQ (cli::SpeechCompressor::combine (a, {}).points.size(), a.points.size());
    EXPECT_EQ (cli::SpeechCompressor::combine ({}, b).points.size(), b.points.size());
}
