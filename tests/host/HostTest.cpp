// Loads the built VST3 and LV2 plug-ins through JUCE's own hosting classes, as a DAW would.
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include "plugin/OutputStage.h"
#include "plugin/ParameterTable.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <thread>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

// The released parameters' names in their host order, pinned: a host's session finds them so.
// Tests of every parameter walk the table instead, so that a new row is covered too.
const char* const releasedParameterNames[] = { "Even Words", "Lift Endings",      "S",   "P",      "Breaths",    "Consonants",
                                               "Voice",      "Listen to Changes", "Mix", "Output", "Gain Match", "Compare (Dry)" };

const char* const programNames[] = {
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

// The plug-in's own state (its "VC2!" block) inside whatever the host format saved around it:
// the VST3 host keeps the component state as base64 in an XML wrapper, the LV2 host keeps a
// Turtle document in which JUCE's LV2 wrapper stores the block as a base64 string.
std::unique_ptr<juce::XmlElement> pluginState (juce::AudioPluginInstance& p, const juce::String& kind)
{
    juce::MemoryBlock hostState;
    p.getStateInformation (hostState);

    juce::MemoryBlock inner;
    if (kind == "VST3")
    {
        const auto head = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
        if (head == nullptr || head->getChildByName ("IComponent") == nullptr)
            return {};
        inner.fromBase64Encoding (head->getChildByName ("IComponent")->getAllSubText());
    }
    else
    {
        const auto turtle = hostState.toString();
        const auto afterKey = turtle.fromFirstOccurrenceOf ("elocita:StateString>", false, false);
        inner.fromBase64Encoding (afterKey.fromFirstOccurrenceOf ("\"", false, false).upToFirstOccurrenceOf ("\"", false, false));
    }

    const auto at = inner.toString().indexOf ("VC2!");
    if (at < 0)
        return {};
    const auto* block = static_cast<const char*> (inner.getData()) + at;
    return juce::AudioProcessor::getXmlFromBinary (block, (int) inner.getSize() - at);
}

// Plain parameter values by id, as the plug-in itself saved them.
std::map<juce::String, double> savedValues (const juce::XmlElement& state)
{
    std::map<juce::String, double> values;
    for (auto* param : state.getChildWithTagNameIterator ("PARAM"))
        values[param->getStringAttribute ("id")] = param->getDoubleAttribute ("value");
    return values;
}

// The host's saved state with the plug-in's own block replaced, as a damaged or older project
// might hold it.
juce::MemoryBlock withPluginState (const juce::MemoryBlock& hostState, const juce::XmlElement& state, const juce::String& kind)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (state, block);
    juce::MemoryBlock result;

    if (kind == "VST3")
    {
        auto head = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
        auto* component = head->getChildByName ("IComponent");
        component->deleteAllTextElements();
        component->addTextElement (block.toBase64Encoding());
        juce::AudioProcessor::copyXmlToBinary (*head, result);
        return result;
    }

    const auto turtle = hostState.toString();
    const auto open = turtle.indexOf (turtle.indexOf ("elocita:StateString>"), "\"");
    const auto close = turtle.indexOf (open + 1, "\"");
    const auto replaced = turtle.replaceSection (open + 1, close - open - 1, block.toBase64Encoding());
    result.append (replaced.toRawUTF8(), replaced.getNumBytesAsUTF8());
    return result;
}

struct Hosted
{
    std::unique_ptr<juce::AudioPluginFormat> format;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::String error;
};

#if JUCE_PLUGINHOST_LV2
// JUCE-7.0.5: JUCE's LV2 host ignores LV2_PATH and reads ~/.lv2, /usr/lib/lv2 and /usr/local/lib/lv2, in
// that order; the first bundle with a URI wins and later ones are ignored. An installed package
// would shadow the bundle just built, so the host is made with HOME pointing at a folder whose
// .lv2 holds only a link to ours.
std::unique_ptr<juce::AudioPluginFormat> makeLv2FormatFindingOurBundleFirst()
{
    struct Home
    {
        juce::File folder = juce::File::createTempFile ("elocita-host-home");
        Home()
        {
            const auto link = folder.getChildFile (".lv2").getChildFile ("Elocita.lv2");
            link.getParentDirectory().createDirectory();
            juce::File (ELOCITA_LV2_DIR).createSymbolicLink (link, true);
        }
        ~Home() { folder.deleteRecursively(); }
    };
    static const Home home;

    const juce::String realHome = juce::SystemStats::getEnvironmentVariable ("HOME", {});
    setenv ("HOME", home.folder.getFullPathName().toRawUTF8(), 1);
    auto format = std::make_unique<juce::LV2PluginFormat>();
    setenv ("HOME", realHome.toRawUTF8(), 1);
    return format;
}
#endif

Hosted loadPlugin (const juce::String& kind)
{
    Hosted h;
    juce::String identifier;

    if (kind == "VST3")
    {
        h.format = std::make_unique<juce::VST3PluginFormat>();
#if JUCE_WINDOWS
        // JUCE-7.0.5: its Windows host takes the DLL inside the bundle, never the bundle's folder.
        identifier = juce::File (ELOCITA_VST3_BINARY).getFullPathName();
#else
        // The binary lives in Elocita.vst3/Contents/<arch>/; the bundle is three levels up.
        identifier = juce::File (ELOCITA_VST3_BINARY).getParentDirectory().getParentDirectory().getParentDirectory().getFullPathName();
#endif
    }
#if JUCE_PLUGINHOST_LV2
    else
    {
        h.format = makeLv2FormatFindingOurBundleFirst();
        identifier = kind == "LV2 mono" ? "https://orvex.audio/plugins/elocita-mono" : "https://orvex.audio/plugins/elocita";
    }
#endif

    juce::OwnedArray<juce::PluginDescription> types;
    h.format->findAllTypesForFile (types, identifier);
    if (types.isEmpty())
    {
        h.error = "no plug-in found at " + identifier;
        return h;
    }

    h.instance = h.format->createInstanceFromDescription (*types[0], rate, blockSize, h.error);
    return h;
}

