/*
 * Loads the built plug-in library with dlopen, drives it through its C entry points and compares
 * the samples it gives with those of an ElocitaProcessor run directly. An Instance moves from
 * instantiate through connected ports and activate to render, which feeds blocks to run; save and
 * restore move its state through a map in memory. reference sends the same input through the
 * processor in equal blocks, so firstDifference can ask for exact equality. HostUi opens the
 * editor from the same library and records what it writes and touches. The plug-in receives raw
 * pointers into Instance and HostUi, so neither may be copied or moved while open.
 */
#pragma once

// The LV2 library called as a host calls it, with features made here: the instance and its
// ports, the state interface, the editor in a window of the host's, and the processor run the
// same way as the reference.
#include "TestSignals.h"
#include "lv2/Lv2Layout.h"
#include "plugin/PluginProcessor.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <dlfcn.h>

#include <array>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lv2test
{
constexpr double rate = 48000.0;
// Both render's default and reference's fixed block length, so that a block index in `changes`
// means the same sample position in both runs.
constexpr int block = 512;

// The feature holds a pointer to this object, so a copy would still map through the one it was
// copied from.
struct UridMap
{
    std::map<std::string, LV2_URID> ids;
    LV2_URID_Map feature { this, [] (LV2_URID_Map_Handle h, const char* uri)
                           {
                               auto& known = static_cast<UridMap*> (h)->ids;
                               const auto found = known.find (uri);
                               // The right side of the assignment is evaluated before the
                               // insertion, so the first URI gets 1, the second 2, and a known one
                               // keeps its number. 0 is never given out, as LV2 reserves it for a
                               // failed mapping.
                               return found != known.end() ? found->second : known[uri] = (LV2_URID) known.size() + 1;
                           } };
    LV2_URID operator() (const char* uri) { return feature.map (feature.handle, uri); }
};

inline void* library()
{
    // Opened on first use and kept for the whole process, so descriptors and function pointers
    // from it stay valid. A failed load is remembered as null and not tried again.
    static void* handle = dlopen (ELOCITA_LV2_DIR "/libElocita.so", RTLD_NOW | RTLD_LOCAL);
    return handle;
}

inline const LV2_Descriptor* descriptor (std::uint32_t index)
{
    // Gives null both for a library that did not load and for a missing entry point, so callers
    // have one case to test.
    auto* entry = library() != nullptr ? reinterpret_cast<LV2_Descriptor_Function> (dlsym (library(), "lv2_descriptor")) : nullptr;
    return entry != nullptr ? entry (index) : nullptr;
}

// How a host states the block lengths.
struct Options
{
    const char* name;
    bool present;
    const char* type; // atom:Int or atom:Long
    // In bytes. 4 makes Instance store each value as a 32-bit integer; any other size stores it as
    // 64 bits, whatever the type says.
    std::uint32_t size;
    std::int64_t maxBlock;
};
inline constexpr Options defaultOptions { "8-byte atom:Int", true, LV2_ATOM__Int, 8, 4096 };

// What the host passes to instantiate besides the options.
enum class Features
{
    map, // urid:map (and the options)
    none, // a null list, as ecasound passes
    empty, // a list with nothing in it
    nullUri, // urid:map after an entry without a URI
};

// The port values and the state as a host keeps them.
struct Stored
{
    std::vector<char> value;
    // A number from the map in use when the state was made; another Instance numbers URIs in its
    // own order of asking.
    std::uint32_t type;
};
using State = std::map<LV2_URID, Stored>;

// One hosted instance with its ports. With `ready`, the control ports are connected, hold their
// defaults and the instance is activated; otherwise the test makes those steps itself.
struct Instance
{
    // Instances number URIs separately. As a member, the map still exists when the destructor
    // calls cleanup.
    UridMap map;
    std::uint32_t variantIndex = 0;
    const LV2_Descriptor* d = nullptr;
    LV2_Handle handle = nullptr;
    // Connected by address: a value written here is in the port at once, with no call to the
    // plug-in.
    std::array<float, lv2layout::numParameters> controls {};
    float latency = -1.0f, freeWheeling = 0.0f, enabled = 1.0f;
    int channels = 0;
    // The options point into these slots, so they are members and outlast the constructor.
    std::int64_t optionStorage[3] {};
    std::vector<LV2_Options_Option> options;

    // Leaves `d` null when the library has no such variant, and `handle` null when instantiate
    // refuses; a test must check the handle before it calls the other methods.
    explicit Instance (std::uint32_t variant, const Options& o = defaultOptions, Features features = Features::map, bool ready = true)
        : variantIndex (variant)
    {
        d = descriptor (variant);
        if (d == nullptr)
            return;
        channels = lv2layout::variants[variant].channels;
        for (std::uint32_t i = 0; i < lv2layout::numParameters; ++i)
            controls[i] = params::table[i].defaultValue;

        const char* keys[] = { LV2_BUF_SIZE__minBlockLength, LV2_BUF_SIZE__maxBlockLength, LV2_BUF_SIZE__nominalBlockLength };
        // Minimum, maximum and nominal length, in the order of the keys. A maximum of 4096 gives
        // 1, 4096 and 1024; a maximum of 256 gives 1, 256 and 256, so the nominal length does not
        // exceed the maximum.
        const std::int64_t values[] = { 1, o.maxBlock, std::min<std::int64_t> (o.maxBlock, 1024) };
        for (int i = 0; i < 3; ++i)
        {
            // The value must fill the first four bytes of the slot, as those are all that a reader
            // of a 4-byte option looks at.
            if (o.size == 4)
            {
                const auto v = (std::int32_t) values[i];
                std::memcpy (&optionStorage[i], &v, sizeof v);
            }
            else
                optionStorage[i] = values[i];
            options.push_back ({ LV2_OPTIONS_INSTANCE, 0, map (keys[i]), o.size, map (o.type), &optionStorage[i] });
        }
        // An entry with key 0 and a null value ends the list. It must be the last one added, and
        // data() may be taken only after it, since push_back can move the array.
        options.push_back ({ LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr });

        const LV2_Feature mapFeature { LV2_URID__map, &map.feature };
        const LV2_Feature optionsFeature { LV2_OPTIONS__options, options.data() };
        const LV2_Feature noUri { nullptr, nullptr };
        const LV2_Feature* withOptions[] = { &mapFeature, &optionsFeature, nullptr };
        const LV2_Feature* without[] = { &mapFeature, nullptr };
        const LV2_Feature* empty[] = { nullptr };
        const LV2_Feature* nullUri[] = { &noUri, &mapFeature, &optionsFeature, nullptr };
        // `features` decides first: o.present counts only for Features::map. The empty and null
        // lists offer no urid:map either, so the plug-in gets no way to map a URI.
        const LV2_Feature* const* list = features == Features::none      ? nullptr
                                         : features == Features::empty   ? empty
                                         : features == Features::nullUri ? nullUri
                                         : o.present                     ? withOptions
                                                                         : without;
        handle = d->instantiate (d, rate, ELOCITA_LV2_DIR, list);
        if (handle == nullptr || ! ready)
            return;
        // Ports come before activate here; a test that passes ready = false chooses its own order.
        connectControls();
        d->activate (handle);
    }

    // Deactivates whenever there is a handle, so a test that passed ready = false must have
    // activated the instance by then.
    ~Instance()
    {
        if (handle != nullptr)
        {
            d->deactivate (handle);
            d->cleanup (handle);
        }
    }

    const lv2layout::Variant& variant() const { return lv2layout::variants[variantIndex]; }
    // The port number depends on the variant's layout, while control() goes by the index in the
    // parameter table; the two numbers are not interchangeable.
    std::uint32_t portOf (const char* id) const { return lv2layout::parameterPort (variant(), (std::uint32_t) params::indexOf (id)); }
    float& control (const char* id) { return controls[params::indexOf (id)]; }

    // Leaves out the audio ports, which render connects to its own buffers.
    void connectControls()
    {
        for (std::uint32_t i = 0; i < lv2layout::numParameters; ++i)
            d->connect_port (handle, lv2layout::parameterPort (variant(), i), &controls[i]);
        d->connect_port (handle, lv2layout::latencyPort (variant()), &latency);
        d->connect_port (handle, lv2layout::freeWheelingPort (variant()), &freeWheeling);
        d->connect_port (handle, lv2layout::enabledPort (variant()), &enabled);
    }

    // Runs the signal through in blocks of n; before each block, changes[block index] is applied.
    std::vector<testsig::Signal> render (const std::vector<testsig::Signal>& input, int n = block,
                                         const std::map<size_t, std::map<std::string, float>>& changes = {})
    {
        // The first channel sets the length. The input needs at least `channels` channels, each as
        // long as the first.
        const auto total = input[0].size();
        std::vector<testsig::Signal> result ((size_t) channels, testsig::Signal (total));
        // These buffers end with the call, so each render connects the audio ports anew before it
        // runs anything.
        std::vector<std::vector<float>> ins ((size_t) channels, std::vector<float> ((size_t) n)), outs = ins;
        for (int ch = 0; ch < channels; ++ch)
        {
            d->connect_port (handle, lv2layout::audioInPort (ch), ins[(size_t) ch].data());
            d->connect_port (handle, lv2layout::audioOutPort (variant(), ch), outs[(size_t) ch].data());
        }
        size_t index = 0;
        for (size_t pos = 0; pos < total; pos += (size_t) n, ++index)
        {
            // Applied before run, so a change holds from the first sample of its block. An index
            // past the last block has no effect.
            if (const auto change = changes.find (index); change != changes.end())
                for (const auto& [id, value] : change->second)
                    control (id.c_str()) = value;
            // The last block may be shorter: 1000 samples in blocks of 512 run as 512 and then
            // 488.
            const auto length = std::min<size_t> ((size_t) n, total - pos);
            for (int ch = 0; ch < channels; ++ch)
                std::copy_n (input[(size_t) ch].begin() + (long) pos, length, ins[(size_t) ch].begin());
            d->run (handle, (std::uint32_t) length);
            // Copies only the samples of this block; after a short one the rest of the buffer is
            // left from the block before.
            for (int ch = 0; ch < channels; ++ch)
                std::copy_n (outs[(size_t) ch].begin(), length, result[(size_t) ch].begin() + (long) pos);
        }
        return result;
    }

    const LV2_State_Interface* stateInterface() const
    {
        return static_cast<const LV2_State_Interface*> (d->extension_data (LV2_STATE__interface));
    }

    // The state interface's save, into a map as a host keeps it, and its restore from one.
    State save()
    {
        State state;
        // The callback can capture nothing, so the map travels as its handle. A key stored twice
        // keeps the later value.
        stateInterface()->save (
            handle,
            [] (LV2_State_Handle h, std::uint32_t key, const void* value, size_t size, std::uint32_t type, std::uint32_t)
            {
                // Copied, because the plug-in's pointer need not stay valid after the callback
                // returns.
                auto* bytes = static_cast<const char*> (value);
                (*static_cast<State*> (h))[key] = { std::vector<char> (bytes, bytes + size), type };
                return LV2_STATE_SUCCESS;
            },
            &state, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, nullptr);
        return state;
    }

    LV2_State_Status restore (State& state)
    {
        // The callback hands out pointers into `state`, which must therefore stay unchanged until
        // restore returns. A key that is not in the map gives null, LV2's answer for a property
        // that was not saved.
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

    // A state made of one text under the state key, as a host stores it (with its terminator).
    State textState (const std::string& text)
    {
        std::vector<char> bytes (text.begin(), text.end());
        bytes.push_back (0);
        return { { map (lv2layout::stateKey), { bytes, map (LV2_ATOM__String) } } };
    }

    State programState (std::int32_t program)
    {
        // Copies the four bytes of the number in the machine's own byte order, so the state does
        // not refer to the parameter after the return.
        return { { map (lv2layout::programKey),
                   { std::vector<char> ((const char*) &program, (const char*) &program + 4), map (LV2_ATOM__Int) } } };
    }
};

// The plug-in's own record of a value, from its saved state; -1 when there is none.
inline float savedValue (Instance& lv2, const char* id)
{
    // Asks the plug-in for a fresh save on each call, so the answer is what a host would store
    // now.
    auto state = lv2.save();
    const auto found = state.find (lv2.map (lv2layout::stateKey));
    if (found == state.end())
        return -1.0f;
    const auto& text = found->second.value;
    juce::MemoryBlock decoded;
    // strnlen stops at the terminator, or at the end of the bytes if there is none. The text is
    // JUCE's base64 form of a binary block that holds XML.
    decoded.fromBase64Encoding (juce::String::fromUTF8 (text.data(), (int) strnlen (text.data(), text.size())));
    const auto xml = juce::AudioProcessor::getXmlFromBinary (decoded.getData(), (int) decoded.getSize());
    // Null when the bytes are not such a block; the result is then -1, as for an id that is not
    // found.
    if (xml != nullptr)
        for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
            if (param->getStringAttribute ("id") == id)
                return (float) param->getDoubleAttribute ("value");
    return -1.0f;
}

// The processor as the renderer and the VST3 run it, with the same values set before the
// signal and the same changes before the same blocks; `bypassed` runs its bypassed path.
inline std::vector<testsig::Signal> reference (const std::vector<testsig::Signal>& input, const std::map<std::string, float>& values,
                                               std::optional<int> program = {},
                                               const std::map<size_t, std::map<std::string, float>>& changes = {}, bool bypassed = false)
{
    ElocitaProcessor p;
    const int channels = (int) input.size();
    // The channel layout has to be set before prepareToPlay, which prepares for it.
    testsig::setLayout (p, channels, channels);
    p.prepareToPlay (rate, block);
    // The program goes first, so that the single values after it replace what it set.
    if (program)
        p.setCurrentProgram (*program);
    auto set = [&] (const std::string& id, float plain)
    {
        // The id must be one of the processor's parameters, as getParameter returns null for
        // others.
        auto* parameter = p.parameters.getParameter (id);
        // JUCE takes the value as 0 to 1, so the plain one is converted through the parameter's
        // own range.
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
        // Shrinks the buffer for a short last block and keeps its memory. Old content need not be
        // kept, as every sample is written next.
        buffer.setSize (channels, n, false, false, true);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < n; ++i)
                buffer.setSample (ch, i, input[(size_t) ch][pos + (size_t) i]);
        if (bypassed)
            p.processBlockBypassed (buffer, midi);
        else
            p.processBlock (buffer, midi);
        // The processor works in place, so the output is read from the buffer that held the input.
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < n; ++i)
                out[(size_t) ch][pos + (size_t) i] = buffer.getSample (ch, i);
    }
    return out;
}

