// The leveler on talk as episodes have it: three and more speakers in short turns, one voice
// moving between microphones, one-word replies between a guest's turns; and, through the
// renderer, recordings far too quiet and stereo files whose channels cancel or where one is dead.
#include "CliTestFiles.h"
#include "LevelerTalk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

using namespace levtest;

namespace
{
// Turns of one phrase (1.5-4 s with its pause) by speakers at these levels (dB from -20), in
// random order, never one speaker twice running; each speaker its own pitch, or all one voice.
Talk speakers (const std::vector<double>& levelsDb, double seconds, unsigned seed, bool oneVoice = false)
{
    // Each phrase within 1.5 dB of its speaker's level: speakers 4 dB apart whose phrases wander
    // by 3 dB each way cannot be told apart by their level at all.
    constexpr double wanderDb = 1.5;
    std::mt19937 rng (seed);
    Talk t;
    int last = -1;
    while ((double) t.samples.size() < seconds * rate)
    {
        const int s = (int) (rng() % levelsDb.size());
        if (s == last)
            continue;
        last = s;
        const auto start = t.samples.size();
        // Voices differ in how loud their fricatives are beside their vowels.
        t.phrase (rng, oneVoice ? 140.0 : 105.0 + 30.0 * s, -20.0 + levelsDb[(size_t) s], wanderDb,
                  oneVoice ? -8.0 : -12.0 + 4.0 * (s % 3));
        t.turns.push_back ({ start, t.samples.size(), s });
    }
    t.addNoiseFloor (-65.0, seed + 1);
    return t;
}

// A host (speaker 0) asks, a guest (1) answers in phrases, and between them the host says one
// word (2: one or two syllables, 0.3-0.6 s) at the host's level.
Talk replies (double guestDb, double seconds, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> unit (0.0, 1.0);
    Talk t;
    auto turn = [&] (int speaker, auto&& say)
    {
        const auto start = t.samples.size();
        say();
        t.turns.push_back ({ start, t.samples.size(), speaker });
    };
    while ((double) t.samples.size() < seconds * rate)
    {
        turn (0, [&] { t.phrase (rng, 120.0, -20.0, 1.5); });
        for (int k = 0; k < 3; ++k)
        {
            turn (1, [&] { t.phrase (rng, 190.0, -20.0 + guestDb, 1.5); });
            turn (2,
                  [&]
                  {
                      for (int s = 0; s < 1 + (int) (rng() % 2); ++s)
                      {
                          const auto at = t.samples.size();
                          t.append (testsig::vowel (120.0 * (0.9 + 0.2 * unit (rng)), 0.15 + 0.15 * unit (rng), rate,
                                                    fromDb (-20.0 + (unit (rng) - 0.5) * 3.0)));
                          t.vowels.emplace_back (at, t.samples.size());
                          t.append (testsig::silence (0.04, rate));
                      }
                      t.append (testsig::silence (0.3 + 0.2 * unit (rng), rate));
                  });
        }
    }
    t.addNoiseFloor (-65.0, seed + 1);
    return t;
}

// How far apart the speakers' loudness lies: the loudest less the quietest.
double spreadDb (const testsig::Signal& s, const Talk& t, const std::vector<int>& who)
{
    double lo = 1e9, hi = -1e9;
    for (const int speaker : who)
    {
        const double l = loudness (s, turnsOf (t, speaker));
        lo = std::min (lo, l);
        hi = std::max (hi, l);
    }
    return hi - lo;
}
} // namespace

