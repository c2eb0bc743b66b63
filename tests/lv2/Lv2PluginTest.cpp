// The LV2 library called directly, as a host calls it, with features made here: options in every
// size and type hosts send them (or none), the mono and the stereo plug-in against the processor,
// the factory presets as the port values a host applies, the state and its precedence over the
// ports, bypass, and the editor as a host opens it.
#include "AllocationCounter.h"
#include "Lv2TestHost.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <regex>
#include <sstream>

using namespace lv2test;

namespace
{
// The factory presets as the bundle's presets.ttl gives them to hosts: label and port values.
std::vector<std::pair<std::string, std::map<std::string, float>>> bundlePresets (const std::string& uri)
{
    std::ifstream file (ELOCITA_LV2_DIR "/presets.ttl");
    std::stringstream text;
    text << file.rdbuf();
    const auto all = text.str();

    std::vector<std::pair<std::string, std::map<std::string, float>>> result;
    const std::string head = "a pset:Preset ;\n\tlv2:appliesTo <" + uri + "> ;\n\trdfs:label \"";
    const std::regex port ("lv2:symbol \"([a-z_]+)\" ;\\s*pset:value (-?[0-9.]+)");
    for (auto at = all.find (head); at != std::string::npos; at = all.find (head, at + 1))
    {
        const auto labelStart = at + head.size();
        const auto labelEnd = all.find ('"', labelStart);
        const auto body = all.substr (labelEnd, all.find ("state:state", labelEnd) - labelEnd);
        std::map<std::string, float> values;
        for (auto p = std::sregex_iterator (body.begin(), body.end(), port); p != std::sregex_iterator(); ++p)
            values[(*p)[1]] = std::stof ((*p)[2]);
        result.emplace_back (all.substr (labelStart, labelEnd - labelStart), values);
    }
    return result;
}
} // namespace

TEST (Lv2Plugin, TwoPluginsWithTheirUris)
{
    for (std::uint32_t i = 0; i < lv2layout::numVariants; ++i)
    {
        ASSERT_NE (descriptor (i), nullptr) << i;
        EXPECT_STREQ (descriptor (i)->URI, lv2layout::variants[i].uri);
    }
    EXPECT_STREQ (descriptor (0)->URI, "https://orvex.audio/plugins/elocita");
    EXPECT_EQ (descriptor (lv2layout::numVariants), nullptr);
}

TEST (Lv2Plugin, InstantiatesWithTheOptionsHostsSendOrNone)
{
    const Options cases[] = {
        { "no options", false, LV2_ATOM__Int, 4, 0 },
        { "4-byte atom:Int", true, LV2_ATOM__Int, 4, 1024 },
        { "8-byte atom:Int (Audacity)", true, LV2_ATOM__Int, 8, 1024 },
        { "8-byte atom:Long", true, LV2_ATOM__Long, 8, 1024 },
        { "4-byte atom:Long", true, LV2_ATOM__Long, 4, 1024 },
        { "a maximum of 64", true, LV2_ATOM__Int, 8, 64 },
    };
    const auto input = speech (2, 0.5);
    for (std::uint32_t variant = 0; variant < lv2layout::numVariants; ++variant)
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::string (lv2layout::variants[variant].name) + ", " + c.name);
            Instance lv2 (variant, c);
            ASSERT_NE (lv2.handle, nullptr);
            const std::vector<testsig::Signal> in (input.begin(), input.begin() + lv2.channels);
            // Blocks longer than the stated maximum too: the processor runs them in pieces.
            const auto out = lv2.render (in, 2000);
            EXPECT_EQ (lv2.latency, 9600.0f);
            EXPECT_EQ (firstDifference (out, reference (in, {})), -1);
        }
    }
}

TEST (Lv2Plugin, SoundsAsTheProcessorWithTheSameSettingsAndChanges)
{
    const std::map<std::string, float> settings {
        { "even", 80 }, { "voice", 0 }, { "mix", 75 }, { "output", -3 }, { "consonants", 33.3f }
    };
    const std::map<size_t, std::map<std::string, float>> changes { { 60, { { "s", 90 }, { "breaths", 0 } } },
                                                                   { 120, { { "listen", 1 } } } };
    for (std::uint32_t variant = 0; variant < lv2layout::numVariants; ++variant)
    {
        SCOPED_TRACE (lv2layout::variants[variant].name);
        Instance lv2 (variant);
        ASSERT_NE (lv2.handle, nullptr);
        for (const auto& [id, value] : settings)
            lv2.control (id.c_str()) = value;
        const auto input = speech (lv2.channels, 3.0);
        const auto out = lv2.render (input, block, changes);
        EXPECT_EQ (firstDifference (out, reference (input, settings, {}, changes)), -1);
        EXPECT_NE (firstDifference (out, reference (input, {})), -1) << "the settings change nothing";
    }
}