// Lets messages the plug-in posted to the host (latency changes, parameter updates) arrive.
void settle() { juce::MessageManager::getInstance()->runDispatchLoopUntil (100); }

// As JUCE's own player does: the hosting classes take the callback lock for the calls they
// make on another thread (a program change, a state restore) that must not overlap a block.
void process (juce::AudioPluginInstance& p, juce::AudioBuffer<float>& buffer)
{
    juce::MidiBuffer midi;
    const juce::ScopedLock hold (p.getCallbackLock());
    p.processBlock (buffer, midi);
}

class HostedPlugin : public ::testing::TestWithParam<const char*>
{
protected:
    void SetUp() override
    {
        hosted = loadPlugin (GetParam());
        ASSERT_NE (hosted.instance, nullptr) << hosted.error;
    }

    juce::AudioPluginInstance& plugin() { return *hosted.instance; }

    // LV2 wrappers can lose values set before preparing, so every test prepares first.
    void prepare()
    {
        plugin().setPlayConfigDetails (2, 2, rate, blockSize);
        plugin().prepareToPlay (rate, blockSize);
        processSilence();
    }

    // One block lets a hosted plug-in pick up parameter changes and report its own back.
    void processSilence()
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        buffer.clear();
        process (plugin(), buffer);
        settle();
    }

    bool isVst3() const { return juce::String (GetParam()) == "VST3"; }

    // A second hosted instance, prepared and run for a block, then given a saved state, as a
    // host reopening a project does.
    Hosted restoredInFreshInstance (const juce::MemoryBlock& state)
    {
        auto fresh = loadPlugin (GetParam());
        if (fresh.instance == nullptr)
            return fresh;

        auto& q = *fresh.instance;
        q.setPlayConfigDetails (2, 2, rate, blockSize);
        q.prepareToPlay (rate, blockSize);
        juce::AudioBuffer<float> buffer (2, blockSize);
        buffer.clear();
        process (q, buffer);

        q.setStateInformation (state.getData(), (int) state.getSize());
        buffer.clear();
        process (q, buffer);
        settle();
        return fresh;
    }

    juce::AudioProcessorParameter* parameterNamed (const juce::String& name)
    {
        for (auto* param : plugin().getParameters())
            if (param->getName (100) == name)
                return param;
        return nullptr;
    }

    Hosted hosted;
};
} // namespace

TEST_P (HostedPlugin, IdentityParametersAndLayouts)
{
    auto& p = plugin();
    EXPECT_EQ (p.getPluginDescription().name, "ORVEX Elocita");
    EXPECT_FALSE (p.getPluginDescription().isInstrument);

    const auto& params = p.getParameters();
    ASSERT_GE (params.size(), 12);

    if (juce::String (GetParam()) == "VST3")
    {
        for (int i = 0; i < (int) std::size (releasedParameterNames); ++i)
            EXPECT_EQ (params[i]->getName (100), releasedParameterNames[i]) << i;
        // and every row, released or not, in the table's order
        ASSERT_GE (params.size(), (int) params::count);
        for (int i = 0; i < (int) params::count; ++i)
            EXPECT_EQ (params[i]->getName (100), params::table[i].name) << i;

        EXPECT_EQ (params[0]->getCurrentValueAsText(), "40%");
        EXPECT_EQ (params[0]->getText (0.333f, 100), "33.3%");
        EXPECT_EQ (params[6]->getCurrentValueAsText(), "High Voice");
        EXPECT_EQ (params[9]->getCurrentValueAsText(), "0.0 dB");
        EXPECT_EQ (params[9]->getText (0.0f, 100), "-24.0 dB");
    }
    else
    {
        // JUCE's LV2 host lists control ports by symbol, not in the plug-in's order.
        for (auto* name : releasedParameterNames)
            EXPECT_NE (parameterNamed (name), nullptr) << name;
        for (const auto& row : params::table)
            EXPECT_NE (parameterNamed (row.name), nullptr) << row.name;
    }

    using Set = juce::AudioChannelSet;
    auto layout = [] (const Set& in, const Set& out)
    {
        juce::AudioProcessor::BusesLayout l;
        l.inputBuses.add (in);
        l.outputBuses.add (out);
        return l;
    };
    EXPECT_TRUE (p.checkBusesLayoutSupported (layout (Set::stereo(), Set::stereo())));
    // Each LV2 plug-in has fixed ports: this one the stereo pair only (the mono one is another).
    if (juce::String (GetParam()) == "VST3")
    {
        EXPECT_TRUE (p.checkBusesLayoutSupported (layout (Set::mono(), Set::mono())));
        EXPECT_TRUE (p.checkBusesLayoutSupported (layout (Set::mono(), Set::stereo())));
    }
    EXPECT_FALSE (p.checkBusesLayoutSupported (layout (Set::stereo(), Set::mono())));
    EXPECT_FALSE (p.checkBusesLayoutSupported (layout (Set::create5point1(), Set::create5point1())));
}

