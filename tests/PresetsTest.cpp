#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

namespace
{
// Reads the value in the parameter's own units, not 0 to 1, so tests can compare with figures such
// as 25.1. The id must exist, because the returned pointer is dereferenced unchecked.
float plain (ElocitaProcessor& p, const char* id) { return p.parameters.getRawParameterValue (id)->load(); }

// Takes real units (-6 for the output in dB) and converts, because setValueNotifyingHost expects 0
// to 1. It sends no gesture begin or end, so a log would show a lone "set".
void setPlain (ElocitaProcessor& p, const char* id, float value)
{
    auto* parameter = p.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

// A plain value away from the row's default: a switch or a choice at its other end, a continuous
// row near its top, off the whole numbers the presets use.
float offDefault (const params::Row& row)
{
    if (row.step >= 1.0f)
        return row.defaultValue == row.end ? row.start : row.end;
    return row.start + 0.999f * (row.end - row.start);
}

bool isSession (const juce::String& id)
{
    return std::any_of (params::session.begin(), params::session.end(), [&] (const char* s) { return id == s; });
}

// What a host's automation lane sees: one line per begin, value or end, with the parameter index.
struct GestureLog : juce::AudioProcessorListener
{
    // Kept in arrival order, since the tests check by position that each value sits between its
    // own begin and end.
    juce::StringArray events;

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        // Four decimals still tell neighbouring steps apart: 0.1 on a range of 0 to 100 is 0.001
        // normalised. expectGesture formats its side the same way, so the strings can match.
        events.add ("set " + juce::String (index) + " " + juce::String (value, 4));
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        events.add ("begin " + juce::String (index));
    }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { events.add ("end " + juce::String (index)); }
};

// Consumes three log entries and moves the caller's position past them, so consecutive calls walk
// the whole log without gaps.
void expectGesture (const juce::StringArray& events, int& at, int index, float normalised)
{
    // A failed ASSERT_ leaves only this helper. The position then stays where it was and the
    // caller carries on with its next expectation.
    ASSERT_LE (at + 3, events.size());
    EXPECT_EQ (events[at++], "begin " + juce::String (index));
    EXPECT_EQ (events[at++], "set " + juce::String (index) + " " + juce::String (normalised, 4));
    EXPECT_EQ (events[at++], "end " + juce::String (index));
}
} // namespace

TEST (PresetPrograms, HostSeesTheFourteenFactoryPresetsByName)
{
    ElocitaProcessor p;
    const char* const names[] = {
        "Start: Default",
        "Vocals: Pop Lead",
        "Vocals: Gentle Polish",
        "Vocals: Rap Clarity",
        "Vocals: Ballad (Keep Breaths)",
        "Vocals: Deep Male Lead",
        "Vocals: Bright Female Lead",
        "Vocals: Swallowed Endings Fix",
        "Vocals: Harsh S Rescue",
        "BGV: Tidy Backing Vocals",
        "Spoken: Podcast Voice",
        "Spoken: Voice-Over",
        "Spoken: Pop Filter Only",
        "Spoken: De-Breath Only",
    };

    ASSERT_EQ (p.getNumPrograms(), 14);
    for (int i = 0; i < 14; ++i)
        EXPECT_EQ (p.getProgramName (i), names[i]) << i;

    for (int outside : { -1, 14, 99 })
        EXPECT_EQ (p.getProgramName (outside), "") << outside;

    // Factory names are fixed: a rename from the host is accepted without effect.
    p.changeProgramName (9, "Mine");
    EXPECT_EQ (p.getProgramName (9), "BGV: Tidy Backing Vocals");

    // No preset is loaded at construction, yet the host is told program 0.
    EXPECT_EQ (p.bank.current(), -1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    // The missing property is what tells "nothing loaded" from "preset 0 loaded", as the host is
    // given 0 in both cases.
    EXPECT_FALSE (p.parameters.state.hasProperty ("preset"));

    p.setCurrentProgram (9);
    EXPECT_EQ (p.getCurrentProgram(), 9);
    EXPECT_EQ ((int) p.parameters.state.getProperty ("preset"), 9);
    // Loading 0 is a real load: bank.current() ends at 0, where it was -1 at construction.
    p.setCurrentProgram (0);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.bank.current(), 0);
}

