/*
 * Loads the built VST3 module with dlopen and drives one audio component through the raw
 * interfaces, so tests see the plug-in's own return codes. Construction goes from factory to
 * component to processor, then through bus activation and setup to running; destruction walks
 * back. If a step finds nothing, the pointers stay null, and callers must check them before setup,
 * process or state, which dereference them unchecked.
 */
#include "Vst3Harness.h"

#include <dlfcn.h>

#include <algorithm>

namespace vst3test
{

IPluginFactory* factory()
{
    // A function-local static runs this once, so a failed load is remembered as null and not
    // retried.
    static IPluginFactory* const loaded = []() -> IPluginFactory*
    {
        void* library = dlopen (ELOCITA_VST3_BINARY, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr)
            return nullptr;
        using Entry = bool (*) (void*);
        if (auto* entry = reinterpret_cast<Entry> (dlsym (library, "ModuleEntry")))
            entry (library);
        auto* get = reinterpret_cast<GetFactoryProc> (dlsym (library, "GetPluginFactory"));
        return get != nullptr ? get() : nullptr;
    }();
    return loaded;
}

Plugin::Plugin (double rate, int32 maxBlock)
{
    auto* f = factory();
    if (f == nullptr)
        return;

    for (int32 i = 0; i < f->countClasses(); ++i)
    {
        PClassInfo info;
        if (f->getClassInfo (i, &info) == kResultOk && std::string (info.category) == kVstAudioEffectClass)
        {
            void* obj = nullptr;
            if (f->createInstance (info.cid, Vst::IComponent_iid, &obj) == kResultOk)
                component = static_cast<Vst::IComponent*> (obj);
        }
    }
    if (component == nullptr)
        return;

    component->initialize (nullptr);
    void* obj = nullptr;
    if (component->queryInterface (Vst::IAudioProcessor_iid, &obj) == kResultOk)
        processor = static_cast<Vst::IAudioProcessor*> (obj);
    if (processor == nullptr)
        return;

    // Buses and setup come before setActive, since VST3 accepts setupProcessing only while the
    // component is inactive.
    component->activateBus (Vst::kAudio, Vst::kInput, 0, true);
    component->activateBus (Vst::kAudio, Vst::kOutput, 0, true);
    setupResult = setup (rate, maxBlock);
    component->setActive (true);
    processor->setProcessing (true);
}

Plugin::~Plugin()
{
    if (processor != nullptr)
    {
        processor->setProcessing (false);
        component->setActive (false);
        processor->release();
    }
    // Separate from the processor check: a component that offered no processor was still
    // initialized and needs terminate.
    if (component != nullptr)
    {
        component->terminate();
        component->release();
    }
}

tresult Plugin::setup (double rate, int32 maxBlock)
{
    Vst::ProcessSetup s { Vst::kRealtime, Vst::kSample32, maxBlock, rate };
    return processor->setupProcessing (s);
}

tresult Plugin::process (std::vector<float>& left, std::vector<float>& right, int32 numSamples, ParameterChanges* changes)
{
    float* in[] = { left.data(), right.data() };
    // The output in place, as many hosts do.
    float* out[] = { left.data(), right.data() };
    // Both vectors must hold at least numSamples values, and the input is overwritten.
    // ProcessData's defaults leave 32-bit samples, no events and no process context.
    Vst::AudioBusBuffers inBus, outBus;
    inBus.numChannels = outBus.numChannels = 2;
    inBus.channelBuffers32 = in;
    outBus.channelBuffers32 = out;

    Vst::ProcessData data;
    data.numSamples = numSamples;
    data.numInputs = data.numOutputs = 1;
    data.inputs = &inBus;
    data.outputs = &outBus;
    data.inputParameterChanges = changes;
    return processor->process (data);
}

std::vector<char> Plugin::state()
{
    // Lives on the stack and ignores reference counts, so it is valid only during getState.
    MemoryStream stream;
    component->getState (&stream);
    return stream.data;
}

} // namespace vst3test