TEST_P (HostedPlugin, ReportsLatencyAndDelaysAClickByIt)
{
    auto& p = plugin();
    p.setPlayConfigDetails (2, 2, rate, blockSize);
    p.prepareToPlay (rate, blockSize);

    // Transparent processing, so the click comes out unchanged; set after preparing, as some
    // wrappers rebuild their parameter state on prepare.
    for (const char* name : { "Even Words", "Lift Endings", "S", "P", "Breaths", "Consonants" })
    {
        auto* param = parameterNamed (name);
        ASSERT_NE (param, nullptr) << name;
        param->setValueNotifyingHost (0.0f);
    }

    juce::AudioBuffer<float> buffer (2, blockSize);
    const int clickAt = 100;
    const int latencyExpected = 9600;
    int found = -1;
    float foundValue = 0.0f;

    for (int block = 0; block < 40 && found < 0; ++block)
    {
        buffer.clear();
        if (block == 1) // the first block lets an LV2 wrapper settle its latency and parameters
            buffer.setSample (0, clickAt, 0.5f);
        process (p, buffer);

        for (int i = 0; i < blockSize && found < 0; ++i)
        {
            if (std::abs (buffer.getSample (0, i)) > 1e-3f)
            {
                found = block * blockSize + i;
                foundValue = buffer.getSample (0, i);
            }
        }
    }

    settle();
    EXPECT_EQ (p.getLatencySamples(), latencyExpected);
    EXPECT_EQ (found, blockSize + clickAt + latencyExpected);
    EXPECT_NEAR (foundValue, 0.5f, 1e-5f);
    p.releaseResources();
}

TEST_P (HostedPlugin, ListsTheFourteenProgramsAndSwitchesBetweenThem)
{
    auto& p = plugin();
    prepare();
    ASSERT_EQ (p.getNumPrograms(), 14);

    // The host's program number for each factory preset, found by name.
    std::map<juce::String, int> hostIndex;
    for (int i = 0; i < p.getNumPrograms(); ++i)
        hostIndex[p.getProgramName (i)] = i;
    for (int i = 0; i < 14; ++i)
    {
        EXPECT_EQ (hostIndex.count (programNames[i]), 1u) << programNames[i];
        if (isVst3())
        {
            EXPECT_EQ (hostIndex[programNames[i]], i) << programNames[i];
        }
    }

    struct Switch
    {
        int preset;
        std::map<juce::String, double> values;
    };
    const Switch switches[] = {
        { 10,
          { { "voice", 0 },
            { "even", 60 },
            { "endings", 50 },
            { "s", 40 },
            { "p", 70 },
            { "breaths", 50 },
            { "consonants", 25 },
            { "mix", 100 } } },
        { 8,
          { { "voice", 1 },
            { "even", 30 },
            { "endings", 30 },
            { "s", 80 },
            { "p", 50 },
            { "breaths", 30 },
            { "consonants", 0 },
            { "mix", 100 } } },
        { 0,
          { { "voice", 1 },
            { "even", 40 },
            { "endings", 30 },
            { "s", 40 },
            { "p", 50 },
            { "breaths", 30 },
            { "consonants", 0 },
            { "mix", 100 } } },
    };

    parameterNamed ("Mix")->setValueNotifyingHost (0.5f);
    processSilence();

    for (const auto& sw : switches)
    {
        SCOPED_TRACE (programNames[sw.preset]);
        const int program = hostIndex[programNames[sw.preset]];
        p.setCurrentProgram (program);
        processSilence();

        if (isVst3())
        {
            EXPECT_EQ (p.getCurrentProgram(), program);
        }

        const auto state = pluginState (p, GetParam());
        EXPECT_NE (state, nullptr);
        if (state == nullptr)
            continue;
        EXPECT_EQ (state->getIntAttribute ("preset", -1), sw.preset);
        auto values = savedValues (*state);
        for (const auto& [id, expected] : sw.values)
            EXPECT_NEAR (values[id], expected, 1e-4) << id;

        // JUCE-7.0.5: JUCE's VST3 host keeps showing the old parameter values after a program change (its
        // own quirk), so the plug-in's saved state is the record of what the program set.
    }
    p.releaseResources();
}

