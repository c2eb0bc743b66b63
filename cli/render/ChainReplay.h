#pragma once

#include "finish/LoudnessPass.h"
#include "plugin/PluginProcessor.h"
#include "render/DcRemover.h"

#include <functional>
#include <memory>

// The processed audio of a render made once more from its start, for a measurement that keeps
// none: a fresh processor given the blocks the render's chain gave the first one makes the same
// samples (the engine is deterministic). Read in order, as the loudness pass reads kept audio.
namespace cli
{

class ChainReplay final : public KeptAudio
{
public:
    struct Setup
    {
        juce::AudioFormatReader& reader;
        int channels;
        juce::int64 length, latency;
        int blockSize; // the chain's block
        std::unique_ptr<ElocitaProcessor> processor; // prepared and set as the first
        std::unique_ptr<DcRemover> dcRemover; // started as the first
        std::function<juce::String()> inputChanged; // after the last read: what changed, or ""
    };

    // `failed` hears why the replay stopped short, when the input changed.
    ChainReplay (Setup setup, std::function<void (const juce::String&)> failed);

    bool read (float* interleaved, int frames) override;

private:
    bool step();

    Setup s;
    std::function<void (const juce::String&)> failed;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    std::vector<float> queue; // interleaved frames made and not yet read
    size_t head = 0;
    juce::int64 pos = 0, kept = 0;
};

} // namespace cli
