// JUCE-7.0.5: The module's entry point, around JUCE's. JUCE's VST3 wrapper (its GetPluginFactory is
// renamed at build time, cmake/Plugin.cmake) trusts a host's counts, pointers and streams where
// VST3 does not promise them; the component handed to the host passes each call on to JUCE's
// after the checks JUCE leaves out:
// - setState reads the stream whole first: JUCE reads a sizeable stream into the start of its
//   buffer on every read, so a stream that hands out fewer bytes than asked (VST3 allows it) is
//   restored from garbage, silently;
// - setupProcessing refuses a sample rate the processor cannot run, and gives JUCE a usable
//   maximum block size (a host's 0 or -1 would size JUCE's scratch buffer to nothing);
// - process goes through Vst3Blocks (missing buffers, negative counts, blocks over the maximum).
// Every other call and interface is JUCE's own.
#include "Vst3Blocks.h"
#include "plugin/PluginProcessor.h"

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstcomponent.h>

#include <atomic>
#include <cstring>
#include <vector>

extern "C" Steinberg::IPluginFactory* PLUGIN_API elocitaJuceGetPluginFactory();

// The VST3 interfaces have no virtual destructors: each object here is deleted only by its own
// release(), through its most derived type.
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace
{
using namespace Steinberg;

bool sameIid (const void* a, const void* b) { return FUnknownPrivate::iidEqual (a, b); }

// A state held whole in memory, handed to JUCE's setState.
class WholeStream final : public IBStream, public ISizeableStream
{
public:
    explicit WholeStream (std::vector<char> bytes) : data (std::move (bytes)) {}

    tresult PLUGIN_API queryInterface (const TUID interfaceId, void** obj) override
    {
        if (sameIid (interfaceId, IBStream_iid) || sameIid (interfaceId, FUnknown_iid))
            *obj = static_cast<IBStream*> (this);
        else if (sameIid (interfaceId, ISizeableStream_iid))
            *obj = static_cast<ISizeableStream*> (this);
        else
        {
            *obj = nullptr;
            return kNoInterface;
        }
        return kResultOk;
    }
    // Lives on the stack of the one call that uses it.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        const auto n = (size_t) std::max (0, numBytes) < data.size() - position ? (size_t) std::max (0, numBytes) : data.size() - position;
        if (n > 0)
            std::memcpy (buffer, data.data() + position, n);
        position += n;
        if (numBytesRead != nullptr)
            *numBytesRead = (int32) n;
        return kResultOk;
    }
    tresult PLUGIN_API write (void*, int32, int32*) override { return kResultFalse; }
    tresult PLUGIN_API seek (int64 pos, int32 mode, int64* result) override
    {
        const int64 base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? (int64) position : (int64) data.size();
        if (base + pos < 0 || base + pos > (int64) data.size())
            return kResultFalse;
        position = (size_t) (base + pos);
        if (result != nullptr)
            *result = (int64) position;
        return kResultTrue;
    }
    tresult PLUGIN_API tell (int64* pos) override
    {
        if (pos != nullptr)
            *pos = (int64) position;
        return kResultTrue;
    }
    tresult PLUGIN_API getStreamSize (int64& size) override
    {
        size = (int64) data.size();
        return kResultTrue;
    }
    tresult PLUGIN_API setStreamSize (int64) override { return kResultFalse; }

private:
    std::vector<char> data;
    size_t position = 0;
};

// Reads what the host's stream holds from its start, in whatever pieces it hands out.
std::vector<char> readWhole (IBStream& stream)
{
    constexpr size_t largestState = 64 << 20; // far beyond any state of ours
    std::vector<char> bytes;
    stream.seek (0, IBStream::kIBSeekSet, nullptr);
    char chunk[4096];
    for (;;)
    {
        int32 got = 0;
        const auto result = stream.read (chunk, (int32) sizeof (chunk), &got);
        if (got <= 0 || got > (int32) sizeof (chunk) || bytes.size() + (size_t) got > largestState)
            break;
        bytes.insert (bytes.end(), chunk, chunk + got);
        if (result != kResultOk)
            break;
    }
    return bytes;
}

// JUCE's component as the host sees it, with the checks above.
class GuardedComponent final : public Vst::IComponent, public Vst::IAudioProcessor
{
public:
    GuardedComponent (Vst::IComponent* juceComponent, Vst::IAudioProcessor* juceProcessor)
        : component (juceComponent), processor (juceProcessor)
    {
        blocks.prepare (Vst3Blocks::defaultMaxBlock, channelCounts (Vst::kInput), channelCounts (Vst::kOutput));
    }

