#pragma once

#include <pluginterfaces/vst/ivstaudioprocessor.h>

#include <array>
#include <vector>

// JUCE-7.0.5: JUCE's VST3 wrapper maps the host's buffers into a scratch buffer of the announced
// maximum block size and trusts every count and pointer of the host's call: a block longer than
// the maximum (or a maximum of 0 or -1) writes past the scratch buffer, a missing bus array, a
// null channel or a negative sample count is read from. This hands it only calls it can take: a
// silent input and a discarded output where the host gave none, and pieces of at most the
// prepared size. It works on the host's memory and on buffers sized at setup, so a call
// allocates nothing.
class Vst3Blocks
{
public:
    // The size JUCE's wrapper prepares for before any setup, and the largest prepared.
    static constexpr Steinberg::int32 defaultMaxBlock = 1024;
    static constexpr Steinberg::int32 largestMaxBlock = 65536;

    // [message thread, not processing] The block size the wrapper is to prepare for: the host's
    // maximum if usable, else the default, and at most largestMaxBlock.
    static Steinberg::int32 usableMaxBlock (Steinberg::int32 hostMax) noexcept;

    // [message thread, not processing] Sizes the silent and discarded buffers for blocks of
    // maxBlock and the buses' channel counts the plug-in has now.
    void prepare (Steinberg::int32 maxBlock, const std::vector<Steinberg::int32>& inputChannels,
                  const std::vector<Steinberg::int32>& outputChannels);

    // [audio thread] Calls processPiece with each piece of the host's call (one for a good
    // call). False for a call that cannot be processed at all (a negative count).
    template <typename ProcessPiece>
    bool process (Steinberg::Vst::ProcessData& host, ProcessPiece&& processPiece) noexcept
    {
        if (host.numSamples < 0)
            return false;
        if (host.symbolicSampleSize != Steinberg::Vst::kSample32 || ! fits (host))
        {
            processPiece (host); // the wrapper refuses it by itself
            return true;
        }

        const Steinberg::int32 total = host.numSamples;
        Steinberg::int32 start = 0;
        do
        {
            const auto n = std::min (maxBlock, total - start);
            auto piece = makePiece (host, start, n, start + n >= total);
            processPiece (piece);
            start += n;
        } while (start < total);
        return true;
    }

private:
    static constexpr int maxBuses = 4;
    static constexpr int maxChannels = 16;

    bool fits (const Steinberg::Vst::ProcessData& host) const noexcept;
    Steinberg::Vst::ProcessData makePiece (const Steinberg::Vst::ProcessData& host, Steinberg::int32 start, Steinberg::int32 n,
                                           bool last) noexcept;
    void mapBuses (const Steinberg::Vst::AudioBusBuffers* host, Steinberg::int32 numHost, const std::vector<Steinberg::int32>& own,
                   bool input, Steinberg::int32 start, Steinberg::int32& numOut) noexcept;

    Steinberg::int32 maxBlock = defaultMaxBlock;
    std::vector<Steinberg::int32> inChannels, outChannels;
    std::vector<float> silence, discard;

    struct Buses
    {
        std::array<Steinberg::Vst::AudioBusBuffers, maxBuses> buses {};
        std::array<std::array<float*, maxChannels>, maxBuses> channels {};
    };
    Buses in, out;
};
