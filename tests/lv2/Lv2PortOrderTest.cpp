// The host's port values against a saved state, in every order hosts call the library (lilv's
// sequences as Qtractor, lv2file and Ardour use them), and a session saved by release 0.1.0.
#include "Lv2TestHost.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

using namespace lv2test;

namespace
{
// The steps of a host between instantiate and the first run, in its own order.
enum class Step
{
    connect,
    set,
    restore,
    activate
};

struct Sequence
{
    const char* name;
    std::vector<Step> steps;
};

const Sequence sequences[] = {
    { "restore, connect, set, activate (lv2file, a preset before the ports)", { Step::restore, Step::connect, Step::set, Step::activate } },
    { "connect, set, restore, activate (ports, then restore)", { Step::connect, Step::set, Step::restore, Step::activate } },
    { "connect, restore, set, activate (restore, then ports)", { Step::connect, Step::restore, Step::set, Step::activate } },
    { "connect, set, activate, restore", { Step::connect, Step::set, Step::activate, Step::restore } },
    { "set, restore, connect, activate (values in the buffers first)", { Step::set, Step::restore, Step::connect, Step::activate } },
};

// Runs one sequence on a fresh instance, with the given port values and state, then the signal.
std::vector<testsig::Signal> hosted (std::uint32_t variant, const Sequence& sequence, const std::map<std::string, float>& ports,
                                     const std::function<State (Instance&)>& stateFor, const std::vector<testsig::Signal>& input,
                                     std::map<std::string, float>* saved = nullptr)
{
    Instance lv2 (variant, defaultOptions, Features::map, false);
    if (lv2.handle == nullptr)
        return {};
    for (const auto step : sequence.steps)
    {
        switch (step)
        {
        case Step::connect:
            lv2.connectControls();
            break;
        case Step::set:
            for (const auto& [id, value] : ports)
                lv2.control (id.c_str()) = value;
            break;
        case Step::restore:
        {
            auto state = stateFor (lv2);
            EXPECT_EQ (lv2.restore (state), LV2_STATE_SUCCESS);
            break;
        }
        case Step::activate:
            lv2.d->activate (lv2.handle);
            break;
        }
    }
    auto out = lv2.render (input);
    if (saved != nullptr)
        for (const auto& row : params::table)
            (*saved)[row.id] = savedValue (lv2, row.id);
    return out;
}

// A state saved with these values.
State savedWith (const std::map<std::string, float>& values)
{
    Instance source (0);
    for (const auto& [id, value] : values)
        source.control (id.c_str()) = value;
    source.render (speech (2, 0.05));
    return source.save();
}

State remapped (Instance& into, const State& state) { return { { into.map (lv2layout::stateKey), state.begin()->second } }; }
} // namespace

// A state older than the host's ports: the ports the host moved play, in every order; what the
// host left at its default keeps the state's value (a session of the earlier LV2 has no
// parameter ports, so its ports stand at their defaults).
TEST (Lv2PortOrder, TheHostsPortsWinOverAStaleStateInEveryOrder)
{
    const auto stale = savedWith ({ { "even", 70 }, { "mix", 60 }, { "output", -3 } });
    const std::map<std::string, float> ports { { "even", 20 }, { "mix", 45 }, { "endings", 12.5f } };
    const std::map<std::string, float> expected { { "even", 20 }, { "mix", 45 }, { "endings", 12.5f }, { "output", -3 } };
    for (std::uint32_t variant = 0; variant < lv2layout::numVariants; ++variant)
    {
        const auto input = speech (lv2layout::variants[variant].channels, 1.5);
        const auto want = reference (input, expected);
        for (const auto& sequence : sequences)
        {
            SCOPED_TRACE (std::string (lv2layout::variants[variant].name) + ": " + sequence.name);
            std::map<std::string, float> saved;
            const auto out = hosted (
                variant, sequence, ports, [&] (Instance& lv2) { return remapped (lv2, stale); }, input, &saved);
            EXPECT_EQ (firstDifference (out, want), -1);
            for (const auto& [id, value] : expected)
                EXPECT_EQ (saved[id], value) << id;
        }
    }
}

