#include "Lv2Plugin.h"

#include "Lv2Runtime.h"
#include "Lv2StateText.h"
#include "plugin/StateCodec.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace
{
const LV2_Feature* findFeature (const LV2_Feature* const* features, const char* uri) noexcept
{
    // A host may pass no list at all (ecasound), or an entry without a URI.
    for (auto* const* f = features; f != nullptr && *f != nullptr; ++f)
        if ((*f)->URI != nullptr && std::strcmp ((*f)->URI, uri) == 0)
            return *f;
    return nullptr;
}

// Whether two channels' samples share memory (compared as addresses: the buffers are unrelated).
bool overlap (const float* a, const float* b, std::uint32_t numSamples) noexcept
{
    const auto x = reinterpret_cast<std::uintptr_t> (a), y = reinterpret_cast<std::uintptr_t> (b);
    const auto bytes = (std::uintptr_t) numSamples * sizeof (float);
    return x < y + bytes && y < x + bytes;
}

std::int64_t readInteger (const void* value, std::uint32_t size) noexcept
{
    if (size == sizeof (std::int32_t))
    {
        std::int32_t v;
        std::memcpy (&v, value, sizeof v);
        return v;
    }
    std::int64_t v;
    std::memcpy (&v, value, sizeof v);
    return v;
}
} // namespace

// The JUCE runtime the processor needs (an open editor hands the loop to the host's UI thread
// for its lifetime).
struct Lv2Instance::JuceRuntime
{
    lv2runtime::MessageLoop loop;
};

int Lv2Instance::maxBlockFromOptions (const LV2_Options_Option* options, const LV2_URID_Map& map) noexcept
{
    if (options == nullptr)
        return lv2layout::defaultMaxBlock;

    const auto urid = [&] (const char* uri) { return map.map (map.handle, uri); };
    const LV2_URID maxKey = urid (LV2_BUF_SIZE__maxBlockLength), nominalKey = urid (LV2_BUF_SIZE__nominalBlockLength);
    const LV2_URID intType = urid (LV2_ATOM__Int), longType = urid (LV2_ATOM__Long);

    // Hosts state integers in 4 or 8 bytes, typed atom:Int or atom:Long: all are taken.
    std::int64_t largest = 0, nominal = 0;
    for (auto* o = options; o->key != 0 || o->value != nullptr; ++o)
    {
        if (o->value == nullptr || (o->type != intType && o->type != longType)
            || (o->size != sizeof (std::int32_t) && o->size != sizeof (std::int64_t)))
            continue;
        if (o->key == maxKey)
            largest = readInteger (o->value, o->size);
        else if (o->key == nominalKey)
            nominal = readInteger (o->value, o->size);
    }

    const auto chosen = largest > 0 ? largest : nominal > 0 ? nominal : (std::int64_t) lv2layout::defaultMaxBlock;
    // The processor runs longer blocks in pieces: a huge stated maximum need not be allocated.
    return (int) std::min<std::int64_t> (chosen, 65536);
}

Lv2Instance* Lv2Instance::create (const lv2layout::Variant& variant, double sampleRate, const LV2_Feature* const* features)
{
    // A rate no host can really run is refused here, where the host can still take the refusal.
    if (! ElocitaProcessor::isUsableSampleRate (sampleRate))
        return nullptr;

    const auto* mapFeature = findFeature (features, LV2_URID__map);
    const auto* map = mapFeature != nullptr ? static_cast<const LV2_URID_Map*> (mapFeature->data) : nullptr;
    if (map == nullptr || map->map == nullptr)
    {
        // Refusing the instance would leave such a host (ecasound) nothing to run, or crash it.
        std::fprintf (stderr, "%s: the host gives no urid:map: the plug-in runs, but its state cannot be saved or restored\n",
                      variant.name);
        map = nullptr;
    }

    const auto* optionsFeature = findFeature (features, LV2_OPTIONS__options);
    const auto* options = optionsFeature != nullptr ? static_cast<const LV2_Options_Option*> (optionsFeature->data) : nullptr;
    const int maxBlock = map != nullptr ? maxBlockFromOptions (options, *map) : lv2layout::defaultMaxBlock;
    return new Lv2Instance (variant, sampleRate, maxBlock, map);
}

