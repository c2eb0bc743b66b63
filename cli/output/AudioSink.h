#pragma once

#include "finish/LoudnessMeter.h"
#include "output/SafeOutput.h"
#include "render/RenderData.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <vector>

// Where the rendered audio goes: the output file's writer, with the figures taken on the way.
namespace cli
{

// JUCE-7.0.5: JUCE 7's WAV writer always tags 32-bit data as float. Written as integers through the
// integer path, the file only needs its format tag set back to PCM.
bool markWavAsIntegerPcm (SafeOutput& output);

// Sends output samples to a writer: counts what lies beyond full scale and converts 32-bit
// integer output by hand (see markWavAsIntegerPcm).
struct Sink
{
    juce::AudioFormatWriter& writer;
    bool int32Pcm = false;
    RenderStats& stats;
    LoudnessMeter* meter = nullptr;
    float peak = 0.0f;
    std::vector<std::vector<int>> ints;

    bool write (const float* const* channels, int numChannels, int n);
};

} // namespace cli