    ~GuardedComponent()
    {
        processor->release();
        component->release();
    }

    tresult PLUGIN_API queryInterface (const TUID interfaceId, void** obj) override
    {
        if (sameIid (interfaceId, FUnknown_iid) || sameIid (interfaceId, IPluginBase_iid) || sameIid (interfaceId, Vst::IComponent_iid))
            *obj = static_cast<Vst::IComponent*> (this);
        else if (sameIid (interfaceId, Vst::IAudioProcessor_iid))
            *obj = static_cast<Vst::IAudioProcessor*> (this);
        else
            return component->queryInterface (interfaceId, obj); // JUCE's connection point, unit info, ...
        addRef();
        return kResultOk;
    }
    uint32 PLUGIN_API addRef() override { return ++refCount; }
    uint32 PLUGIN_API release() override
    {
        const auto left = --refCount;
        if (left == 0)
            delete this;
        return left;
    }

    // IPluginBase, IComponent
    tresult PLUGIN_API initialize (FUnknown* context) override { return component->initialize (context); }
    tresult PLUGIN_API terminate() override { return component->terminate(); }
    tresult PLUGIN_API getControllerClassId (TUID classId) override { return component->getControllerClassId (classId); }
    tresult PLUGIN_API setIoMode (Vst::IoMode mode) override { return component->setIoMode (mode); }
    int32 PLUGIN_API getBusCount (Vst::MediaType type, Vst::BusDirection dir) override { return component->getBusCount (type, dir); }
    tresult PLUGIN_API getBusInfo (Vst::MediaType type, Vst::BusDirection dir, int32 index, Vst::BusInfo& bus) override
    {
        return component->getBusInfo (type, dir, index, bus);
    }
    tresult PLUGIN_API getRoutingInfo (Vst::RoutingInfo& in, Vst::RoutingInfo& out) override { return component->getRoutingInfo (in, out); }
    tresult PLUGIN_API activateBus (Vst::MediaType type, Vst::BusDirection dir, int32 index, TBool state) override
    {
        return component->activateBus (type, dir, index, state);
    }
    tresult PLUGIN_API setActive (TBool state) override
    {
        // The host has settled the buses by now: the substitutes follow their channel counts.
        if (state)
            blocks.prepare (maxBlock, channelCounts (Vst::kInput), channelCounts (Vst::kOutput));
        return component->setActive (state);
    }
    tresult PLUGIN_API setState (IBStream* state) override
    {
        if (state == nullptr)
            return kInvalidArgument;
        WholeStream whole (readWhole (*state));
        return component->setState (&whole);
    }
    tresult PLUGIN_API getState (IBStream* state) override { return component->getState (state); }

    // IAudioProcessor
    tresult PLUGIN_API setBusArrangements (Vst::SpeakerArrangement* inputs, int32 numIns, Vst::SpeakerArrangement* outputs,
                                           int32 numOuts) override
    {
        return processor->setBusArrangements (inputs, numIns, outputs, numOuts);
    }
    tresult PLUGIN_API getBusArrangement (Vst::BusDirection dir, int32 index, Vst::SpeakerArrangement& arr) override
    {
        return processor->getBusArrangement (dir, index, arr);
    }
    tresult PLUGIN_API canProcessSampleSize (int32 size) override { return processor->canProcessSampleSize (size); }
    uint32 PLUGIN_API getLatencySamples() override { return processor->getLatencySamples(); }
    tresult PLUGIN_API setupProcessing (Vst::ProcessSetup& setup) override
    {
        if (! ElocitaProcessor::isUsableSampleRate (setup.sampleRate))
            return kResultFalse;
        auto usable = setup;
        usable.maxSamplesPerBlock = Vst3Blocks::usableMaxBlock (setup.maxSamplesPerBlock);
        const auto result = processor->setupProcessing (usable);
        if (result == kResultTrue)
        {
            maxBlock = usable.maxSamplesPerBlock;
            blocks.prepare (maxBlock, channelCounts (Vst::kInput), channelCounts (Vst::kOutput));
        }
        return result;
    }
    tresult PLUGIN_API setProcessing (TBool state) override { return processor->setProcessing (state); }
    tresult PLUGIN_API process (Vst::ProcessData& data) override
    {
        tresult result = kResultTrue;
        if (! blocks.process (data, [&] (Vst::ProcessData& piece) { result = processor->process (piece); }))
            return kInvalidArgument;
        return result;
    }
    uint32 PLUGIN_API getTailSamples() override { return processor->getTailSamples(); }

private:
    std::vector<int32> channelCounts (Vst::BusDirection dir)
    {
        std::vector<int32> counts;
        for (int32 i = 0; i < component->getBusCount (Vst::kAudio, dir); ++i)
        {
            Vst::BusInfo info {};
            counts.push_back (component->getBusInfo (Vst::kAudio, dir, i, info) == kResultOk ? info.channelCount : 0);
        }
        return counts;
    }