TEST_P (HostedPlugin, SavedStateRestoresIntoAFreshInstance)
{
    auto& p = plugin();
    prepare();

    std::map<juce::String, int> hostIndex;
    for (int i = 0; i < p.getNumPrograms(); ++i)
        hostIndex[p.getProgramName (i)] = i;
    const int program = hostIndex["Spoken: Podcast Voice"];
    p.setCurrentProgram (program);
    processSilence();

    parameterNamed ("Mix")->setValueNotifyingHost (0.375f);
    parameterNamed ("Output")->setValueNotifyingHost (0.25f); // -12 dB
    parameterNamed ("Compare (Dry)")->setValueNotifyingHost (1.0f);
    parameterNamed ("Lift Endings")->setValueNotifyingHost (0.123f);
    processSilence();

    juce::MemoryBlock saved;
    p.getStateInformation (saved);
    const auto savedState = pluginState (p, GetParam());
    ASSERT_NE (savedState, nullptr);
    EXPECT_EQ (savedState->getIntAttribute ("preset", -1), 10);

    auto values = savedValues (*savedState);
    EXPECT_NEAR (values["mix"], 37.5, 1e-4);
    EXPECT_NEAR (values["endings"], 12.3, 1e-4);
    EXPECT_NEAR (values["output"], -12.0, 1e-4);
    EXPECT_EQ (values["compare"], 1.0);
    EXPECT_EQ (values["voice"], 0.0);

    auto fresh = restoredInFreshInstance (saved);
    ASSERT_NE (fresh.instance, nullptr) << fresh.error;
    auto& q = *fresh.instance;

    const auto restoredState = pluginState (q, GetParam());
    ASSERT_NE (restoredState, nullptr);
    EXPECT_EQ (restoredState->getIntAttribute ("preset", -1), 10);
    EXPECT_EQ (savedValues (*restoredState), savedValues (*savedState));

    // The fresh host's own view of the parameters, normalised from the saved plain values.
    for (const auto& row : params::table)
    {
        juce::AudioProcessorParameter* param = nullptr;
        for (auto* candidate : q.getParameters())
            if (candidate->getName (100) == row.name)
                param = candidate;
        EXPECT_NE (param, nullptr) << row.id;
        if (param == nullptr)
            continue;
        const auto plain = values[row.id];
        const juce::NormalisableRange<float> range (row.start, row.end, row.step, row.skew);
        EXPECT_NEAR (param->getValue(), range.convertTo0to1 ((float) plain), 1e-4) << row.id;
    }

    if (isVst3())
    {
        EXPECT_EQ (q.getCurrentProgram(), program);
    }

    q.releaseResources();
    p.releaseResources();
}

// A state may name a preset this build does not list (a damaged project, or one from a build
// with more presets): the restored parameters must stand, and no program may be loaded over them.
TEST_P (HostedPlugin, StateNamingAnUnknownPresetKeepsItsParameters)
{
    auto& p = plugin();
    prepare();
    parameterNamed ("Even Words")->setValueNotifyingHost (0.777f);
    parameterNamed ("Mix")->setValueNotifyingHost (0.5f);
    processSilence();

    juce::MemoryBlock saved;
    p.getStateInformation (saved);
    auto state = pluginState (p, GetParam());
    ASSERT_NE (state, nullptr);
    state->setAttribute ("preset", 99);
    const auto damaged = withPluginState (saved, *state, GetParam());

    auto fresh = restoredInFreshInstance (damaged);
    ASSERT_NE (fresh.instance, nullptr) << fresh.error;
    auto& q = *fresh.instance;

    const auto restored = pluginState (q, GetParam());
    ASSERT_NE (restored, nullptr);
    auto values = savedValues (*restored);
    EXPECT_NEAR (values["even"], 77.7, 1e-4);
    EXPECT_NEAR (values["mix"], 50.0, 1e-4);
    EXPECT_NEAR (values["breaths"], 30.0, 1e-4);
    EXPECT_EQ (restored->getIntAttribute ("preset", -1), 99);
    EXPECT_EQ (q.getCurrentProgram(), 0);
    q.releaseResources();
    p.releaseResources();
}

// Ardour reopens a session that names its last preset by changing to that program first and then
// restoring the saved state, which holds the edits made after the preset. Once the first block has
// run, the host must show the edited values (Ardour writes what it shows back into the plug-in
// whenever it reads a control), also when that block is a bypassed one.
TEST_P (HostedPlugin, ProgramChangeJustBeforeARestoreKeepsTheEdits)
{
    auto& p = plugin();
    prepare();
    int program = -1;
    for (int i = 0; i < p.getNumPrograms(); ++i)
        if (p.getProgramName (i) == "Spoken: Voice-Over")
            program = i;
    ASSERT_GE (program, 0);
    p.setCurrentProgram (program);
    processSilence();

    const std::map<juce::String, float> edits { { "Even Words", 0.8f }, { "Mix", 0.6f }, { "Output", 0.25f } };
    for (const auto& [name, value] : edits)
        parameterNamed (name)->setValueNotifyingHost (value);
    processSilence();
    juce::MemoryBlock saved;
    p.getStateInformation (saved);

    // A case of its own, so that a failed ASSERT_ ends only that case.
    const auto check = [&] (const bool bypassed)
    {
        SCOPED_TRACE (bypassed ? "first block bypassed" : "first block processed");
        auto fresh = loadPlugin (GetParam());
        ASSERT_NE (fresh.instance, nullptr) << fresh.error;
        auto& q = *fresh.instance;
        q.setPlayConfigDetails (2, 2, rate, blockSize);
        q.prepareToPlay (rate, blockSize);
        juce::AudioBuffer<float> buffer (2, blockSize);
        buffer.clear();
        process (q, buffer);
        settle();

        q.setCurrentProgram (program);
        q.setStateInformation (saved.getData(), (int) saved.getSize());
        for (int block = 0; block < 2; ++block)
        {
            buffer.clear();
            juce::MidiBuffer midi;
            const juce::ScopedLock hold (q.getCallbackLock());
            if (bypassed)
                q.processBlockBypassed (buffer, midi);
            else
                q.processBlock (buffer, midi);
        }
        settle();

        // JUCE's host hands the values a block reports on to the plug-in's controller, which sets
        // them: the reports must not bring the preset's values back.
        const auto afterBlocks = pluginState (q, GetParam());
        ASSERT_NE (afterBlocks, nullptr);
        auto valuesAfterBlocks = savedValues (*afterBlocks);
        EXPECT_NEAR (valuesAfterBlocks["even"], 80.0, 1e-3);
        EXPECT_NEAR (valuesAfterBlocks["mix"], 60.0, 1e-3);

        // What the host shows, written back as Ardour does.
        for (auto* param : q.getParameters())
        {
            const auto name = param->getName (100);
            if (edits.count (name) != 0)
            {
                EXPECT_NEAR (param->getValue(), edits.at (name), 1e-4) << name;
            }
            if (std::any_of (std::begin (params::table), std::end (params::table), [&] (const auto& row) { return name == row.name; }))
                param->setValueNotifyingHost (param->getValue());
        }
        buffer.clear();
        process (q, buffer);
        settle();

        const auto state = pluginState (q, GetParam());
        ASSERT_NE (state, nullptr);
        EXPECT_EQ (state->getIntAttribute ("preset", -1), 11);
        auto values = savedValues (*state);
        EXPECT_NEAR (values["even"], 80.0, 1e-3);
        EXPECT_NEAR (values["mix"], 60.0, 1e-3);
        EXPECT_NEAR (values["output"], -12.0, 1e-3);
        EXPECT_NEAR (values["endings"], 40.0, 1e-3); // the preset's own value stands
        q.releaseResources();
    };
    for (const bool bypassed : { false, true })
        check (bypassed);
    p.releaseResources();
}