Lv2Instance::Lv2Instance (const lv2layout::Variant& v, double sampleRate, int maxBlockIn, const LV2_URID_Map* map)
    : variant (v), maxBlock (maxBlockIn), runtime (std::make_unique<JuceRuntime>()), rate (sampleRate)
{
    // The processor holds its message loop for restores and program changes only under a
    // wrapper that calls them off that loop, which this one does.
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_LV2);
    elocita = std::make_unique<ElocitaProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);

    const auto set = v.channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    elocita->setBusesLayout (layout);
    elocita->setRateAndBufferSizeDetails (rate, maxBlock);
    elocita->prepareToPlay (rate, maxBlock);
    aliasCopy.setSize (v.channels, maxBlock);

    const auto& all = elocita->getParameters();
    for (std::uint32_t i = 0; i < lv2layout::numParameters; ++i)
    {
        parameters[i] = dynamic_cast<juce::RangedAudioParameter*> (all[(int) i]);
        jassert (parameters[i] != nullptr);
        rawValues[i] = elocita->parameters.getRawParameterValue (params::table[i].id);
        lastRead[i] = parameters[i]->convertFrom0to1 (parameters[i]->getValue());
    }

    if (map == nullptr)
        return;
    const auto urid = [&] (const char* uri) { return map->map (map->handle, uri); };
    stateKey = urid (lv2layout::stateKey);
    programKey = urid (lv2layout::programKey);
    atomString = urid (LV2_ATOM__String);
    atomInt = urid (LV2_ATOM__Int);
    atomLong = urid (LV2_ATOM__Long);
    hasState = true;
}

Lv2Instance::~Lv2Instance() { elocita.reset(); }

void Lv2Instance::connect (std::uint32_t port, void* data) noexcept
{
    const auto first = lv2layout::firstParameterPort (variant);
    if (port >= first && port < lv2layout::numPorts (variant))
        controls[port - first].store (static_cast<const float*> (data), std::memory_order_relaxed);
    else if (port == lv2layout::latencyPort (variant))
        latency = static_cast<float*> (data);
    else if (port == lv2layout::freeWheelingPort (variant))
        freeWheeling = static_cast<const float*> (data);
    else if (port == lv2layout::enabledPort (variant))
        enabled = static_cast<const float*> (data);
    else if (port < lv2layout::audioOutPort (variant, 0))
        inputs[port] = static_cast<const float*> (data);
    else if (port < lv2layout::latencyPort (variant))
        outputs[port - lv2layout::audioOutPort (variant, 0)] = static_cast<float*> (data);
}

// A fresh start, as a renderer's: the lookahead and every gain begin again. The processor tells
// its listeners every value as it prepares; on the UI thread (an offline host), the editor must
// not take that for the user's edits.
void Lv2Instance::activate()
{
    ++telling;
    elocita->prepareToPlay (rate, maxBlock);
    --telling;
}

float Lv2Instance::pendingPortValue (std::uint32_t row) const noexcept
{
    const auto* port = controls[row].load (std::memory_order_relaxed);
    if (port == nullptr)
        return std::numeric_limits<float>::quiet_NaN();
    const float value = *port;
    // A value that is no number is ignored: the last good one stays.
    if (value == lastRead[row].load (std::memory_order_relaxed) || ! std::isfinite (value))
        return std::numeric_limits<float>::quiet_NaN();
    return value;
}

// A moved port sets its parameter's value and the plain value the processing reads, both
// atomics: no listener is called here (JUCE's listeners take locks, and the editor's post
// messages, which allocates and writes to a pipe). tellPortChanges() tells them later.
void Lv2Instance::applyControls() noexcept
{
    for (std::uint32_t i = 0; i < lv2layout::numParameters; ++i)
    {
        const float value = pendingPortValue (i);
        if (std::isnan (value))
            continue;
        lastRead[i].store (value, std::memory_order_relaxed);

        auto& parameter = *parameters[i];
        const auto normalised = parameter.convertTo0to1 (parameter.getNormalisableRange().getRange().clipValue (value));
        if (normalised == parameter.getValue())
            continue;
        parameter.setValue (normalised);
        // What the parameter tree's own listener would store, so that the sound is the same.
        rawValues[i]->store (parameter.convertFrom0to1 (parameter.getValue()));
        untold.fetch_or (std::uint64_t { 1 } << i, std::memory_order_release);
    }
}