TEST (PresetBank, EveryLoadGivesItsSettingsAndKeepsTheMonitoringSwitches)
{
    struct Row
    {
        float even, endings, consonants, s, p, breaths, voice;
    };
    const Row rows[] = {
        { 40, 30, 0, 40, 50, 30, 1 }, { 50, 40, 20, 45, 50, 30, 1 }, { 25, 20, 0, 30, 40, 15, 1 },  { 55, 55, 45, 35, 50, 40, 1 },
        { 35, 45, 0, 40, 50, 0, 1 },  { 45, 35, 0, 40, 60, 30, 0 },  { 45, 35, 0, 55, 50, 30, 1 },  { 30, 80, 0, 40, 50, 30, 1 },
        { 30, 30, 0, 80, 50, 30, 1 }, { 40, 10, 0, 65, 50, 60, 1 },  { 60, 50, 25, 40, 70, 50, 0 }, { 50, 40, 20, 45, 70, 70, 1 },
        { 0, 0, 0, 0, 90, 0, 1 },     { 0, 0, 0, 0, 0, 80, 1 },
    };

    ElocitaProcessor p;
    for (int i = 0; i < 14; ++i)
    {
        SCOPED_TRACE (p.getProgramName (i));

        // Every row of the sound starts off its default, so that each reset has to happen, and
        // off the preset's own value where it has one, so that each value has to be set. The
        // session's switches take every combination over the loads: each must stay as it was.
        const auto& r = rows[i];
        const std::pair<const char*, float> listed[] = {
            { paramid::even, r.even }, { paramid::endings, r.endings }, { paramid::consonants, r.consonants }, { paramid::s, r.s },
            { paramid::p, r.p },       { paramid::breaths, r.breaths }, { paramid::voice, r.voice },
        };
        std::map<std::string, float> expected, kept;
        for (const auto& row : params::table)
            expected[row.id] = row.defaultValue;
        for (const auto& [id, value] : listed)
            expected[id] = value;
        int sessionRow = 0;
        for (const auto& row : params::table)
        {
            float start = offDefault (row);
            if (row.scope == params::Scope::session)
                start = kept[row.id] = ((i >> sessionRow++) & 1) != 0 ? start : row.defaultValue;
            else if (start == expected[row.id])
                start = row.defaultValue;
            setPlain (p, row.id, start);
        }

        p.setCurrentProgram (i);

        // The listed values are on the 0.1 step, so they come back exactly.
        for (const auto& row : params::table)
            EXPECT_EQ (plain (p, row.id), kept.count (row.id) != 0 ? kept[row.id] : expected[row.id]) << row.id;
        EXPECT_EQ (p.getCurrentProgram(), i);
        EXPECT_EQ (p.bank.loadedValues, p.bank.values());
    }
}

TEST (PresetBank, OutOfRangeLoadsChangeNothing)
{
    // With nothing loaded, a rejected index must leave no trace: no property, no snapshot, and
    // "even" still at its default of 40.
    ElocitaProcessor fresh;
    for (int index : { -1, 14, 99 })
    {
        fresh.bank.load (index);
        fresh.setCurrentProgram (index);
    }
    EXPECT_FALSE (fresh.parameters.state.hasProperty ("preset"));
    EXPECT_TRUE (fresh.bank.loadedValues.empty());
    EXPECT_EQ (plain (fresh, paramid::even), 40.0f);

    ElocitaProcessor p;
    p.setCurrentProgram (3);
    // An edit after the load makes the current values differ from the snapshot, so a rejected load
    // that reapplied the preset or renewed the snapshot would show.
    setPlain (p, paramid::mix, 50.0f);
    const auto snapshot = p.bank.loadedValues;
    const auto before = p.bank.values();

    GestureLog log;
    p.addListener (&log);
    for (int index : { -1, 14, 99, std::numeric_limits<int>::min(), std::numeric_limits<int>::max() })
    {
        p.bank.load (index);
        p.setCurrentProgram (index);
    }
    p.removeListener (&log);

    // The log also catches rewrites of an unchanged value, which comparing values before and after
    // would miss.
    EXPECT_TRUE (log.events.isEmpty()) << log.events.joinIntoString (", ");
    EXPECT_EQ (p.bank.values(), before);
    EXPECT_EQ (p.bank.loadedValues, snapshot);
    EXPECT_EQ ((int) p.parameters.state.getProperty ("preset"), 3);
}