inline std::vector<testsig::Signal> speech (int channels, double seconds)
{
    std::vector<testsig::Signal> result;
    // The last argument is 7 for the first channel and 8 for the second, the same in each call, so
    // a test can ask for the same input again.
    for (int ch = 0; ch < channels; ++ch)
        result.push_back (testsig::continuousSpeech (seconds, rate, 7u + (unsigned) ch));
    return result;
}

// The index of the first sample that differs, -1 when none does.
inline long firstDifference (const std::vector<testsig::Signal>& a, const std::vector<testsig::Signal>& b)
{
    // Compares exactly, without a tolerance, and a NaN differs even from a NaN. Sizes come from
    // `a`, so `b` must be at least as large; an `a` without channels gives -1. The first channel
    // is searched to its end before the second, and the index does not tell which one differed.
    for (size_t ch = 0; ch < a.size(); ++ch)
        for (size_t i = 0; i < a[ch].size(); ++i)
            if (a[ch][i] != b[ch][i])
                return (long) i;
    return -1;
}

//==============================================================================
// The editor as a host opens it: in a window of the host's, with or without instance access.
struct HostUi
{
    struct Write
    {
        std::uint32_t port;
        float value;
    };
    // Filled by the write callback, in the order the editor calls it.
    std::vector<Write> writes;
    std::vector<std::pair<std::uint32_t, bool>> touches;
    LV2UI_Touch touch { this, [] (LV2UI_Feature_Handle h, std::uint32_t port, bool grabbed)
                        { static_cast<HostUi*> (h)->touches.emplace_back (port, grabbed); } };
    // Members are destroyed after the destructor's body, so the window outlasts the editor inside
    // it.
    juce::Component parent;
    const lv2layout::Variant& variant;
    const LV2UI_Descriptor* d = nullptr;
    LV2UI_Handle handle = nullptr;
    LV2UI_Widget widget = nullptr;