// lv2file -P "Spoken: Podcast Voice" -p even:80: the preset's program, then the host's value.
TEST (Lv2PortOrder, AValueSetWithAPresetHoldsInEveryOrder)
{
    const std::map<std::string, float> ports { { "even", 80 } };
    const auto input = speech (2, 1.5);
    const auto want = reference (input, ports, 10);
    for (const auto& sequence : sequences)
    {
        SCOPED_TRACE (sequence.name);
        EXPECT_EQ (firstDifference (hosted (
                                        0, sequence, ports, [] (Instance& lv2) { return lv2.programState (10); }, input),
                                    want),
                   -1);
    }
}

// A host that moves a port while stopped (Qtractor) and saves before the next run saves the value
// the port holds: the session reopens as it was left, whatever the order of the reopening.
TEST (Lv2PortOrder, APortMovedSinceTheLastRunIsSavedAsItWillPlay)
{
    Instance lv2 (1);
    ASSERT_NE (lv2.handle, nullptr);
    lv2.render (speech (1, 0.05));
    lv2.control ("even") = 55.0f;
    lv2.control ("voice") = 0.4f; // between the steps: taken as the step it plays as
    lv2.control ("mix") = std::numeric_limits<float>::quiet_NaN(); // no number: not taken
    const auto state = lv2.save();
    EXPECT_EQ (savedValue (lv2, "even"), 55.0f);
    EXPECT_EQ (savedValue (lv2, "voice"), 0.0f);
    EXPECT_EQ (savedValue (lv2, "mix"), 100.0f);

    const auto input = speech (1, 1.0);
    const auto want = reference (input, { { "even", 55 }, { "voice", 0 } });
    for (const auto& sequence : sequences)
    {
        SCOPED_TRACE (sequence.name);
        const std::map<std::string, float> ports { { "even", 55 }, { "voice", 0 } };
        EXPECT_EQ (firstDifference (hosted (
                                        1, sequence, ports, [&] (Instance& into) { return remapped (into, state); }, input),
                                    want),
                   -1);
    }
}

//==============================================================================
namespace
{
std::string readFile (const std::string& path)
{
    std::ifstream file (path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The values of the state in tests/host/fixtures, saved by release 0.1.0 (JUCE's LV2): the
// Voice-Over preset, then mix 75 %, output -3 dB, gain match on and endings 65.5 %.
const std::map<std::string, float> release010Values { { "even", 50 },    { "endings", 65.5f }, { "s", 45 },         { "p", 70 },
                                                      { "breaths", 70 }, { "consonants", 20 }, { "voice", 1 },      { "listen", 0 },
                                                      { "mix", 75 },     { "output", -3 },     { "gain_match", 1 }, { "compare", 0 } };
} // namespace

// A session saved with release 0.1.0 (JUCE's LV2 wrapper) opens as a host opens it: its port
// symbols are the plug-in's, its state key is the plug-in's, and it plays the saved values with
// the parameter ports at their defaults (the session has none), in every order.
TEST (Lv2PortOrder, ASessionSavedByRelease010Opens)
{
    const auto session = readFile (ELOCITA_HOST_FIXTURES "/state-0.1.0-lv2.ttl");
    const auto bundle = readFile (ELOCITA_LV2_DIR "/elocita.ttl");
    ASSERT_FALSE (session.empty());
    const auto stereo = bundle.substr (0, bundle.find ("<" + std::string (lv2layout::monoUri) + ">\n\ta lv2:Plugin"));

    const std::regex symbol ("lv2:symbol \"([A-Za-z_0-9]+)\"");
    int symbols = 0;
    for (auto m = std::sregex_iterator (session.begin(), session.end(), symbol); m != std::sregex_iterator(); ++m, ++symbols)
        EXPECT_NE (stereo.find ("lv2:symbol \"" + (*m)[1].str() + "\""), std::string::npos) << (*m)[1];
    EXPECT_EQ (symbols, 2);

    const std::regex property ("<([^>]+)> \"([0-9]+\\.[^\"]+)\"");
    std::smatch found;
    ASSERT_TRUE (std::regex_search (session, found, property));
    EXPECT_EQ (found[1].str(), lv2layout::stateKey);
    const auto text = found[2].str();

    const auto input = speech (2, 1.5);
    const auto want = reference (input, release010Values);
    for (const auto& sequence : sequences)
    {
        SCOPED_TRACE (sequence.name);
        std::map<std::string, float> saved;
        const auto out = hosted (
            0, sequence, {}, [&] (Instance& lv2) { return lv2.textState (text); }, input, &saved);
        EXPECT_EQ (firstDifference (out, want), -1);
        for (const auto& [id, value] : release010Values)
            EXPECT_EQ (saved[id], value) << id;
    }
}