// A value the host sets in the same instant as a program change (a script, a control surface, a
// session template) is the one that stays: the program's values must not come back over it with
// the blocks that follow. The program's other values stand.
TEST_P (HostedPlugin, AValueSetWithAProgramChangeHolds)
{
    auto& p = plugin();
    prepare();
    int program = -1;
    for (int i = 0; i < p.getNumPrograms(); ++i)
        if (p.getProgramName (i) == "Spoken: Voice-Over")
            program = i;
    ASSERT_GE (program, 0);

    p.setCurrentProgram (program);
    parameterNamed ("Even Words")->setValueNotifyingHost (0.8f);
    parameterNamed ("Output")->setValueNotifyingHost (0.25f);
    for (int block = 0; block < 2; ++block)
        processSilence();

    const auto state = pluginState (p, GetParam());
    ASSERT_NE (state, nullptr);
    EXPECT_EQ (state->getIntAttribute ("preset", -1), 11);
    auto values = savedValues (*state);
    EXPECT_NEAR (values["even"], 80.0, 1e-3);
    EXPECT_NEAR (values["output"], -12.0, 1e-3);
    EXPECT_NEAR (values["breaths"], 70.0, 1e-3);
    EXPECT_NEAR (values["p"], 70.0, 1e-3);
    EXPECT_NEAR (parameterNamed ("Even Words")->getValue(), 0.8f, 1e-4);
    p.releaseResources();
}

// The values of the state in tests/host/fixtures, saved by release 0.1.0 through JUCE's hosts:
// the Voice-Over preset, then mix 75 %, output -3 dB, gain match on and endings 65.5 %.
const std::map<juce::String, double> release010Values { { "even", 50 },    { "endings", 65.5 },  { "s", 45 },         { "p", 70 },
                                                        { "breaths", 70 }, { "consonants", 20 }, { "voice", 1 },      { "listen", 0 },
                                                        { "mix", 75 },     { "output", -3 },     { "gain_match", 1 }, { "compare", 0 } };

juce::MemoryBlock release010State (const juce::String& kind)
{
    juce::MemoryBlock block;
    juce::File (ELOCITA_HOST_FIXTURES)
        .getChildFile (kind == "VST3" ? "state-0.1.0-vst3.bin" : "state-0.1.0-lv2.ttl")
        .loadFileAsData (block);
    return block;
}

TEST_P (HostedPlugin, RestoresAStateSavedByRelease010)
{
    const auto saved = release010State (GetParam());
    ASSERT_GT (saved.getSize(), 0u);

    auto fresh = restoredInFreshInstance (saved);
    ASSERT_NE (fresh.instance, nullptr) << fresh.error;
    auto& q = *fresh.instance;

    const auto restored = pluginState (q, GetParam());
    ASSERT_NE (restored, nullptr);
    EXPECT_EQ (restored->getIntAttribute ("preset", -1), 11);
    auto values = savedValues (*restored);
    for (const auto& [id, expected] : release010Values)
        EXPECT_NEAR (values[id], expected, 1e-4) << id;

    if (isVst3())
    {
        EXPECT_EQ (q.getCurrentProgram(), 11);
    }
    q.releaseResources();
}

