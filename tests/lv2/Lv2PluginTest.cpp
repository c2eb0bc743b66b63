// The LV2 library called directly, as a host calls it, with features made here: options in every
// size and type hosts send them (or none), the mono and the stereo plug-in against the processor,
// the factory presets as the port values a host applies, the state and its precedence over the
// ports, bypass, and the editor as a host opens it.
#include "AllocationCounter.h"
#include "TestSignals.h"
#include "lv2/Lv2Layout.h"
#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <dlfcn.h>

#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 512;

struct UridMap
{
    std::map<std::string, LV2_URID> ids;
    LV2_URID_Map feature { this, [] (LV2_URID_Map_Handle h, const char* uri)
                           {
                               auto& known = static_cast<UridMap*> (h)->ids;
                               const auto found = known.find (uri);
                               return found != known.end() ? found->second : known[uri] = (LV2_URID) known.size() + 1;
                           } };
    LV2_URID operator() (const char* uri) { return feature.map (feature.handle, uri); }
};

const LV2_Descriptor* descriptor (std::uint32_t index)
{
    static void* library = dlopen (ELOCITA_LV2_DIR "/libElocita.so", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        return nullptr;
    auto* entry = reinterpret_cast<LV2_Descriptor_Function> (dlsym (library, "lv2_descriptor"));
    return entry != nullptr ? entry (index) : nullptr;
}

// How a host states the block lengths.
struct Options
{
    const char* name;
    bool present;
    const char* type; // atom:Int or atom:Long
    std::uint32_t size;
    std::int64_t maxBlock;
};

// One hosted instance with its ports.
struct Instance
{
    UridMap map;
    const LV2_Descriptor* d = nullptr;
    LV2_Handle handle = nullptr;
    std::array<float, lv2layout::numParameters> controls {};
    float latency = -1.0f, freeWheeling = 0.0f, enabled = 1.0f;
    std::vector<std::vector<float>> in, out;
    int channels = 0;
    std::int64_t optionStorage[3] {};
    std::vector<LV2_Options_Option> options;

    Instance (std::uint32_t variant, const Options& o = { "8-byte atom:Int", true, LV2_ATOM__Int, 8, 4096 })
    {
        d = descriptor (variant);
        if (d == nullptr)
            return;
        channels = lv2layout::variants[variant].channels;

        const char* keys[] = { LV2_BUF_SIZE__minBlockLength, LV2_BUF_SIZE__maxBlockLength, LV2_BUF_SIZE__nominalBlockLength };
        const std::int64_t values[] = { 1, o.maxBlock, std::min<std::int64_t> (o.maxBlock, 1024) };
        for (int i = 0; i < 3; ++i)
        {
            if (o.size == 4)
            {
                const auto v = (std::int32_t) values[i];
                std::memcpy (&optionStorage[i], &v, sizeof v);
            }
            else
                optionStorage[i] = values[i];
            options.push_back ({ LV2_OPTIONS_INSTANCE, 0, map (keys[i]), o.size, map (o.type), &optionStorage[i] });
        }
        options.push_back ({ LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr });

        const LV2_Feature mapFeature { LV2_URID__map, &map.feature };
        const LV2_Feature optionsFeature { LV2_OPTIONS__options, options.data() };
        const LV2_Feature* withOptions[] = { &mapFeature, &optionsFeature, nullptr };
        const LV2_Feature* without[] = { &mapFeature, nullptr };
        handle = d->instantiate (d, rate, ELOCITA_LV2_DIR, o.present ? withOptions : without);
        if (handle == nullptr)
            return;

        for (std::uint32_t i = 0; i < lv2layout::numParameters; ++i)
        {
            controls[i] = params::table[i].defaultValue;
            d->connect_port (handle, i, &controls[i]);
        }
        d->connect_port (handle, lv2layout::latencyPort, &latency);
        d->connect_port (handle, lv2layout::freeWheelingPort, &freeWheeling);
        d->connect_port (handle, lv2layout::enabledPort, &enabled);
        d->activate (handle);
    }

    ~Instance()
    {
        if (handle != nullptr)
        {
            d->deactivate (handle);
            d->cleanup (handle);
        }
    }

    float& control (const char* id) { return controls[params::indexOf (id)]; }

    // Runs the signal through in blocks of n; before each block, changes[block index] is applied.
    std::vector<testsig::Signal> render (const std::vector<testsig::Signal>& input, int n = block,
                                         const std::map<size_t, std::map<std::string, float>>& changes = {})
    {
        const auto total = input[0].size();
        std::vector<testsig::Signal> result ((size_t) channels, testsig::Signal (total));
        std::vector<std::vector<float>> ins ((size_t) channels, std::vector<float> ((size_t) n)), outs = ins;
        for (int ch = 0; ch < channels; ++ch)
        {
            d->connect_port (handle, lv2layout::audioInPort (ch), ins[(size_t) ch].data());
            d->connect_port (handle, lv2layout::audioOutPort (lv2layout::variants[channels == 1 ? 1 : 0], ch), outs[(size_t) ch].data());
        }
        size_t index = 0;
        for (size_t pos = 0; pos < total; pos += (size_t) n, ++index)
        {
            if (const auto change = changes.find (index); change != changes.end())
                for (const auto& [id, value] : change->second)
                    control (id.c_str()) = value;
            const auto length = std::min<size_t> ((size_t) n, total - pos);
            for (int ch = 0; ch < channels; ++ch)
                std::copy_n (input[(size_t) ch].begin() + (long) pos, length, ins[(size_t) ch].begin());
            d->run (handle, (std::uint32_t) length);
            for (int ch = 0; ch < channels; ++ch)
                std::copy_n (outs[(size_t) ch].begin(), length, result[(size_t) ch].begin() + (long) pos);
        }
        return result;
    }

    // The state interface's save, into a map as a host keeps it, and its restore from one.
    struct Stored
    {
        std::vector<char> value;
        std::uint32_t type;
    };
    using State = std::map<LV2_URID, Stored>;

    const LV2_State_Interface* stateInterface() const
    {
        return static_cast<const LV2_State_Interface*> (d->extension_data (LV2_STATE__interface));
    }

    State save()
    {
        State state;
        stateInterface()->save (
            handle,
            [] (LV2_State_Handle h, std::uint32_t key, const void* value, size_t size, std::uint32_t type, std::uint32_t)
            {
                auto* bytes = static_cast<const char*> (value);
                (*static_cast<State*> (h))[key] = { std::vector<char> (bytes, bytes + size), type };
                return LV2_STATE_SUCCESS;
            },
            &state, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, nullptr);
        return state;
    }

    LV2_State_Status restore (State& state)
    {
        return stateInterface()->restore (
            handle,
            [] (LV2_State_Handle h, std::uint32_t key, size_t* size, std::uint32_t* type, std::uint32_t* flags) -> const void*
            {
                auto& s = *static_cast<State*> (h);
                const auto found = s.find (key);
                if (found == s.end())
                    return nullptr;
                *size = found->second.value.size();
                *type = found->second.type;
                *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
                return found->second.value.data();
            },
            &state, 0, nullptr);
    }
};

// The processor as the renderer and the VST3 run it, with the same values set before the
// signal and the same changes before the same blocks.
std::vector<testsig::Signal> reference (const std::vector<testsig::Signal>& input, const std::map<std::string, float>& values,
                                        std::optional<int> program = {}, const std::map<size_t, std::map<std::string, float>>& changes = {})
{
    ElocitaProcessor p;
    const int channels = (int) input.size();
    testsig::setLayout (p, channels, channels);
    p.prepareToPlay (rate, block);
    if (program)
        p.setCurrentProgram (*program);
    auto set = [&] (const std::string& id, float plain)
    {
        auto* parameter = p.parameters.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plain));
    };
    for (const auto& [id, plain] : values)
        set (id, plain);

    const auto total = input[0].size();
    std::vector<testsig::Signal> out ((size_t) channels, testsig::Signal (total));
    juce::AudioBuffer<float> buffer (channels, block);
    juce::MidiBuffer midi;
    size_t index = 0;
    for (size_t pos = 0; pos < total; pos += (size_t) block, ++index)
    {
        if (const auto change = changes.find (index); change != changes.end())
            for (const auto& [id, plain] : change->second)
                set (id, plain);
        const int n = (int) std::min<size_t> ((size_t) block, total - pos);
        buffer.setSize (channels, n, false, false, true);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < n; ++i)
                buffer.setSample (ch, i, input[(size_t) ch][pos + (size_t) i]);
        p.processBlock (buffer, midi);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < n; ++i)
                out[(size_t) ch][pos + (size_t) i] = buffer.getSample (ch, i);
    }
    return out;
}

