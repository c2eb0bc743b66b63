#pragma once

#include "finish/FileMeter.h"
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

// Sends output samples to a writer: counts what lies beyond full scale, converts integer output
// by hand (as JUCE's writers would, and 32-bit integers as they cannot: see markWavAsIntegerPcm)
// and meters the samples as the file holds them. Without a writer (a measurement) the audio is
// metered and goes nowhere.
struct Sink
{
    Sink (juce::AudioFormatWriter* w, bool integer32, RenderStats& s, int numChannels)
        : writer (w), int32Pcm (integer32), stats (s), channels (numChannels)
    {
    }

    juce::AudioFormatWriter* writer = nullptr;
    bool int32Pcm = false;
    RenderStats& stats;
    FileMeter* meter = nullptr;
    int channels = 1;
    float peak = 0.0f;

    // The samples as the file will hold them (valid until the next call), counted and converted;
    // unless metered, only converted for the writer (the pointers then say nothing).
    const float* const* hold (const float* const* samples, int n, bool metered = true);
    // Writes what hold() gave, metered when there is a meter.
    bool put (int n);
    bool write (const float* const* samples, int numChannels, int n);

    // Scratch of hold(), kept between blocks.
    std::vector<std::vector<int>> ints;
    std::vector<std::vector<float>> held;
    const float* heldPointers[2] = {};
};

} // namespace cli
