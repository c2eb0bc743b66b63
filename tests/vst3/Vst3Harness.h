#pragma once

// A bare VST3 host for tests: the built module's factory, one component with its audio
// processor, called through the interfaces directly (no JUCE hosting), with a parameter change
// list and a memory stream made here.
#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

// The VST3 interfaces have no virtual destructors; nothing here is deleted through one.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace vst3test
{
using namespace Steinberg;

// An object that never goes away before the test is done with it.
#define VST3TEST_UNREFCOUNTED                         \
    uint32 PLUGIN_API addRef() override { return 1; } \
    uint32 PLUGIN_API release() override { return 1; }

// One point per parameter, all at offset 0.
class ParameterChanges : public Vst::IParameterChanges
{
public:
    void set (Vst::ParamID id, double value) { queues.push_back (Queue { id, value }); }
    void clear() { queues.clear(); }

    tresult PLUGIN_API queryInterface (const TUID, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }
    VST3TEST_UNREFCOUNTED
    int32 PLUGIN_API getParameterCount() override { return (int32) queues.size(); }
    Vst::IParamValueQueue* PLUGIN_API getParameterData (int32 index) override
    {
        return index >= 0 && index < (int32) queues.size() ? &queues[(size_t) index] : nullptr;
    }
    Vst::IParamValueQueue* PLUGIN_API addParameterData (const Vst::ParamID&, int32&) override { return nullptr; }

private:
    struct Queue final : public Vst::IParamValueQueue
    {
        Queue (Vst::ParamID i, double v) : id (i), value (v) {}
        tresult PLUGIN_API queryInterface (const TUID, void** obj) override
        {
            *obj = nullptr;
            return kNoInterface;
        }
        VST3TEST_UNREFCOUNTED
        Vst::ParamID PLUGIN_API getParameterId() override { return id; }
        int32 PLUGIN_API getPointCount() override { return 1; }
        tresult PLUGIN_API getPoint (int32 index, int32& offset, Vst::ParamValue& v) override
        {
            if (index != 0)
                return kResultFalse;
            offset = 0;
            v = value;
            return kResultTrue;
        }
        tresult PLUGIN_API addPoint (int32, Vst::ParamValue, int32&) override { return kResultFalse; }
        Vst::ParamID id;
        double value;
    };
    std::vector<Queue> queues;
};

// A memory stream that hands out at most chunk bytes a read (VST3 allows any count above 0),
// and tells its size when sizeable.
class MemoryStream : public IBStream, public ISizeableStream
{
public:
    explicit MemoryStream (std::vector<char> content = {}, int32 chunkBytes = 1 << 30, bool sizeable = true)
        : data (std::move (content)), chunk (chunkBytes), tellsSize (sizeable)
    {
    }

    std::vector<char> data;

    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual (iid, IBStream_iid) || FUnknownPrivate::iidEqual (iid, FUnknown_iid))
        {
            *obj = static_cast<IBStream*> (this);
            return kResultOk;
        }
        if (tellsSize && FUnknownPrivate::iidEqual (iid, ISizeableStream_iid))
        {
            *obj = static_cast<ISizeableStream*> (this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    VST3TEST_UNREFCOUNTED

    tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        const auto n = (int32) std::min<size_t> ((size_t) std::max (0, std::min (numBytes, chunk)), data.size() - position);
        std::memcpy (buffer, data.data() + position, (size_t) n);
        position += (size_t) n;
        if (numBytesRead != nullptr)
            *numBytesRead = n;
        return kResultOk;
    }
    tresult PLUGIN_API write (void* buffer, int32 numBytes, int32* numBytesWritten) override
    {
        if (numBytes < 0)
            return kInvalidArgument;
        data.resize (std::max (data.size(), position + (size_t) numBytes));
        std::memcpy (data.data() + position, buffer, (size_t) numBytes);
        position += (size_t) numBytes;
        if (numBytesWritten != nullptr)
            *numBytesWritten = numBytes;
        return kResultOk;
    }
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
    tresult PLUGIN_API setStreamSize (int64 size) override
    {
        data.resize ((size_t) size);
        return kResultTrue;
    }

private:
    size_t position = 0;
    int32 chunk;
    bool tellsSize;
};

// The module, loaded once for the process.
IPluginFactory* factory();

// One instance of the plug-in's component, set up and active at the given rate and maximum.
struct Plugin
{
    Vst::IComponent* component = nullptr;
    Vst::IAudioProcessor* processor = nullptr;
    tresult setupResult = kResultFalse;

    Plugin (double rate = 48000.0, int32 maxBlock = 512);
    ~Plugin();
    Plugin (const Plugin&) = delete;
    Plugin& operator= (const Plugin&) = delete;

    tresult setup (double rate, int32 maxBlock);

    // Runs one stereo block in place; changes, if any, are sent with it.
    tresult process (std::vector<float>& left, std::vector<float>& right, int32 numSamples, ParameterChanges* changes = nullptr);

    std::vector<char> state();
};

} // namespace vst3test

#pragma GCC diagnostic pop
