#include "Lv2Plugin.h"

#include "Lv2Runtime.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

namespace
{
const LV2_Feature* findFeature (const LV2_Feature* const* features, const char* uri) noexcept
{
    for (auto* const* f = features; f != nullptr && *f != nullptr; ++f)
        if (std::strcmp ((*f)->URI, uri) == 0)
            return *f;
    return nullptr;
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
    const auto* mapFeature = findFeature (features, LV2_URID__map);
    if (mapFeature == nullptr || mapFeature->data == nullptr || ! (sampleRate > 0.0) || ! std::isfinite (sampleRate))
        return nullptr;

    const auto& map = *static_cast<const LV2_URID_Map*> (mapFeature->data);
    const auto* optionsFeature = findFeature (features, LV2_OPTIONS__options);
    const auto* options = optionsFeature != nullptr ? static_cast<const LV2_Options_Option*> (optionsFeature->data) : nullptr;
    return new Lv2Instance (variant, sampleRate, maxBlockFromOptions (options, map), map);
}

Lv2Instance::Lv2Instance (const lv2layout::Variant& v, double sampleRate, int maxBlockIn, const LV2_URID_Map& map)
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

    const auto& all = elocita->getParameters();
    for (std::uint32_t i = 0; i < lv2layout::numParameters; ++i)
    {
        parameters[i] = dynamic_cast<juce::RangedAudioParameter*> (all[(int) i]);
        jassert (parameters[i] != nullptr);
        lastRead[i] = parameters[i]->convertFrom0to1 (parameters[i]->getValue());
    }

    const auto urid = [&] (const char* uri) { return map.map (map.handle, uri); };
    stateKey = urid (lv2layout::stateKey);
    programKey = urid (lv2layout::programKey);
    atomString = urid (LV2_ATOM__String);
    atomInt = urid (LV2_ATOM__Int);
    atomLong = urid (LV2_ATOM__Long);
}

Lv2Instance::~Lv2Instance() { elocita.reset(); }

void Lv2Instance::connect (std::uint32_t port, void* data) noexcept
{
    if (port < lv2layout::numParameters)
        controls[port] = static_cast<const float*> (data);
    else if (port == lv2layout::latencyPort)
        latency = static_cast<float*> (data);
    else if (port == lv2layout::freeWheelingPort)
        freeWheeling = static_cast<const float*> (data);
    else if (port == lv2layout::enabledPort)
        enabled = static_cast<const float*> (data);
    else if (port < lv2layout::audioOutPort (variant, 0))
        inputs[port - lv2layout::firstAudioPort] = static_cast<const float*> (data);
    else if (port < lv2layout::numPorts (variant))
        outputs[port - lv2layout::audioOutPort (variant, 0)] = static_cast<float*> (data);
}

// A fresh start, as a renderer's: the lookahead and every gain begin again.
void Lv2Instance::activate() { elocita->prepareToPlay (rate, maxBlock); }

void Lv2Instance::applyControls() noexcept
{
    for (std::uint32_t i = 0; i < lv2layout::numParameters; ++i)
    {
        if (controls[i] == nullptr)
            continue;
        const float value = *controls[i];
        if (adoptNext[i])
        {
            adoptNext[i] = false;
            lastRead[i] = value;
            continue;
        }
        if (value == lastRead[i] || ! std::isfinite (value))
            continue;
        lastRead[i] = value;

        // As JUCE's own wrappers set a parameter from the host on the audio thread: its value,
        // then its listeners (the parameter tree's copy the processing reads, the editor).
        auto& parameter = *parameters[i];
        const auto normalised = parameter.convertTo0to1 (parameter.getNormalisableRange().getRange().clipValue (value));
        if (normalised != parameter.getValue())
        {
            parameter.setValue (normalised);
            parameter.sendValueChangedMessageToListeners (normalised);
        }
    }
}