#if JUCE_PLUGINHOST_LV2
// The LV2 plug-in's parameters are control ports the host owns: the host knows every value from
// the start (the ports' defaults). A state saved before the parameters were ports holds them only
// in the plug-in's own block: restored, that block wins over the ports as they stand, and a port
// the host sets afterwards wins over the block.
TEST (LV2Values, TheHostKnowsTheStartingValuesAndARestoreWinsOverStalePorts)
{
    auto hosted = loadPlugin ("LV2");
    ASSERT_NE (hosted.instance, nullptr) << hosted.error;
    auto& p = *hosted.instance;

    p.setPlayConfigDetails (2, 2, rate, blockSize);
    p.prepareToPlay (rate, blockSize);
    juce::AudioBuffer<float> buffer (2, blockSize);
    buffer.clear();
    process (p, buffer);

    auto parameter = [&] (const char* name) -> juce::AudioProcessorParameter*
    {
        for (auto* param : p.getParameters())
            if (param->getName (100) == name)
                return param;
        return nullptr;
    };

    for (const auto& row : params::table)
    {
        auto* param = parameter (row.name);
        ASSERT_NE (param, nullptr) << row.name;
        const juce::NormalisableRange<float> range (row.start, row.end);
        EXPECT_FLOAT_EQ (param->getValue(), range.convertTo0to1 (row.defaultValue)) << row.name;
    }

    const auto saved = release010State ("LV2");
    p.setStateInformation (saved.getData(), (int) saved.getSize());
    for (int block = 0; block < 2; ++block)
    {
        buffer.clear();
        process (p, buffer);
    }
    auto state = pluginState (p, "LV2");
    ASSERT_NE (state, nullptr);
    auto values = savedValues (*state);
    for (const auto& [id, expected] : release010Values)
        EXPECT_NEAR (values[id], expected, 1e-4) << "after the restore: " << id;

    parameter ("Mix")->setValueNotifyingHost (0.25f);
    buffer.clear();
    process (p, buffer);
    state = pluginState (p, "LV2");
    ASSERT_NE (state, nullptr);
    values = savedValues (*state);
    EXPECT_NEAR (values["mix"], 25.0, 1e-4);
    EXPECT_NEAR (values["endings"], 65.5, 1e-4);
    EXPECT_NEAR (values["output"], -3.0, 1e-4);
    p.releaseResources();
}
#endif

// The host moves every parameter, switches and choices included, to values between their
// steps, then restores a saved state: each parameter must read back exactly as it was saved,
// even where the in-between value reads as the same plain value (a switch at 0.40 is off).
TEST_P (HostedPlugin, RestoreBringsBackParametersTheHostLeftBetweenSteps)
{
    auto& p = plugin();
    prepare();
    parameterNamed ("Output")->setValueNotifyingHost (0.25f);
    parameterNamed ("Gain Match")->setValueNotifyingHost (1.0f);
    processSilence();

    juce::MemoryBlock saved;
    p.getStateInformation (saved);
    std::map<juce::String, float> expected;
    for (const auto& row : params::table)
    {
        ASSERT_NE (parameterNamed (row.name), nullptr) << row.name;
        expected[row.name] = parameterNamed (row.name)->getValue();
    }

    for (const float hostValue : { 0.4035f, 0.5001f, 0.9999f })
    {
        SCOPED_TRACE (hostValue);
        for (const auto& row : params::table)
            parameterNamed (row.name)->setValueNotifyingHost (hostValue);
        processSilence();

        p.setStateInformation (saved.getData(), (int) saved.getSize());
        processSilence();

        for (const auto& row : params::table)
        {
            EXPECT_EQ (parameterNamed (row.name)->getValue(), expected[row.name]) << row.name;
        }
    }
    p.releaseResources();
}

// Runs the message loop until every message posted before this call has been delivered (the
// queue is first in, first out), for at most 10 s.
void drainMessages()
{
    auto delivered = std::make_shared<std::atomic<bool>> (false);
    juce::MessageManager::callAsync ([delivered] { delivered->store (true); });
    for (int waited = 0; ! delivered->load() && waited < 10000; waited += 5)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
}

// JUCE-7.0.5: JUCE's X11 embedding (which its hosts use for the plug-in's window) answers a
// window event with an asynchronous call that holds a plain pointer to itself, so an editor
// deleted while such a call waits is used after its deletion; under a saturated CPU a short
// dispatch does not deliver those calls in time. The torture run therefore makes one editor per
// rate, takes it off the screen and shows it again while the audio runs, and deletes it once the
// audio has stopped, the window events have come and every call they posted has run.
struct TortureEditor
{
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    bool shown = false;

    // Opens, closes or reopens the window; true when it opened.
    bool toggle (juce::AudioPluginInstance& p)
    {
        if (editor == nullptr)
            editor.reset (p.createEditorIfNeeded());
        if (editor == nullptr)
            return false;
        shown = ! shown;
        if (shown)
        {
            editor->addToDesktop (0);
            editor->setVisible (true);
        }
        else
        {
            editor->setVisible (false);
            editor->removeFromDesktop();
        }
        return shown;
    }

    void destroy (juce::AudioPluginInstance& p)
    {
        if (editor == nullptr)
            return;
        if (shown)
            toggle (p);
        settle();
        drainMessages();
        editor.reset();
        drainMessages();
    }
};

// The seed of a torture run: a fixed one by default, so that a test run gives the same answer
// every time; ELOCITA_TORTURE_SEED (decimal or 0x hex) replays another, and
// ELOCITA_TORTURE_SEED=random explores with a new one. It is printed either way.
std::uint32_t tortureSeed()
{
    constexpr std::uint32_t defaultSeed = 0x5eed2026;
    const juce::String text = juce::SystemStats::getEnvironmentVariable ("ELOCITA_TORTURE_SEED", {});
    if (text.isEmpty())
        return defaultSeed;
    if (text.equalsIgnoreCase ("random"))
        return (std::uint32_t) juce::Random::getSystemRandom().nextInt();
    return (std::uint32_t) std::strtoul (text.toRawUTF8(), nullptr, 0);
}