TEST (PresetBank, HostSeesOneGesturePerResetThenOnePerPresetValue)
{
    ElocitaProcessor p;
    setPlain (p, paramid::compare, 1.0f);

    // "Tidy Backing Vocals" and "Podcast Voice" list values in an order unlike the parameters'.
    // A case of its own, so that a failed ASSERT_ ends only that case.
    const auto check = [&] (int preset)
    {
        SCOPED_TRACE (preset);
        GestureLog log;
        p.addListener (&log);
        p.setCurrentProgram (preset);
        p.removeListener (&log);

        const auto& params = p.getParameters();
        const auto& settings = p.bank.presets[(size_t) preset].settings;
        ASSERT_EQ (log.events.size(), 3 * (params.size() - (int) params::session.size() + (int) settings.size()));

        // Every parameter but the session's is reset, in order, even when it already sits at its
        // default.
        int at = 0;
        for (int i = 0; i < params.size(); ++i)
        {
            const auto id = dynamic_cast<juce::AudioProcessorParameterWithID*> (params[i])->paramID;
            if (! isSession (id))
                expectGesture (log.events, at, i, params[i]->getDefaultValue());
        }

        for (const auto& v : settings)
        {
            auto* parameter = p.parameters.getParameter (v.id);
            expectGesture (log.events, at, parameter->getParameterIndex(), parameter->convertTo0to1 (v.value));
        }
    };
    for (int preset : { 0, 9, 10 })
        check (preset);
    EXPECT_EQ (plain (p, paramid::compare), 1.0f);
}

TEST (PresetBank, ValuesSkipUnknownIdsAndApplyEvenUntouchedOnes)
{
    // A list unlike the factory one: the bank applies what it is given, skipping ids it does not know.
    ElocitaProcessor p;
    presets::Bank bank (p.parameters,
                        { { "Test", "Odd", { { "nonsense", 3.0f }, { paramid::even, 12.5f }, { paramid::compare, 1.0f } } } });
    ASSERT_EQ (bank.untouched, juce::StringArray (params::session.begin(), (int) params::session.size()));

    setPlain (p, paramid::mix, 20.0f);
    bank.load (0);
    EXPECT_EQ (plain (p, paramid::even), 12.5f);
    EXPECT_EQ (plain (p, paramid::compare), 1.0f);
    EXPECT_EQ (plain (p, paramid::mix), 100.0f);
    EXPECT_EQ (bank.current(), 0);
}

// Released behaviour: a preset load keeps Gain Match and Compare as the user set them.
TEST (PresetBank, TheSessionsRowsAreTheMonitoringSwitches)
{
    EXPECT_EQ (juce::StringArray (params::session.begin(), (int) params::session.size()),
               juce::StringArray ({ paramid::gainMatch, paramid::compare }));
}

TEST (PresetBank, EditedAfterAMoveOfOneStepAndNotAfterMonitoringSwitches)
{
    ElocitaProcessor p;
    EXPECT_EQ (p.bank.values().size(), params::count - params::session.size()); // all but the session's switches
    EXPECT_FALSE (p.bank.edited()); // nothing loaded yet
    setPlain (p, paramid::even, 70.0f);
    EXPECT_FALSE (p.bank.edited());

    p.setCurrentProgram (2);
    EXPECT_FALSE (p.bank.edited());

    auto* even = p.parameters.getParameter (paramid::even);
    const float loaded = even->getValue();
    even->setValueNotifyingHost (loaded + 0.001f); // one 0.1 step of 0 to 100
    EXPECT_EQ (plain (p, paramid::even), 25.1f);
    EXPECT_TRUE (p.bank.edited());

    even->setValueNotifyingHost (loaded);
    EXPECT_FALSE (p.bank.edited());

    for (const char* id : params::session)
        setPlain (p, id, 1.0f);
    EXPECT_FALSE (p.bank.edited());

    setPlain (p, paramid::listen, 1.0f);
    EXPECT_TRUE (p.bank.edited());

    // A load takes a new snapshot and leaves the monitoring switches as they are.
    p.setCurrentProgram (2);
    EXPECT_FALSE (p.bank.edited());
    EXPECT_EQ (plain (p, paramid::compare), 1.0f);
}