void Lv2Instance::run (std::uint32_t numSamples) noexcept
{
    applyControls();

    if (freeWheeling != nullptr)
        elocita->setNonRealtime (*freeWheeling > 0.5f);

    const int channels = variant.channels;
    float* channelData[2] = {};
    for (int ch = 0; ch < channels; ++ch)
    {
        if (inputs[(size_t) ch] == nullptr || outputs[(size_t) ch] == nullptr)
            return;
        channelData[ch] = outputs[(size_t) ch];
    }
    for (int ch = 0; ch < channels; ++ch)
        if (inputs[(size_t) ch] != outputs[(size_t) ch])
            std::memmove (outputs[(size_t) ch], inputs[(size_t) ch], numSamples * sizeof (float));

    juce::AudioBuffer<float> buffer (channelData, channels, (int) numSamples);
    if (enabled != nullptr && *enabled < 0.5f)
        elocita->processBlockBypassed (buffer, noMidi);
    else
        elocita->processBlock (buffer, noMidi);

    if (latency != nullptr)
        *latency = (float) elocita->getLatencySamples();
}

//==============================================================================
LV2_State_Status Lv2Instance::save (LV2_State_Store_Function store, LV2_State_Handle handle)
{
    juce::MemoryBlock block;
    elocita->getStateInformation (block);
    const auto text = block.toBase64Encoding();
    return store (handle, stateKey, text.toRawUTF8(), text.getNumBytesAsUTF8() + 1, atomString, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
}

// The state wins over the ports as they stand at the restore: a host that restores a session
// saved by the earlier LV2 (no parameter ports in it) leaves them at their defaults, which must
// not replace the restored values. A port the host sets after the restore (its saved value, a
// preset's, a change) is read as a change and wins.
LV2_State_Status Lv2Instance::restore (LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle)
{
    std::size_t size = 0;
    std::uint32_t type = 0, flags = 0;

    const auto* program = retrieve (handle, programKey, &size, &type, &flags);
    if (program != nullptr && (type == atomInt || type == atomLong) && (size == sizeof (std::int32_t) || size == sizeof (std::int64_t)))
    {
        elocita->setCurrentProgram ((int) readInteger (program, (std::uint32_t) size));
        adoptPortValues();
        return LV2_STATE_SUCCESS;
    }

    const auto* data = retrieve (handle, stateKey, &size, &type, &flags);
    if (data == nullptr)
        return LV2_STATE_ERR_NO_PROPERTY;
    if (type != atomString)
        return LV2_STATE_ERR_BAD_TYPE;

    juce::MemoryBlock block;
    const auto* text = static_cast<const char*> (data);
    block.fromBase64Encoding (juce::String::fromUTF8 (text, (int) strnlen (text, size)));
    elocita->setStateInformation (block.getData(), (int) block.getSize());
    adoptPortValues();
    return LV2_STATE_SUCCESS;
}

void Lv2Instance::adoptPortValues() noexcept
{
    for (std::uint32_t i = 0; i < lv2layout::numParameters; ++i)
    {
        adoptNext[i] = controls[i] == nullptr;
        if (controls[i] != nullptr)
            lastRead[i] = *controls[i];
    }
}

//==============================================================================
namespace
{
template <std::uint32_t index>
const LV2_Descriptor* descriptorOf()
{
    static const LV2_Descriptor descriptor {
        lv2layout::variants[index].uri,
        [] (const LV2_Descriptor*, double sampleRate, const char*, const LV2_Feature* const* features) -> LV2_Handle
        { return Lv2Instance::create (lv2layout::variants[index], sampleRate, features); },
        [] (LV2_Handle instance, std::uint32_t port, void* data) { static_cast<Lv2Instance*> (instance)->connect (port, data); },
        [] (LV2_Handle instance) { static_cast<Lv2Instance*> (instance)->activate(); },
        [] (LV2_Handle instance, std::uint32_t n) { static_cast<Lv2Instance*> (instance)->run (n); },
        [] (LV2_Handle) {},
        [] (LV2_Handle instance) { delete static_cast<Lv2Instance*> (instance); },
        [] (const char* uri) -> const void*
        {
            static const LV2_State_Interface state {
                [] (LV2_Handle instance, LV2_State_Store_Function store, LV2_State_Handle handle, std::uint32_t, const LV2_Feature* const*)
                { return static_cast<Lv2Instance*> (instance)->save (store, handle); },
                [] (LV2_Handle instance, LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle, std::uint32_t,
                    const LV2_Feature* const*) { return static_cast<Lv2Instance*> (instance)->restore (retrieve, handle); }
            };
            return std::strcmp (uri, LV2_STATE__interface) == 0 ? &state : nullptr;
        },
    };
    return &descriptor;
}
} // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (std::uint32_t index)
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