// What pluginval does not cover, the way hosts misbehave: blocks of 0 to 4096 samples changing on
// every call (many above the size announced in prepareToPlay), sample rates from 22.05 to 192 kHz,
// every parameter automated at random moments to any normalised value (between the steps of the
// switches too), programs changed and the editor opened and closed on the message thread while
// another thread processes. Every block: finite output, no denormals, no more than the largest
// gain the parameters allow over the input's peak; every rate: the latency of 150 hops.
TEST_P (HostedPlugin, TortureRun)
{
    const auto seed = tortureSeed();
    std::cout << "[ torture  ] " << GetParam() << ": seed 0x" << std::hex << seed << std::dec << " (replay with ELOCITA_TORTURE_SEED=0x"
              << std::hex << seed << std::dec << ")" << std::endl;
    SCOPED_TRACE ("torture seed 0x" + juce::String::toHexString ((int) seed).toStdString());

    auto& p = plugin();
    std::vector<juce::AudioProcessorParameter*> params;
    for (const auto& row : params::table)
    {
        params.push_back (parameterNamed (row.name));
        ASSERT_NE (params.back(), nullptr) << row.name;
    }

    // The word gain's ceiling, gain match's limit and the output control's top together. Listen
    // plays the difference of two such signals, and a band split may overshoot its input a little.
    const float largestGainDb =
        (float) elo::tuning::wordGainCeilingDb + OutputStage::matchLimitDb + params::table[params::indexOf (paramid::output)].end;
    const float largestGain = juce::Decibels::decibelsToGain (largestGainDb) * 2.0f * 1.5f;
    constexpr int maxBlock = 4096;

    // JUCE-7.0.5: VST3 forbids a block longer than the host announced, and JUCE 7.0.5's VST3 client wrapper
    // copies such a block into a scratch buffer of the announced size, overrunning it before the
    // plug-in is called. LV2's wrapper grows its buffer, so longer blocks reach processBlock
    // there (the processor's own tests cover them directly).
    const bool longerAllowed = ! isVst3();

    std::mt19937 rng (seed);
    std::vector<double> rates { 22050.0, 192000.0 };
    const double others[] = { 32000.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0 };
    rates.push_back (others[rng() % std::size (others)]);

    for (size_t r = 0; r < rates.size(); ++r)
    {
        const double sr = rates[r];
        const int announced = 16 + (int) (rng() % 1009);
        SCOPED_TRACE ("rate " + std::to_string (sr) + ", announced block " + std::to_string (announced));

        p.releaseResources();
        p.setPlayConfigDetails (2, 2, sr, announced);
        p.prepareToPlay (sr, announced);
        const int expectedLatency = std::max (16, (int) std::lround (sr / 750.0)) * 150;

        std::atomic<bool> done { false }, stop { false };
        std::mutex failureLock;
        std::string failure;
        int blocks = 0, longer = 0, empty = 0, changes = 0;

        std::thread audio (
            [&, audioSeed = rng()]
            {
                std::mt19937 ar (audioSeed);
                std::uniform_real_distribution<float> unit (0.0f, 1.0f);
                juce::AudioBuffer<float> storage (2, maxBlock);
                juce::MidiBuffer midi;
                float inputPeak = 0.0f;
                double phase = 0.0;
                const auto total = (std::int64_t) (sr * 0.75);

                auto fail = [&] (const std::string& what)
                {
                    const std::lock_guard<std::mutex> lock (failureLock);
                    if (failure.empty())
                        failure = what + " (block " + std::to_string (blocks) + ")";
                };

                for (std::int64_t pos = 0; pos < total || ! stop.load(); ++blocks)
                {
                    auto kind = ar() % 10;
                    if (! longerAllowed && kind >= 2 && kind <= 3)
                        kind = 9;
                    const int n = kind == 0   ? 0
                                  : kind == 1 ? 1
                                  : kind <= 3 ? announced + 1 + (int) (ar() % (unsigned) (maxBlock - announced))
                                              : 1 + (int) (ar() % (unsigned) announced);
                    longer += n > announced ? 1 : 0;
                    empty += n == 0 ? 1 : 0;

                    // Speech-like material: a gliding tone with noise, at varying levels, with pauses.
                    const float level = ar() % 8 == 0 ? 0.0f : 0.5f * unit (ar);
                    const double hz = 120.0 + 3000.0 * unit (ar);
                    for (int i = 0; i < n; ++i)
                    {
                        phase += juce::MathConstants<double>::twoPi * hz / sr;
                        const float x = level * (0.7f * (float) std::sin (phase) + 0.3f * (2.0f * unit (ar) - 1.0f));
                        storage.setSample (0, i, x);
                        storage.setSample (1, i, -0.8f * x);
                        inputPeak = std::max (inputPeak, std::abs (x));
                    }

                    // Automation: a few parameters moved to any value, at ends and between steps too.
                    if (ar() % 3 == 0)
                    {
                        for (auto k = 1 + ar() % 3; k > 0; --k)
                        {
                            const auto pick = ar() % 4;
                            const float value = pick == 0 ? 0.0f : pick == 1 ? 1.0f : unit (ar);
                            params[ar() % params.size()]->setValueNotifyingHost (value);
                            ++changes;
                        }
                    }

                    juce::AudioBuffer<float> block (storage.getArrayOfWritePointers(), 2, 0, n);
                    process (p, block);
                    pos += n;

                    for (int ch = 0; ch < 2; ++ch)
                    {
                        for (int i = 0; i < n; ++i)
                        {
                            const float y = block.getSample (ch, i);
                            if (! std::isfinite (y))
                                return fail ("non-finite output at channel " + std::to_string (ch) + " sample " + std::to_string (i));
                            if (y != 0.0f && std::abs (y) < FLT_MIN)
                                return fail ("denormal output " + std::to_string (y));
                            if (std::abs (y) > inputPeak * largestGain)
                                return fail ("output " + std::to_string (y) + " above the input's peak " + std::to_string (inputPeak)
                                             + " times the largest gain");
                        }
                    }
                }
                done.store (true);
            });

        // The message thread meanwhile: programs and the editor, a few times each at least.
        TortureEditor editor;
        int programChanges = 0, editorsOpened = 0;
        while (! done.load())
        {
            if (programChanges >= 6 && editorsOpened >= 3)
                stop.store (true);
            {
                const std::lock_guard<std::mutex> lock (failureLock);
                if (! failure.empty())
                    break;
            }
            switch (rng() % 3)
            {
            case 0:
                p.setCurrentProgram ((int) (rng() % (unsigned) std::max (1, p.getNumPrograms())));
                ++programChanges;
                break;
            case 1:
                editorsOpened += editor.toggle (p) ? 1 : 0;
                break;
            default:
                break;
            }
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10 + (int) (rng() % 40));
        }
        audio.join();
        editor.destroy (p);

        {
            const std::lock_guard<std::mutex> lock (failureLock);
            EXPECT_TRUE (failure.empty()) << failure;
        }
        EXPECT_EQ (longer > 0, longerAllowed);
        EXPECT_GT (changes, 0);
        EXPECT_GE (editorsOpened, 3);
        EXPECT_EQ (p.getLatencySamples(), expectedLatency);
        std::cout << "[ torture  ] " << sr << " Hz: " << blocks << " blocks (" << longer << " longer than " << announced << ", " << empty
                  << " empty), " << changes << " parameter changes, " << programChanges << " program changes, " << editorsOpened
                  << " editors opened" << std::endl;
    }
    p.releaseResources();
}

