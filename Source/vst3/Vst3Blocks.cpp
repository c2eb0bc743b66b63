#include "Vst3Blocks.h"

#include <algorithm>

using namespace Steinberg;

int32 Vst3Blocks::usableMaxBlock (int32 hostMax) noexcept { return hostMax > 0 ? std::min (hostMax, largestMaxBlock) : defaultMaxBlock; }

void Vst3Blocks::prepare (int32 newMaxBlock, const std::vector<int32>& inputChannels, const std::vector<int32>& outputChannels)
{
    maxBlock = usableMaxBlock (newMaxBlock);
    inChannels = inputChannels;
    outChannels = outputChannels;
    silence.assign ((size_t) maxBlock, 0.0f);
    discard.assign ((size_t) maxBlock, 0.0f);
}

// Calls whose buses or channels exceed what the pieces can refer to are passed on as they are:
// the wrapper refuses a layout other than the plug-in's by itself.
bool Vst3Blocks::fits (const Vst::ProcessData& host) const noexcept
{
    if (host.numInputs < 0 || host.numOutputs < 0 || host.numInputs > maxBuses || host.numOutputs > maxBuses)
        return false;
    if ((int) inChannels.size() > maxBuses || (int) outChannels.size() > maxBuses)
        return false;

    auto channelsFit = [] (const Vst::AudioBusBuffers* buses, int32 count)
    {
        for (int32 i = 0; buses != nullptr && i < count; ++i)
            if (buses[i].numChannels < 0 || buses[i].numChannels > maxChannels)
                return false;
        return true;
    };
    return channelsFit (host.inputs, host.numInputs) && channelsFit (host.outputs, host.numOutputs)
           && std::all_of (inChannels.begin(), inChannels.end(), [] (int32 c) { return c <= maxChannels; })
           && std::all_of (outChannels.begin(), outChannels.end(), [] (int32 c) { return c <= maxChannels; });
}

Vst::ProcessData Vst3Blocks::makePiece (const Vst::ProcessData& host, int32 start, int32 n, bool last) noexcept
{
    Vst::ProcessData piece = host;
    piece.numSamples = n;
    mapBuses (host.inputs, host.inputs != nullptr ? host.numInputs : 0, inChannels, true, start, piece.numInputs);
    mapBuses (host.outputs, host.outputs != nullptr ? host.numOutputs : 0, outChannels, false, start, piece.numOutputs);
    piece.inputs = in.buses.data();
    piece.outputs = out.buses.data();

    // Parameter changes and events belong to the call's start; what the plug-in tells the host
    // goes with the last piece, after all of them.
    if (start > 0)
    {
        piece.inputParameterChanges = nullptr;
        piece.inputEvents = nullptr;
    }
    if (! last)
    {
        piece.outputParameterChanges = nullptr;
        piece.outputEvents = nullptr;
    }
    return piece;
}

// The host's buses where it gave them, the plug-in's own channel counts where it did not; each
// channel the host's pointer moved on by start, or silence in, a discarded buffer out.
void Vst3Blocks::mapBuses (const Vst::AudioBusBuffers* host, int32 numHost, const std::vector<int32>& own, bool input, int32 start,
                           int32& numOut) noexcept
{
    auto& target = input ? in : out;
    numOut = std::max (numHost, (int32) own.size());
    for (int32 b = 0; b < numOut; ++b)
    {
        auto& bus = target.buses[(size_t) b];
        const bool given = b < numHost;
        bus.numChannels = given ? host[b].numChannels : own[(size_t) b];
        bus.silenceFlags = given ? host[b].silenceFlags : ~(uint64) 0;
        auto& channels = target.channels[(size_t) b];
        for (int32 c = 0; c < bus.numChannels; ++c)
        {
            float* hostChannel = given && host[b].channelBuffers32 != nullptr ? host[b].channelBuffers32[c] : nullptr;
            channels[(size_t) c] = hostChannel != nullptr ? hostChannel + start : (input ? silence.data() : discard.data());
        }
        bus.channelBuffers32 = channels.data();
    }
}
