// libFuzzer target: any bytes as the renderer's input file, taken the way the renderer takes it:
// the content sniffed (ID3 tags walked), the format's own checks, the reader opened over the
// corrected header, the first blocks decoded; then the input's WAV metadata copied into a
// finished WAV output, which must still read back as the audio written into it.
// Nothing may crash, hang, leak or read out of bounds; integer formats decode to finite samples; a
// WAV's checks and JUCE's reader agree on its length.
#include "input/InputCheck.h"
#include "output/WavMetadata.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace
{
constexpr int blockSize = 512; // the renderer's default
constexpr juce::int64 maxFramesRead = 1 << 14; // a few blocks past the header of every format
constexpr int outputFrames = 64;

[[noreturn]] void fail (const char* what)
{
    std::fprintf (stderr, "input fuzz: %s\n", what);
    std::abort();
}

bool writeFile (const juce::File& file, const void* data, size_t size)
{
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const auto* p = static_cast<const std::uint8_t*> (data);
    while (size > 0)
    {
        const auto n = ::write (fd, p, size);
        if (n <= 0)
            break;
        p += n;
        size -= (size_t) n;
    }
    ::close (fd);
    return size == 0;
}

// A ramp, so that a copy that shifts the data chunk by a byte shows in the samples.
float outputSample (int channel, int frame) { return (float) (frame - outputFrames / 2) / outputFrames * (channel == 0 ? 1.0f : -0.5f); }

// The files of one fuzzing process, in memory where the system allows. The input is named .mp3:
// content the sniffing does not know then goes to the MP3 reader, as such a file would.
struct Scratch
{
    juce::File input, output;
    juce::MemoryBlock outputBytes; // a finished stereo 16-bit WAV, as JUCE's writer leaves it

    Scratch()
    {
        auto folder = juce::File ("/dev/shm");
        if (! folder.isDirectory())
            folder = juce::File::getSpecialLocation (juce::File::tempDirectory);
        // The process number at a fixed width: a path one digit longer lays the heap out otherwise,
        // and with it the steps a seeded run takes (scripts/ci-fuzz.sh).
        const auto stem = "elocita-input-fuzz-" + juce::String ((int) ::getpid()).paddedLeft ('0', 10);
        input = folder.getChildFile (stem + ".mp3");
        output = folder.getChildFile (stem + "-out.wav");

        juce::AudioBuffer<float> audio (2, outputFrames);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < outputFrames; ++i)
                audio.setSample (c, i, outputSample (c, i));
        juce::WavAudioFormat wav;
        auto* stream = new juce::MemoryOutputStream (outputBytes, false);
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream, 48000.0, 2, 16, {}, 0));
        if (writer == nullptr || ! writer->writeFromAudioSampleBuffer (audio, 0, outputFrames))
            fail ("cannot make the output WAV");
    }

    ~Scratch()
    {
        input.deleteFile();
        output.deleteFile();
    }
};

Scratch& scratch()
{
    static Scratch s;
    return s;
}

// The renderer's opening of its input and its reading loop, up to maxFramesRead.
void readInput (const juce::File& file)
{
    const auto check = cli::checkInput (file);
    if (check.error.isNotEmpty())
        return;
    (void) cli::inputRemarks (check, "in");
    const auto reader = cli::openReader (file, check);
    if (reader == nullptr)
        return;

    const int channels = (int) reader->numChannels;
    if (channels < 1 || channels > 2 || ! (reader->sampleRate >= 8000.0 && reader->sampleRate <= 384000.0))
        return;
    auto length = reader->lengthInSamples;
    if (check.decodableFrames >= 0)
        length = std::min (length, check.decodableFrames);
    // A WAV's checks walk the chunks as JUCE's reader does: the two agree on how much audio there is.
    if (check.content == cli::Content::wav && check.damage.isEmpty() && length != check.declaredFrames)
        fail ("JUCE's reader finds another length of audio in a WAV than its checks");

    juce::AudioBuffer<float> buffer (channels, blockSize);
    for (juce::int64 pos = 0; pos < std::min (length, maxFramesRead); pos += blockSize)
    {
        const int n = (int) std::min<juce::int64> (blockSize, length - pos);
        buffer.clear();
        if (! reader->read (&buffer, 0, n, pos, true, channels > 1))
            return;
        if (! reader->usesFloatingPointData)
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < n; ++i)
                    if (! std::isfinite (buffer.getSample (c, i)))
                        fail ("an integer format decoded to a sample that is not finite");
    }
}

// The output after the copy is read as the renderer would read it: the audio written, unchanged.
void checkOutput (const juce::File& file)
{
    const auto check = cli::checkInput (file);
    if (check.error.isNotEmpty() || check.damage.isNotEmpty())
        fail ("the output no longer passes the input checks after the metadata copy");
    const auto reader = cli::openReader (file, check);
    if (reader == nullptr || reader->numChannels != 2 || reader->lengthInSamples != outputFrames)
        fail ("the output no longer opens as the WAV written after the metadata copy");
    juce::AudioBuffer<float> buffer (2, outputFrames);
    if (! reader->read (&buffer, 0, outputFrames, 0, true, true))
        fail ("the output no longer reads after the metadata copy");
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < outputFrames; ++i)
            if (std::abs (buffer.getSample (c, i) - outputSample (c, i)) > 1.0f / 16384)
                fail ("the output's audio changed in the metadata copy");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    auto& s = scratch();
    if (! writeFile (s.input, data, size))
        fail ("cannot write the input file");
    readInput (s.input);

    if (! writeFile (s.output, s.outputBytes.getData(), s.outputBytes.getSize()))
        fail ("cannot write the output file");
    // Nothing copied leaves the output as it was.
    if (cli::copyWavMetadata (s.input, s.output).isEmpty() && s.output.getSize() != (juce::int64) s.outputBytes.getSize())
        checkOutput (s.output);
    return 0;
}
