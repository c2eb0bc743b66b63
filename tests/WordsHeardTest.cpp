// How many words the engine hears in speech as it is recorded: louder or quieter, and over the
// steady floor of a room, it should hear the same words.
#include "CliTestFiles.h"
#include "ProcessorRuns.h"
#include "output/Report.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace testsig;
using namespace proctest;

namespace
{
int wordsHeard (const Signal& in)
{
    ElocitaProcessor p;
    processMono (p, in);
    return p.feed.wordsHeard.load();
}

Signal plus (Signal a, const Signal& b)
{
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        a[i] += b[i];
    return a;
}

// The room a microphone hears besides the voice: three feedback combs, a 0.5 s decay, mixed in
// 10 dB under the dry sound, so that each word trails off above the silence gate.
Signal inARoom (const Signal& dry)
{
    Signal wet (dry.size(), 0.0f);
    for (const double delayMs : { 29.7, 37.1, 41.1 })
    {
        const auto d = (size_t) (delayMs * rate / 1000.0);
        const double g = std::pow (10.0, -3.0 * delayMs / 500.0);
        std::vector<double> y (dry.size(), 0.0);
        for (size_t i = 0; i < dry.size(); ++i)
        {
            y[i] = dry[i] + (i >= d ? g * y[i - d] : 0.0);
            wet[i] += (float) (0.1 * y[i]);
        }
    }
    return plus (dry, wet);
}

const Signal& speech()
{
    static const Signal s = spokenPhrases (24.0, rate, 3);
    return s;
}
} // namespace

// A latched dip once made a file deaf from a 1 dB change on: every word after it ran to the end.
TEST (WordsHeard, WithinATenthOverTenDecibelsOfInputGain)
{
    struct Case
    {
        const char* name;
        Signal signal;
    };
    const Case cases[] = { { "close", speech() }, { "in a room", inARoom (speech()) } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const int clean = wordsHeard (c.signal);
        ASSERT_GT (clean, 40);
        std::printf ("    %s, 0 dB: %d words\n", c.name, clean);

        for (const double gainDb : { -10.0, -8.0, -6.0, -4.0, -3.0, -2.0, -1.0, 1.0, 2.0, 3.0, 4.0, 6.0, 8.0, 10.0 })
        {
            SCOPED_TRACE (gainDb);
            const int heard = wordsHeard (gained (c.signal, (float) std::pow (10.0, gainDb / 20.0)));
            std::printf ("    %s, %+.0f dB: %d words\n", c.name, gainDb, heard);
            EXPECT_NEAR (heard, clean, 0.1 * clean);
        }
    }
}

// A floor above the silence gate leaves no pause to end a word; one just under it crosses the
// gate in single frames. Either way the words are the clean file's, down to 20 dB from the
// speech to the floor.
TEST (WordsHeard, WithinATenthOverASteadyRoomFloor)
{
    const int clean = wordsHeard (speech());
    const double speechDb = rmsDb (speech(), 0, speech().size());

    for (const double floorDb : { -80.0, -70.0, -65.0, -62.0, -60.0, -55.0, -50.0, -45.0 })
    {
        SCOPED_TRACE (floorDb);
        ASSERT_GE (speechDb - floorDb, 20.0);
        const int heard = wordsHeard (plus (speech(), pinkNoise (24.0, rate, floorDb, 11)));
        std::printf ("    floor %.0f dBFS (%.1f dB under the speech): %d words, %d clean\n", floorDb, speechDb - floorDb, heard, clean);
        EXPECT_NEAR (heard, clean, 0.1 * clean);
    }
}

// The renderer's report, labels and map show the words the engine heard, over a floor as in the
// clean file.
TEST (WordsHeard, TheReportLabelsAndMapShowThemOverAFloor)
{
    using namespace clitest;
    TempDir tmp;
    const auto clean = spokenPhrases (12.0, rate, 5);
    int cleanWords = 0;

    for (const double floorDb : { -200.0, -60.0, -50.0 })
    {
        SCOPED_TRACE (floorDb);
        const auto input = tmp / "speech.wav";
        writeAudio (input, { floorDb < -100.0 ? clean : plus (clean, pinkNoise (12.0, rate, floorDb, 7)) }, rate, 24);

        cli::Options o;
        o.inputPath = input.getFullPathName();
        o.outputPath = (tmp / "out.wav").getFullPathName();
        o.overwrite = true;
        o.report = o.labels = true;
        o.reportPath = (tmp / "out.json").getFullPathName();
        o.labelsPath = (tmp / "out.txt").getFullPathName();
        const auto outcome = cli::render (o);
        ASSERT_EQ (outcome.exitCode, 0) << outcome.message;
        const auto& stats = outcome.stats;

        int wordLabels = 0, mapWords = 0;
        for (const auto& line : juce::StringArray::fromLines ((tmp / "out.txt").loadFileAsString().trim()))
            wordLabels += line.contains ("\tword ") ? 1 : 0;
        for (const auto& s : cli::segments (stats))
            mapWords += s.kind == cli::Segment::word ? 1 : 0;
        const auto json = juce::JSON::parse (tmp / "out.json");

        if (floorDb < -100.0)
            cleanWords = stats.wordsHeard;
        EXPECT_GT (stats.wordsHeard, 20);
        EXPECT_NEAR (stats.wordsHeard, cleanWords, 0.1 * cleanWords);
        EXPECT_EQ ((int) json["words_heard"], stats.wordsHeard);
        EXPECT_EQ ((int) json["word_gain"]["words"], stats.wordsHeard);
        EXPECT_EQ (wordLabels, stats.wordsHeard);
        EXPECT_EQ (mapWords, stats.wordsHeard);
    }
}