void Lv2Instance::tellPortChanges()
{
    const auto rows = untold.exchange (0, std::memory_order_acquire);
    if (rows == 0)
        return;
    ++telling;
    for (std::uint32_t i = 0; i < lv2layout::numParameters; ++i)
        if ((rows & (std::uint64_t { 1 } << i)) != 0)
            parameters[i]->sendValueChangedMessageToListeners (parameters[i]->getValue());
    --telling;
}

void Lv2Instance::run (std::uint32_t numSamples) noexcept
{
    applyControls();

    if (freeWheeling != nullptr)
        elocita->setNonRealtime (*freeWheeling > 0.5f);
    // LV2's rule: any value above 0 processes.
    if (enabled != nullptr && std::isfinite (*enabled))
        processing = *enabled > 0.0f;

    const int channels = variant.channels;
    for (int ch = 0; ch < channels; ++ch)
        if (inputs[(size_t) ch] == nullptr || outputs[(size_t) ch] == nullptr)
            return;

    // An input may share its buffer with any output (LV2 allows it): when one shares another
    // channel's, the inputs are copied first, in pieces of the copy's size.
    bool aliased = false;
    for (int in = 0; in < channels; ++in)
        for (int out = 0; out < channels; ++out)
            aliased = aliased || (in != out && overlap (inputs[(size_t) in], outputs[(size_t) out], numSamples));

    if (aliased)
    {
        processAliased (numSamples);
    }
    else
    {
        for (int ch = 0; ch < channels; ++ch)
            if (inputs[(size_t) ch] != outputs[(size_t) ch])
                std::memmove (outputs[(size_t) ch], inputs[(size_t) ch], numSamples * sizeof (float));
        process (outputs.data(), (int) numSamples);
    }

    if (latency != nullptr)
        *latency = (float) elocita->getLatencySamples();
}

void Lv2Instance::processAliased (std::uint32_t numSamples) noexcept
{
    const int channels = variant.channels, piece = aliasCopy.getNumSamples();
    for (int start = 0; start < (int) numSamples && piece > 0; start += piece)
    {
        const int n = std::min (piece, (int) numSamples - start);
        for (int ch = 0; ch < channels; ++ch)
            std::memcpy (aliasCopy.getWritePointer (ch), inputs[(size_t) ch] + start, (size_t) n * sizeof (float));
        float* pieceOutputs[2] = {};
        for (int ch = 0; ch < channels; ++ch)
        {
            pieceOutputs[ch] = outputs[(size_t) ch] + start;
            std::memcpy (pieceOutputs[ch], aliasCopy.getReadPointer (ch), (size_t) n * sizeof (float));
        }
        process (pieceOutputs, n);
    }
}

void Lv2Instance::process (float* const* channels, int numSamples) noexcept
{
    juce::AudioBuffer<float> buffer (channels, variant.channels, numSamples);
    if (processing)
        elocita->processBlock (buffer, noMidi);
    else
        elocita->processBlockBypassed (buffer, noMidi);
}