    std::atomic<uint32> refCount { 1 };
    Vst::IComponent* component;
    Vst::IAudioProcessor* processor;
    int32 maxBlock = Vst3Blocks::defaultMaxBlock;
    Vst3Blocks blocks;
};

// JUCE's factory, handing out the guarded component instead of JUCE's.
class GuardedFactory final : public IPluginFactory3
{
public:
    explicit GuardedFactory (IPluginFactory* juceFactory) : factory (juceFactory)
    {
        void* obj = nullptr;
        if (factory->queryInterface (IPluginFactory3_iid, &obj) == kResultOk)
            factory3 = static_cast<IPluginFactory3*> (obj);
    }

    tresult PLUGIN_API queryInterface (const TUID interfaceId, void** obj) override
    {
        if (sameIid (interfaceId, FUnknown_iid) || sameIid (interfaceId, IPluginFactory_iid) || sameIid (interfaceId, IPluginFactory2_iid)
            || sameIid (interfaceId, IPluginFactory3_iid))
        {
            *obj = static_cast<IPluginFactory3*> (this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    // One for the life of the module, as JUCE's own.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    tresult PLUGIN_API getFactoryInfo (PFactoryInfo* info) override { return factory->getFactoryInfo (info); }
    int32 PLUGIN_API countClasses() override { return factory->countClasses(); }
    tresult PLUGIN_API getClassInfo (int32 index, PClassInfo* info) override { return factory->getClassInfo (index, info); }
    tresult PLUGIN_API getClassInfo2 (int32 index, PClassInfo2* info) override
    {
        return factory3 != nullptr ? factory3->getClassInfo2 (index, info) : kNotImplemented;
    }
    tresult PLUGIN_API getClassInfoUnicode (int32 index, PClassInfoW* info) override
    {
        return factory3 != nullptr ? factory3->getClassInfoUnicode (index, info) : kNotImplemented;
    }
    tresult PLUGIN_API setHostContext (FUnknown* context) override
    {
        return factory3 != nullptr ? factory3->setHostContext (context) : kNotImplemented;
    }

    tresult PLUGIN_API createInstance (FIDString cid, FIDString interfaceId, void** obj) override
    {
        if (! isComponentClass (cid))
            return factory->createInstance (cid, interfaceId, obj);

        *obj = nullptr;
        void* component = nullptr;
        if (factory->createInstance (cid, Vst::IComponent_iid, &component) != kResultOk || component == nullptr)
            return kResultFalse;
        auto* juceComponent = static_cast<Vst::IComponent*> (component);
        void* processor = nullptr;
        if (juceComponent->queryInterface (Vst::IAudioProcessor_iid, &processor) != kResultOk || processor == nullptr)
        {
            juceComponent->release();
            return kResultFalse;
        }

        auto* guarded = new GuardedComponent (juceComponent, static_cast<Vst::IAudioProcessor*> (processor));
        const auto result = guarded->queryInterface (interfaceId, obj);
        guarded->release();
        return result;
    }

private:
    bool isComponentClass (FIDString cid)
    {
        for (int32 i = 0; i < factory->countClasses(); ++i)
        {
            PClassInfo info;
            if (factory->getClassInfo (i, &info) == kResultOk && std::strcmp (info.category, kVstAudioEffectClass) == 0
                && sameIid (info.cid, cid))
                return true;
        }
        return false;
    }

    IPluginFactory* factory;
    IPluginFactory3* factory3 = nullptr;
};
} // namespace

extern "C" SMTG_EXPORT_SYMBOL IPluginFactory* PLUGIN_API GetPluginFactory()
{
    static GuardedFactory guarded (elocitaJuceGetPluginFactory());
    return &guarded;
}