std::vector<testsig::Signal> speech (int channels, double seconds)
{
    std::vector<testsig::Signal> result;
    for (int ch = 0; ch < channels; ++ch)
        result.push_back (testsig::continuousSpeech (seconds, rate, 7u + (unsigned) ch));
    return result;
}

// The index of the first sample that differs, -1 when none does.
long firstDifference (const std::vector<testsig::Signal>& a, const std::vector<testsig::Signal>& b)
{
    for (size_t ch = 0; ch < a.size(); ++ch)
        for (size_t i = 0; i < a[ch].size(); ++i)
            if (a[ch][i] != b[ch][i])
                return (long) i;
    return -1;
}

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
    Instance::State mapped { { restored.map (lv2layout::stateKey), state.begin()->second } };
    ASSERT_EQ (restored.restore (mapped), LV2_STATE_SUCCESS);
    restored.d->activate (restored.handle);
    const std::map<size_t, std::map<std::string, float>> later { { 100, { { "mix", 90 } } } };
    EXPECT_EQ (firstDifference (restored.render (input, block, later), reference (input, edits, {}, later)), -1);
}

TEST (Lv2Plugin, TheEarlierLv2sPresetProgramKeyLoadsThatPreset)
{
    Instance lv2 (0);
    ASSERT_NE (lv2.handle, nullptr);
    const std::int32_t program = 10;
    Instance::State state { { lv2.map (lv2layout::programKey),
                              { std::vector<char> ((const char*) &program, (const char*) &program + 4), lv2.map (LV2_ATOM__Int) } } };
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

// A run whose ports hold still calls nothing an audio thread must not; one that brings a new
// value allocates nothing (JUCE's parameter listeners take their own lock, as in every wrapper).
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

    if (ScopedRealtimeCheck::available())
    {
        ScopedRealtimeCheck check;
        for (int i = 0; i < 20; ++i)
            lv2.d->run (lv2.handle, block);
        EXPECT_EQ (check.count(), 0u) << check.calls();
    }
    ScopedAllocationCount allocations;
    for (int i = 0; i < 20; ++i)
    {
        lv2.control ("even") = (float) (i * 5);
        lv2.d->run (lv2.handle, block);
    }
    EXPECT_EQ (allocations.count(), 0u);
}

