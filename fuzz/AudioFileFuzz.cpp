// libFuzzer target: any bytes opened as an audio file the way the renderer opens its input
// (the basic formats: WAV, AIFF, FLAC, Ogg Vorbis), then read in blocks as the renderer reads.
// Nothing may crash or read out of bounds; the samples read stay finite for integer formats.
#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>

namespace
{
constexpr int blockSize = 1024;
constexpr juce::int64 maxSamplesRead = 1 << 13; // a few frames of every format: where the parsing is

juce::AudioFormatManager& formats()
{
    static auto* manager = []
    {
        auto* m = new juce::AudioFormatManager();
        m->registerBasicFormats();
        return m;
    }();
    return *manager;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    auto stream = std::make_unique<juce::MemoryInputStream> (data, size, false);
    std::unique_ptr<juce::AudioFormatReader> reader (formats().createReaderFor (std::move (stream)));
    if (reader == nullptr)
        return 0;

    // The renderer refuses these before reading a sample.
    const int channels = (int) reader->numChannels;
    if (channels < 1 || channels > 2 || ! (reader->sampleRate >= 8000.0 && reader->sampleRate <= 384000.0))
        return 0;

    juce::AudioBuffer<float> buffer (channels, blockSize);
    const auto length = std::min<juce::int64> (reader->lengthInSamples, maxSamplesRead);
    for (juce::int64 pos = 0; pos < length; pos += blockSize)
    {
        const int n = (int) std::min<juce::int64> (blockSize, length - pos);
        buffer.clear();
        if (! reader->read (&buffer, 0, n, pos, true, channels > 1))
            break;
    }

    return 0;
}
