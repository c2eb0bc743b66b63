// What reading a file and metering it costs, the yardstick of --measure (bench/render-bench.sh):
// the file decoded by JUCE and measured by libebur128 (integrated loudness, range, true and sample
// peak), nothing else.
#include <juce_audio_formats/juce_audio_formats.h>

#include <ebur128.h>

#include <cmath>
#include <cstdio>
#include <vector>

// Exits with 2 for a wrong argument count, 1 for a file JUCE has no reader for, and 0 once the
// figures are printed.
int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: elocita_meter_bench FILE\n");
        return 2;
    }
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (juce::File (juce::String::fromUTF8 (argv[1]))));
    if (reader == nullptr)
    {
        std::fprintf (stderr, "elocita_meter_bench: cannot read %s\n", argv[1]);
        return 1;
    }
    const int channels = (int) reader->numChannels;
    // Each query after the loop needs its mode set here, since libebur128 gathers only what the
    // modes ask for.
    auto* state = ebur128_init ((unsigned) channels, (unsigned long) std::lround (reader->sampleRate),
                                EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK | EBUR128_MODE_SAMPLE_PEAK);
    constexpr int block = 8192;
    juce::AudioBuffer<float> buffer (channels, block);
    // libebur128 takes interleaved frames while JUCE reads one array per channel, so each block is
    // rearranged here: in stereo, sample 5 of channel 1 lands at 5 * 2 + 1 = 11.
    std::vector<float> frames ((size_t) (block * channels));
    for (juce::int64 pos = 0; pos < reader->lengthInSamples; pos += block)
    {
        // The last block may be short: 20000 samples are read as 8192, 8192 and 3616.
        const int n = (int) std::min<juce::int64> (block, reader->lengthInSamples - pos);
        reader->read (&buffer, 0, n, pos, true, true);
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < channels; ++c)
                frames[(size_t) (i * channels + c)] = buffer.getSample (c, i);
        ebur128_add_frames_float (state, frames.data(), (size_t) n);
    }
    double lufs = 0, range = 0, peak = 0;
    ebur128_loudness_global (state, &lufs);
    ebur128_loudness_range (state, &range);
    for (int c = 0; c < channels; ++c)
    {
        double p = 0;
        ebur128_true_peak (state, (unsigned) c, &p);
        // Peaks are linear, so the loudest channel is found first and turned into decibels once:
        // 0.5 prints as -6.0, digital silence as minus infinity.
        peak = std::max (peak, p);
    }
    ebur128_destroy (&state);
    std::printf ("%.1f LUFS, %.1f LU, %.1f dBTP\n", lufs, range, 20.0 * std::log10 (peak));
    return 0;
}