//==============================================================================
// The editor as a host opens it: in a window of the host's, with or without instance access.
namespace
{
struct HostUi
{
    struct Write
    {
        std::uint32_t port;
        float value;
    };
    std::vector<Write> writes;
    std::vector<std::pair<std::uint32_t, bool>> touches;
    LV2UI_Touch touch { this, [] (LV2UI_Feature_Handle h, std::uint32_t port, bool grabbed)
                        { static_cast<HostUi*> (h)->touches.emplace_back (port, grabbed); } };
    juce::Component parent;
    const LV2UI_Descriptor* d = nullptr;
    LV2UI_Handle handle = nullptr;
    LV2UI_Widget widget = nullptr;

    explicit HostUi (LV2_Handle instance)
    {
        static void* library = dlopen (ELOCITA_LV2_DIR "/libElocita.so", RTLD_NOW | RTLD_LOCAL);
        auto* entry = library != nullptr ? reinterpret_cast<LV2UI_DescriptorFunction> (dlsym (library, "lv2ui_descriptor")) : nullptr;
        d = entry != nullptr ? entry (0) : nullptr;
        if (d == nullptr)
            return;
        parent.setSize (200, 100);
        parent.addToDesktop (0);
        const LV2_Feature parentFeature { LV2_UI__parent, parent.getWindowHandle() };
        const LV2_Feature touchFeature { LV2_UI__touch, &touch };
        const LV2_Feature access { LV2_INSTANCE_ACCESS_URI, instance };
        const LV2_Feature* with[] = { &parentFeature, &touchFeature, &access, nullptr };
        const LV2_Feature* without[] = { &parentFeature, &touchFeature, nullptr };
        handle = d->instantiate (
            d, lv2layout::stereoUri, ELOCITA_LV2_DIR,
            [] (LV2UI_Controller c, std::uint32_t port, std::uint32_t size, std::uint32_t format, const void* buffer)
            {
                if (format == 0 && size == sizeof (float))
                    static_cast<HostUi*> (c)->writes.push_back ({ port, *static_cast<const float*> (buffer) });
            },
            this, &widget, instance != nullptr ? with : without);
    }

    ~HostUi()
    {
        if (handle != nullptr)
            d->cleanup (handle);
    }

    void idle()
    {
        const auto* idleInterface = static_cast<const LV2UI_Idle_Interface*> (d->extension_data (LV2_UI__idleInterface));
        for (int i = 0; i < 5; ++i)
            idleInterface->idle (handle);
    }

    void portEvent (const char* id, float value) { d->port_event (handle, (std::uint32_t) params::indexOf (id), sizeof value, 0, &value); }
};

// The plug-in's own record of a value, from its saved state.
float savedValue (Instance& lv2, const char* id)
{
    auto state = lv2.save();
    const auto& text = state.begin()->second.value;
    juce::MemoryBlock decoded;
    decoded.fromBase64Encoding (juce::String::fromUTF8 (text.data(), (int) strnlen (text.data(), text.size())));
    const auto at = decoded.toString().indexOf ("VC2!");
    const auto xml =
        juce::AudioProcessor::getXmlFromBinary (static_cast<const char*> (decoded.getData()) + at, (int) decoded.getSize() - at);
    if (xml != nullptr)
        for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
            if (param->getStringAttribute ("id") == id)
                return (float) param->getDoubleAttribute ("value");
    return -1.0f;
}
} // namespace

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

    const std::int32_t program = 10; // Spoken: Podcast Voice
    Instance::State state { { lv2.map (lv2layout::programKey),
                              { std::vector<char> ((const char*) &program, (const char*) &program + 4), lv2.map (LV2_ATOM__Int) } } };
    ASSERT_EQ (lv2.restore (state), LV2_STATE_SUCCESS);
    ui.idle();
    std::map<std::uint32_t, float> written;
    for (const auto& w : ui.writes)
        written[w.port] = w.value;
    EXPECT_FLOAT_EQ (written[(std::uint32_t) params::indexOf ("even")], 60.0f);
    EXPECT_FLOAT_EQ (written[(std::uint32_t) params::indexOf ("voice")], 0.0f);
    EXPECT_FLOAT_EQ (written[(std::uint32_t) params::indexOf ("output")], 0.0f);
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
