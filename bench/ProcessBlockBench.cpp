// processBlock at 48 kHz, stereo, default parameters, on speech-like input.
// Reports "x_realtime": seconds of audio processed per second of CPU.
#include "PluginProcessor.h"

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

void processBlockAtBlockSize (benchmark::State& state)
{
    const int blockSize = (int) state.range (0);
    static const auto input = makeSpeechLike();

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

BENCHMARK (processBlockAtBlockSize)->Arg (64)->Arg (512)->Arg (4096)->MinTime (2.0);

BENCHMARK_MAIN();