TEST (LevelerEpisodes, BringsEverySpeakerOfShortTurnsToOneLevel)
{
    struct Case
    {
        const char* name;
        Talk talk;
        std::vector<int> speakers;
        double withinDb; // how far apart they may end
    };
    // Four speakers 4 dB apart each: the leveler tells the outer ones apart, not always the
    // inner two, whose phrases overlap in level.
    const Case cases[] = {
        { "three speakers at -8, 0, +4 dB", speakers ({ -8.0, 0.0, 4.0 }, 150.0, 81), { 0, 1, 2 }, 2.0 },
        { "four speakers at -8, -4, 0, +4 dB", speakers ({ -8.0, 0.0, 4.0, -4.0 }, 180.0, 82), { 0, 1, 2, 3 }, 3.0 },
        { "one voice on three microphones at -8, 0, 0 dB", speakers ({ -8.0, 0.0, 0.0 }, 90.0, 83, true), { 0, 1, 2 }, 2.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_GT (spreadDb (c.talk.samples, c.talk, c.speakers), 7.0); // the fixture itself
        const auto leveled = level (c.talk, c.talk.voicedCells());
        EXPECT_LT (spreadDb (leveled.out, c.talk, c.speakers), c.withinDb);
        EXPECT_GE (leveled.figures.sections, 10); // it follows the turns
    }
}

// One-word replies lie between the guest's phrases: they are the host's voice, and keep its gain.
TEST (LevelerEpisodes, LevelsShortRepliesWithTheirSpeaker)
{
    for (const double guestDb : { -8.0, 8.0 })
    {
        SCOPED_TRACE (guestDb);
        const auto talk = replies (guestDb, 120.0, 84);
        const auto leveled = level (talk, talk.voicedCells());
        const auto host = turnsOf (talk, 0), guest = turnsOf (talk, 1), words = turnsOf (talk, 2);
        EXPECT_NEAR (loudness (talk.samples, words) - loudness (talk.samples, host), 0.0, 1.5); // the fixture itself
        EXPECT_LT (std::abs (loudness (leveled.out, host) - loudness (leveled.out, guest)), 2.0);
        EXPECT_LT (std::abs (loudness (leveled.out, words) - loudness (leveled.out, host)), 2.0);
    }
}

namespace
{
// Through the renderer: the talk written (a channel each), leveled to -20 LUFS with a report.
struct Rendered
{
    clitest::Run run;
    testsig::Signal out; // the louder channel
    juce::var report;
    double lufs = 0; // of the whole output, every channel
};

Rendered render (const std::vector<testsig::Signal>& channels, const juce::StringArray& options)
{
    clitest::TempDir tmp;
    const auto input = tmp / "in.wav", output = tmp / "out.wav", report = tmp / "out.json";
    clitest::writeAudio (input, channels, rate, 24);
    auto args = options;
    args.addArray ({ "-y", "--report", report.getFullPathName(), input.getFullPathName(), output.getFullPathName() });
    Rendered r;
    r.run = clitest::runCli (args);
    const auto written = clitest::readAudio (output);
    if (written.getNumSamples() == 0)
        return r;
    const int louder = written.getNumChannels() > 1
                               && written.getRMSLevel (1, 0, written.getNumSamples()) > written.getRMSLevel (0, 0, written.getNumSamples())
                           ? 1
                           : 0;
    r.out.assign (written.getReadPointer (louder), written.getReadPointer (louder) + written.getNumSamples());
    r.report = juce::JSON::parse (report);
    auto* state = ebur128_init ((unsigned) written.getNumChannels(), (unsigned long) rate, EBUR128_MODE_I);
    std::vector<float> interleaved ((size_t) (written.getNumSamples() * written.getNumChannels()));
    for (int i = 0; i < written.getNumSamples(); ++i)
        for (int c = 0; c < written.getNumChannels(); ++c)
            interleaved[(size_t) (i * written.getNumChannels() + c)] = written.getSample (c, i);
    ebur128_add_frames_float (state, interleaved.data(), (size_t) written.getNumSamples());
    ebur128_loudness_global (state, &r.lufs);
    ebur128_destroy (&state);
    return r;
}

testsig::Signal scaled (testsig::Signal s, double db)
{
    for (auto& x : s)
        x *= fromDb (db);
    return s;
}

int wordsHeard (const Rendered& r) { return (int) r.report.getProperty ("words_heard", -1); }
} // namespace

// A dialogue recorded 27 dB down (about -59 LUFS) is leveled as the same dialogue at its usual
// level; one 50 dB down (under -70 LUFS) is too quiet to find, and the render says so.
TEST (LevelerEpisodes, LevelsAQuietRecordingAsAUsualOneAndSaysWhenItIsTooQuiet)
{
    const auto talk = dialogue (10.0, 60.0, 85);
    const juce::StringArray chain { "--level", "--loudness", "-20" };
    const auto usual = render ({ talk.samples }, chain);
    const auto quiet = render ({ scaled (talk.samples, -27.0) }, chain);
    for (const auto* r : { &usual, &quiet })
    {
        SCOPED_TRACE (r == &usual ? "usual" : "quiet");
        ASSERT_EQ (r->run.exitCode, 0) << r->run.output;
        EXPECT_NEAR (r->lufs, -20.0, 0.3) << r->run.output;
        EXPECT_LT (std::abs (loudness (r->out, turnsOf (talk, 0)) - loudness (r->out, turnsOf (talk, 1))), 2.0) << r->run.output;
    }
    EXPECT_NEAR (wordsHeard (quiet), wordsHeard (usual), wordsHeard (usual) / 10);

    const auto tooQuiet = render ({ scaled (talk.samples, -50.0) }, chain);
    ASSERT_EQ (tooQuiet.run.exitCode, 0) << tooQuiet.run.output;
    EXPECT_TRUE (tooQuiet.run.output.contains ("its speech is too quiet to find")) << tooQuiet.run.output;
}

// A phase-inverted cable (the right channel the left turned over) and a dead channel: the render
// names the fault, and hears, levels and measures the file as it would the good channel.
TEST (LevelerEpisodes, HearsTheGoodChannelWhereChannelsCancelOrOneIsDead)
{
    const auto talk = dialogue (10.0, 60.0, 86);
    const auto& good = talk.samples;
    const auto silent = testsig::Signal (good.size(), 0.0f);
    testsig::Signal turned (good);
    for (auto& x : turned)
        x = -x;
    struct Case
    {
        const char* name;
        std::vector<testsig::Signal> channels;
        const char* note; // "" for none
        double podcastLufs; // what --loudness podcast brings it to
    };
    const Case cases[] = {
        { "both channels alike", { good, good }, "", -16.0 },
        { "the right one turned over", { good, turned }, "its channels cancel", -16.0 },
        { "the right one dead", { good, silent }, "its right channel is silent", -19.0 },
        { "the left one dead", { silent, good }, "its left channel is silent", -19.0 },
    };
    const auto mono = render ({ good }, {});
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto plain = render (c.channels, {});
        ASSERT_EQ (plain.run.exitCode, 0) << plain.run.output;
        EXPECT_EQ (plain.run.output.contains ("channel"), juce::String (c.note).isNotEmpty()) << plain.run.output;
        EXPECT_TRUE (plain.run.output.contains (c.note)) << plain.run.output;
        EXPECT_EQ (wordsHeard (plain), wordsHeard (mono));

        const auto finished = render (c.channels, { "--level", "--loudness", "podcast" });
        ASSERT_EQ (finished.run.exitCode, 0) << finished.run.output;
        EXPECT_NEAR (finished.lufs, c.podcastLufs, 0.3) << finished.run.output;
        EXPECT_LT (std::abs (loudness (finished.out, turnsOf (talk, 0)) - loudness (finished.out, turnsOf (talk, 1))), 2.0);
    }
}