    // A null `instance` opens the editor without instance access. As with Instance, `handle` must
    // be checked before idle or portEvent is called.
    explicit HostUi (LV2_Handle instance, const lv2layout::Variant& v = lv2layout::variants[0]) : variant (v)
    {
        auto* entry = library() != nullptr ? reinterpret_cast<LV2UI_DescriptorFunction> (dlsym (library(), "lv2ui_descriptor")) : nullptr;
        d = entry != nullptr ? entry (0) : nullptr;
        if (d == nullptr)
            return;
        parent.setSize (200, 100);
        // Gives the component a native window; without it getWindowHandle has none to pass as the
        // parent.
        parent.addToDesktop (0);
        const LV2_Feature parentFeature { LV2_UI__parent, parent.getWindowHandle() };
        const LV2_Feature touchFeature { LV2_UI__touch, &touch };
        const LV2_Feature access { LV2_INSTANCE_ACCESS_URI, instance };
        const LV2_Feature noUri { nullptr, nullptr };
        // The list with access also begins with an entry that has no URI, so the library has to
        // get past it to find the others.
        const LV2_Feature* with[] = { &noUri, &parentFeature, &touchFeature, &access, nullptr };
        const LV2_Feature* without[] = { &parentFeature, &touchFeature, nullptr };
        handle = d->instantiate (
            d, variant.uri, ELOCITA_LV2_DIR,
            [] (LV2UI_Controller c, std::uint32_t port, std::uint32_t size, std::uint32_t format, const void* buffer)
            {
                // Format 0 is LV2's plain float port value; anything else is dropped unrecorded.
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
        // An LV2 editor has no event loop of its own here and works when the host calls idle;
        // several calls let it handle work that a single one may leave waiting.
        const auto* idleInterface = static_cast<const LV2UI_Idle_Interface*> (d->extension_data (LV2_UI__idleInterface));
        for (int i = 0; i < 5; ++i)
            idleInterface->idle (handle);
    }

    std::uint32_t portOf (const char* id) const { return lv2layout::parameterPort (variant, (std::uint32_t) params::indexOf (id)); }
    // Tells the editor of a value, as a host does after a port changed. It neither changes the
    // instance's port nor adds to `writes` itself.
    void portEvent (const char* id, float value) { d->port_event (handle, portOf (id), sizeof value, 0, &value); }
};
} // namespace lv2test