// A host that applies a preset's port values only (as Audacity does) gets the preset's sound.
TEST (Lv2Plugin, EveryFactoryPresetAsPortValuesSoundsAsThePreset)
{
    const auto factory = presets::factoryPresets();
    const auto input = speech (2, 1.5);
    for (std::uint32_t variant = 0; variant < lv2layout::numVariants; ++variant)
    {
        const auto list = bundlePresets (lv2layout::variants[variant].uri);
        ASSERT_EQ (list.size(), factory.size()) << lv2layout::variants[variant].name;
        for (size_t k = 0; k < list.size(); ++k)
        {
            const auto& [label, values] = list[k];
            SCOPED_TRACE (std::string (lv2layout::variants[variant].name) + ": " + label);
            EXPECT_EQ (label, (factory[k].category + ": " + factory[k].name).toStdString());
            // Every port but the session's, which a preset load leaves alone.
            EXPECT_EQ (values.size(), params::count - params::session.size());
            for (const auto* id : params::session)
                EXPECT_EQ (values.count (id), 0u) << id;
            Instance lv2 (variant);
            ASSERT_NE (lv2.handle, nullptr);
            for (const auto& [id, value] : values)
                lv2.control (id.c_str()) = value;
            const std::vector<testsig::Signal> in (input.begin(), input.begin() + lv2.channels);
            EXPECT_EQ (firstDifference (lv2.render (in), reference (in, {}, (int) k)), -1);
        }
    }
}

// Restored, the state wins over the ports as they stand (a session saved before the parameters
// were ports leaves them at their defaults); a port the host sets after the restore wins.
TEST (Lv2Plugin, ARestoredStateWinsOverStalePortsAndALaterPortChangeWins)
{
    const std::map<std::string, float> edits { { "even", 70 }, { "endings", 12.5f }, { "mix", 60 }, { "gain_match", 1 } };
    Instance source (0);
    ASSERT_NE (source.handle, nullptr);
    for (const auto& [id, value] : edits)
        source.control (id.c_str()) = value;
    const auto input = speech (2, 2.0);
    source.render (input);
    auto state = source.save();
    ASSERT_EQ (state.size(), 1u);
    EXPECT_EQ (state.begin()->second.type, source.map (LV2_ATOM__String));
    EXPECT_EQ (state.count (source.map (lv2layout::stateKey)), 1u);

    Instance restored (0);
    ASSERT_NE (restored.handle, nullptr);
    // The key as this instance's host maps it.
    State mapped { { restored.map (lv2layout::stateKey), state.begin()->second } };
    ASSERT_EQ (restored.restore (mapped), LV2_STATE_SUCCESS);
    restored.d->activate (restored.handle);
    const std::map<size_t, std::map<std::string, float>> later { { 100, { { "mix", 90 } } } };
    EXPECT_EQ (firstDifference (restored.render (input, block, later), reference (input, edits, {}, later)), -1);
}

TEST (Lv2Plugin, TheEarlierLv2sPresetProgramKeyLoadsThatPreset)
{
    Instance lv2 (0);
    ASSERT_NE (lv2.handle, nullptr);
    auto state = lv2.programState (10);
    ASSERT_EQ (lv2.restore (state), LV2_STATE_SUCCESS);
    lv2.d->activate (lv2.handle);
    const auto input = speech (2, 1.5);
    EXPECT_EQ (firstDifference (lv2.render (input), reference (input, {}, 10)), -1);
}

// Disabled from the start, the output is the input delayed by the latency the port reports, so a
// host that compensates it keeps a disabled track in time.
TEST (Lv2Plugin, DisabledPassesTheInputThrough)
{
    for (std::uint32_t variant = 0; variant < lv2layout::numVariants; ++variant)
    {
        SCOPED_TRACE (lv2layout::variants[variant].name);
        Instance lv2 (variant);
        ASSERT_NE (lv2.handle, nullptr);
        lv2.enabled = 0.0f;
        const auto input = speech (lv2.channels, 0.5);
        const auto output = lv2.render (input);
        ASSERT_EQ (lv2.latency, 9600.0f);
        auto delayed = input;
        for (auto& channel : delayed)
        {
            channel.insert (channel.begin(), 9600, 0.0f);
            channel.resize (input[0].size());
        }
        EXPECT_EQ (firstDifference (output, delayed), -1);
    }
}

