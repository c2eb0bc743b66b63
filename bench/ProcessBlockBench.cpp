// processBlock at 48 kHz, stereo, default parameters, on three inputs and three block sizes.
// Reports "x_realtime": seconds of audio processed per second of CPU. Quote the median of several
// runs pinned to one core:
//     taskset -c 0 build/elocita_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include "TestSignals.h"
#include "plugin/PluginProcessor.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <random>

namespace
{
constexpr double rate = 48000.0;

// Ten seconds of syllables: voiced pulses through a resonance, noise bursts and pauses.
juce::AudioBuffer<float> makeSpeechLike()
{
    const int n = (int) (rate * 10.0);
    juce::AudioBuffer<float> buffer (2, n);
    std::mt19937 rng (42);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    double phase = 0.0, y1 = 0.0, y2 = 0.0;
    const double r = 0.99, a1 = 2.0 * r * std::cos (2.0 * M_PI * 700.0 / rate), a2 = -r * r;

    for (int i = 0; i < n; ++i)
    {
        const double t = i / rate;
        const int syllable = (int) (t / 0.25);
        const double inSyllable = t - syllable * 0.25;
        float x = 0.0f;

        if (inSyllable < 0.18)
        {
            if (syllable % 4 == 3)
            {
                x = 0.1f * noise (rng);
            }
            else
            {
                phase += (120.0 + 40.0 * (syllable % 3)) / rate;
                const double pulse = phase >= 1.0 ? 1.0 : 0.0;
                if (phase >= 1.0)
                    phase -= 1.0;
                const double y = pulse + a1 * y1 + a2 * y2;
                y2 = y1;
                y1 = y;
                x = (float) (0.02 * y);
            }
        }

        buffer.setSample (0, i, x);
        buffer.setSample (1, i, 0.8f * x);
    }
    return buffer;
}

// The worst case for the word statistics: a minute of connected speech over a noise floor above
// the silence gate, so that every word runs to the 1.5 s limit.
juce::AudioBuffer<float> makeContinuousSpeech()
{
    const auto s = testsig::continuousSpeech (60.0, rate, 1);
    juce::AudioBuffer<float> buffer (2, (int) s.size());
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        buffer.setSample (0, i, s[(size_t) i]);
        buffer.setSample (1, i, 0.8f * s[(size_t) i]);
    }
    return buffer;
}

// The bundled voice sample, its one channel copied to both; empty when it cannot be read.
juce::AudioBuffer<float> readVoiceSample()
{
    juce::AudioBuffer<float> buffer;
    juce::WavAudioFormat wav;
    const juce::File file (juce::String (ELOCITA_SOURCE_DIR) + "/Resources/voice.wav");
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        return buffer;

    buffer.setSize (2, (int) reader->lengthInSamples);
    reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, false);
    buffer.copyFrom (1, 0, buffer, 0, 0, buffer.getNumSamples());
    return buffer;
}

enum class Input
{
    voice,
    continuous,
    fixture
};

const juce::AudioBuffer<float>& inputFor (Input which)
{
    static const auto voice = readVoiceSample();
    static const auto continuous = makeContinuousSpeech();
    static const auto fixture = makeSpeechLike();
    return which == Input::voice ? voice : which == Input::continuous ? continuous : fixture;
}

void processBlockOn (benchmark::State& state, Input which)
{
    const int blockSize = (int) state.range (0);
    const auto& input = inputFor (which);
    if (input.getNumSamples() < blockSize)
    {
        state.SkipWithError ("input not available");
        return;
    }

    ElocitaProcessor processor;
    processor.prepareToPlay (rate, blockSize);
    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    int position = 0;
    int64_t samples = 0;

    for (auto _ : state)
    {
        if (position + blockSize > input.getNumSamples())
            position = 0;
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom (ch, 0, input, ch, position, blockSize);
        processor.processBlock (block, midi);
        benchmark::DoNotOptimize (block.getReadPointer (0));
        position += blockSize;
        samples += blockSize;
    }

    state.counters["x_realtime"] = benchmark::Counter ((double) samples / rate, benchmark::Counter::kIsRate);
}
} // namespace

BENCHMARK_CAPTURE (processBlockOn, voice, Input::voice)->Arg (64)->Arg (512)->Arg (4096)->MinTime (2.0);
BENCHMARK_CAPTURE (processBlockOn, continuous, Input::continuous)->Arg (64)->Arg (512)->Arg (4096)->MinTime (2.0);
BENCHMARK_CAPTURE (processBlockOn, fixture, Input::fixture)->Arg (64)->Arg (512)->Arg (4096)->MinTime (2.0);

BENCHMARK_MAIN();