//==============================================================================
// The state as the processor saves it, with the values the ports hold that no run has taken
// yet (a host that changes a port while stopped, then saves): saved as they will play.
LV2_State_Status Lv2Instance::save (LV2_State_Store_Function store, LV2_State_Handle handle)
{
    if (! hasState)
        return LV2_STATE_ERR_NO_FEATURE;

    auto state = elocita->parameters.copyState();
    for (std::uint32_t i = 0; i < lv2layout::numParameters; ++i)
    {
        auto& parameter = *parameters[i];
        const float pending = pendingPortValue (i);
        const float value =
            std::isnan (pending)
                ? rawValues[i]->load()
                : parameter.convertFrom0to1 (parameter.convertTo0to1 (parameter.getNormalisableRange().getRange().clipValue (pending)));
        auto child = state.getChildWithProperty ("id", params::table[i].id);
        if (child.isValid() && (float) child.getProperty ("value") != value)
            child.setProperty ("value", value, nullptr);
    }

    juce::MemoryBlock block;
    StateCodec::encode (state, block);
    const auto text = lv2state::encode (block);
    return store (handle, stateKey, text.toRawUTF8(), text.getNumBytesAsUTF8() + 1, atomString, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
}

// The state wins over the ports as they stand at the restore: a host that restores a session
// saved by the earlier LV2 (no parameter ports in it) leaves them at their defaults, which must
// not replace the restored values. A port the host has moved since the last run, before the
// restore or after it, connected then or later, is the host's newer value and wins at the next
// run. A damaged or foreign state changes nothing.
LV2_State_Status Lv2Instance::restore (LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle)
{
    if (! hasState)
        return LV2_STATE_ERR_NO_FEATURE;

    std::size_t size = 0;
    std::uint32_t type = 0, flags = 0;

    const auto* program = retrieve (handle, programKey, &size, &type, &flags);
    if (program != nullptr && (type == atomInt || type == atomLong) && (size == sizeof (std::int32_t) || size == sizeof (std::int64_t)))
    {
        const auto number = readInteger (program, (std::uint32_t) size);
        if (number < 0 || number >= elocita->getNumPrograms())
            return LV2_STATE_ERR_UNKNOWN;
        elocita->setCurrentProgram ((int) number);
        return LV2_STATE_SUCCESS;
    }

    const auto* data = retrieve (handle, stateKey, &size, &type, &flags);
    if (data == nullptr)
        return LV2_STATE_ERR_NO_PROPERTY;
    if (type != atomString)
        return LV2_STATE_ERR_BAD_TYPE;

    const auto block = lv2state::decode (static_cast<const char*> (data), size);
    if (! block || ! StateCodec::decode (block->getData(), (int) block->getSize()).isValid())
        return LV2_STATE_ERR_UNKNOWN;
    elocita->setStateInformation (block->getData(), (int) block->getSize());
    return LV2_STATE_SUCCESS;
}

//==============================================================================
namespace
{
// LV2's threading classes: instantiate, activate, deactivate, cleanup and the state's restore are
// "Instantiation" (never concurrent with any other call on the instance); connect_port and run
// are "Audio" (the host's audio thread, or its only thread in an offline host); the state's save
// has a class of its own and may run concurrently with run; extension_data is "Discovery".
template <std::uint32_t index>
const LV2_Descriptor* descriptorOf()
{
    static const LV2_Descriptor descriptor {
        lv2layout::variants[index].uri,
        // [Instantiation]
        [] (const LV2_Descriptor*, double sampleRate, const char*, const LV2_Feature* const* features) -> LV2_Handle
        { return Lv2Instance::create (lv2layout::variants[index], sampleRate, features); },
        // [Audio]
        [] (LV2_Handle instance, std::uint32_t port, void* data) { static_cast<Lv2Instance*> (instance)->connect (port, data); },
        // [Instantiation]
        [] (LV2_Handle instance) { static_cast<Lv2Instance*> (instance)->activate(); },
        // [Audio]
        [] (LV2_Handle instance, std::uint32_t n) { static_cast<Lv2Instance*> (instance)->run (n); },
        // [Instantiation]
        [] (LV2_Handle) {},
        // [Instantiation]
        [] (LV2_Handle instance) { delete static_cast<Lv2Instance*> (instance); },
        // [Discovery]
        [] (const char* uri) -> const void*
        {
            static const LV2_State_Interface state {
                // [its own class: may run while run() does]
                [] (LV2_Handle instance, LV2_State_Store_Function store, LV2_State_Handle handle, std::uint32_t, const LV2_Feature* const*)
                { return static_cast<Lv2Instance*> (instance)->save (store, handle); },
                // [Instantiation]
                [] (LV2_Handle instance, LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle, std::uint32_t,
                    const LV2_Feature* const*) { return static_cast<Lv2Instance*> (instance)->restore (retrieve, handle); }
            };
            return uri != nullptr && std::strcmp (uri, LV2_STATE__interface) == 0 ? &state : nullptr;
        },
    };
    return &descriptor;
}
} // namespace

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (std::uint32_t index)
{
    static_assert (lv2layout::numVariants == 2);
    switch (index)
    {
    case 0:
        return descriptorOf<0>();
    case 1:
        return descriptorOf<1>();
    default:
        return nullptr;
    }
}