// LV2's rule for lv2:enabled: any value above 0 processes, 0 or below bypasses, through the
// processor's own bypassed path; a value that is no number keeps the last one.
TEST (Lv2Plugin, EnabledAboveZeroProcessesAndZeroOrBelowBypasses)
{
    const struct
    {
        float enabled;
        bool processes;
    } cases[] = {
        { 1.0f, true },   { 0.3f, true },   { 1e-6f, true },
        { 2.0f, true },   { 0.0f, false },  { -0.0f, false },
        { -0.5f, false }, { -1.0f, false }, { std::numeric_limits<float>::quiet_NaN(), true }
    }; // no number: the starting state, processing
    for (std::uint32_t variant = 0; variant < lv2layout::numVariants; ++variant)
    {
        const auto input = speech (lv2layout::variants[variant].channels, 0.5);
        const auto processed = reference (input, {}), bypassed = reference (input, {}, {}, {}, true);
        ASSERT_NE (firstDifference (processed, bypassed), -1);
        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::string (lv2layout::variants[variant].name) + ", enabled " + std::to_string (c.enabled));
            Instance lv2 (variant);
            ASSERT_NE (lv2.handle, nullptr);
            lv2.enabled = c.enabled;
            EXPECT_EQ (firstDifference (lv2.render (input), c.processes ? processed : bypassed), -1);
        }
    }
}

// A run calls nothing an audio thread must not, whether its ports hold still or every one of
// them moves (no listener is called from the run: they take locks).
TEST (Lv2Plugin, RunIsRealtimeSafe)
{
    Instance lv2 (0);
    ASSERT_NE (lv2.handle, nullptr);
    const auto input = speech (2, 0.5);
    lv2.render (input);
    std::vector<float> left (block, 0.1f), right (block, -0.1f);
    lv2.d->connect_port (lv2.handle, lv2layout::audioInPort (0), left.data());
    lv2.d->connect_port (lv2.handle, lv2layout::audioInPort (1), right.data());
    lv2.d->connect_port (lv2.handle, lv2layout::audioOutPort (lv2layout::variants[0], 0), left.data());
    lv2.d->connect_port (lv2.handle, lv2layout::audioOutPort (lv2layout::variants[0], 1), right.data());

    auto moveEveryPort = [&] (int i)
    {
        for (std::uint32_t row = 0; row < lv2layout::numParameters; ++row)
        {
            const auto& r = params::table[row];
            lv2.controls[row] = r.start + (r.end - r.start) * (float) ((i + (int) row) % 5) / 4.0f;
        }
    };
    if (ScopedRealtimeCheck::available())
    {
        for (const bool moving : { false, true })
        {
            ScopedRealtimeCheck check;
            for (int i = 0; i < 20; ++i)
            {
                if (moving)
                    moveEveryPort (i);
                lv2.d->run (lv2.handle, block);
            }
            EXPECT_EQ (check.count(), 0u) << (moving ? "ports moving: " : "ports still: ") << check.calls();
        }
    }
    ScopedAllocationCount allocations;
    for (int i = 0; i < 20; ++i)
    {
        moveEveryPort (i);
        lv2.d->run (lv2.handle, block);
    }
    EXPECT_EQ (allocations.count(), 0u);
}

// A port event from the host moves the plug-in's parameter (the editor's control follows it)
// and is not written back; a change made on the editor's thread (here a preset the host
// restores there, as Ardour does on its GUI thread) goes to the host as port writes, each
// between a touch and its release.
TEST (Lv2Editor, PortEventsMoveTheParametersAndChangesGoToTheHostAsPortWrites)
{
    Instance lv2 (0);
    ASSERT_NE (lv2.handle, nullptr);
    HostUi ui (lv2.handle);
    ASSERT_NE (ui.handle, nullptr);
    EXPECT_NE (ui.widget, nullptr);
    ui.idle();
    ui.writes.clear();

    ui.portEvent ("even", 70.0f);
    ui.portEvent ("output", -6.0f);
    ui.idle();
    EXPECT_TRUE (ui.writes.empty()) << ui.writes.size() << " port events written back";
    EXPECT_FLOAT_EQ (savedValue (lv2, "even"), 70.0f);
    EXPECT_FLOAT_EQ (savedValue (lv2, "output"), -6.0f);

    auto state = lv2.programState (10); // Spoken: Podcast Voice
    ASSERT_EQ (lv2.restore (state), LV2_STATE_SUCCESS);
    ui.idle();
    std::map<std::uint32_t, float> written;
    for (const auto& w : ui.writes)
        written[w.port] = w.value;
    EXPECT_FLOAT_EQ (written[ui.portOf ("even")], 60.0f);
    EXPECT_FLOAT_EQ (written[ui.portOf ("voice")], 0.0f);
    EXPECT_FLOAT_EQ (written[ui.portOf ("output")], 0.0f);
    EXPECT_FALSE (ui.touches.empty());
    int open = 0;
    for (const auto& [port, grabbed] : ui.touches)
        open += grabbed ? 1 : -1;
    EXPECT_EQ (open, 0) << "every touch released";
}

// Without instance access the editor still opens, over a processor of its own, and follows the
// host's port events without writing them back.
TEST (Lv2Editor, OpensWithoutInstanceAccess)
{
    HostUi ui (nullptr);
    ASSERT_NE (ui.handle, nullptr);
    EXPECT_NE (ui.widget, nullptr);
    ui.idle();
    ui.writes.clear();
    ui.portEvent ("mix", 40.0f);
    ui.idle();
    EXPECT_TRUE (ui.writes.empty());
}