#if JUCE_PLUGINHOST_LV2
INSTANTIATE_TEST_SUITE_P (Formats, HostedPlugin, ::testing::Values ("VST3", "LV2"));
#else
// LV2 is built for Linux only.
INSTANTIATE_TEST_SUITE_P (Formats, HostedPlugin, ::testing::Values ("VST3"));
#endif

#if JUCE_PLUGINHOST_LV2

// The LV2 plug-ins, stereo and mono, sound as the VST3 with the same layout and the same
// settings, also when a value moves while playing: sample for sample.
TEST (LV2Sound, EachPluginSoundsAsTheVst3WithItsLayout)
{
    struct Case
    {
        const char* lv2;
        int channels;
    };
    for (const auto& c : { Case { "LV2", 2 }, Case { "LV2 mono", 1 } })
    {
        SCOPED_TRACE (c.lv2);
        std::vector<juce::AudioBuffer<float>> outputs;
        for (const juce::String kind : { "VST3", c.lv2 })
        {
            auto hosted = loadPlugin (kind);
            ASSERT_NE (hosted.instance, nullptr) << hosted.error;
            auto& p = *hosted.instance;
            juce::AudioProcessor::BusesLayout layout;
            layout.inputBuses.add (juce::AudioChannelSet::canonicalChannelSet (c.channels));
            layout.outputBuses.add (juce::AudioChannelSet::canonicalChannelSet (c.channels));
            ASSERT_TRUE (p.setBusesLayout (layout)) << kind;
            p.prepareToPlay (rate, blockSize);

            auto set = [&] (const char* name, float normalised)
            {
                for (auto* param : p.getParameters())
                    if (param->getName (100) == name)
                        param->setValueNotifyingHost (normalised);
            };
            set ("Even Words", 0.8f);
            set ("Voice", 0.0f);
            set ("Output", 0.25f);
            set ("Mix", 0.75f);

            // Voiced bursts with noise, different on each channel, from a fixed seed.
            juce::Random random (42);
            const int blocks = 300;
            juce::AudioBuffer<float> out (c.channels, blocks * blockSize);
            juce::AudioBuffer<float> buffer (c.channels, blockSize);
            for (int b = 0; b < blocks; ++b)
            {
                if (b == 150)
                    set ("S", 0.9f);
                for (int ch = 0; ch < c.channels; ++ch)
                    for (int i = 0; i < blockSize; ++i)
                    {
                        const int t = b * blockSize + i;
                        const float burst = (t / 12000) % 3 == 2 ? 0.0f : 0.3f;
                        buffer.setSample (ch, i,
                                          burst
                                              * (0.7f * std::sin (0.02f * (float) t * (1.0f + 0.3f * (float) ch))
                                                 + 0.3f * (2.0f * random.nextFloat() - 1.0f)));
                    }
                process (p, buffer);
                for (int ch = 0; ch < c.channels; ++ch)
                    out.copyFrom (ch, b * blockSize, buffer, ch, 0, blockSize);
            }
            outputs.push_back (out);
            p.releaseResources();
        }

        int differing = 0;
        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < outputs[0].getNumSamples(); ++i)
                differing += outputs[0].getSample (ch, i) != outputs[1].getSample (ch, i) ? 1 : 0;
        EXPECT_EQ (differing, 0);
        EXPECT_GT (outputs[1].getMagnitude (0, outputs[1].getNumSamples()), 0.01f);
    }
}
#endif
