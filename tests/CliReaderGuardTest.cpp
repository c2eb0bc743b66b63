// Files whose damage lies where the input checks do not look for audio, but JUCE's readers parse:
// each is checked, opened and read as the renderer does, comes out whole, and JUCE's reader takes
// nothing from the damaged chunk (found by fuzzing the renderer's input).
#include "CliTestFiles.h"
#include "input/InputCheck.h"
#include "output/WavMetadata.h"

#include <cstdint>
#include <string>

namespace
{
constexpr int frames = 100;

std::string le32 (std::uint32_t v) { return { (char) v, (char) (v >> 8), (char) (v >> 16), (char) (v >> 24) }; }
std::string be32 (std::uint32_t v) { return { (char) (v >> 24), (char) (v >> 16), (char) (v >> 8), (char) v }; }

std::string riffChunk (const std::string& id, const std::string& body)
{
    return id + le32 ((std::uint32_t) body.size()) + body + (body.size() % 2 == 1 ? std::string (1, '\0') : "");
}

std::int16_t sampleAt (int i) { return (std::int16_t) (i * 300 - 15000); }

// Mono 16-bit at 8 kHz; `before` and `after` are whole chunks (or bytes) around the data chunk.
std::string wav (const std::string& before, const std::string& after)
{
    std::string pcm;
    for (int i = 0; i < frames; ++i)
        pcm += le32 ((std::uint32_t) (std::uint16_t) sampleAt (i)).substr (0, 2);
    const std::string fmt = { 1, 0, 1, 0, 0x40, 0x1f, 0, 0, (char) 0x80, 0x3e, 0, 0, 2, 0, 16, 0 };
    const auto body = "WAVE" + riffChunk ("fmt ", fmt) + before + riffChunk ("data", pcm) + after;
    return "RIFF" + le32 ((std::uint32_t) body.size()) + body;
}

// The same audio as RF64, whose ds64 chunk gives `ds64DataSize`; the data chunk gives its own.
std::string rf64 (std::uint64_t ds64DataSize)
{
    const auto riff = wav ("", "");
    const auto le64 = [] (std::uint64_t v) { return le32 ((std::uint32_t) v) + le32 ((std::uint32_t) (v >> 32)); };
    const auto ds64 = riffChunk ("ds64", le64 (riff.size() + 36 - 8) + le64 (ds64DataSize) + le64 (frames) + le32 (0));
    return "RF64" + le32 (0xFFFFFFFFu) + "WAVE" + ds64 + riff.substr (12);
}

// RF64 with its data chunk's size unset (taken from the ds64 chunk), a second ds64 chunk claiming
// far more audio, and an iXML chunk with a cut text after the data.
std::string rf64WithSecondDs64()
{
    const auto le64 = [] (std::uint64_t v) { return le32 ((std::uint32_t) v) + le32 ((std::uint32_t) (v >> 32)); };
    const auto plain = wav ("", "");
    const auto fmt = plain.substr (12, 24);
    const auto pcm = plain.substr (44, frames * 2);
    const auto second = riffChunk ("ds64", le64 (1ull << 40) + le64 (1ull << 39) + le64 (0) + le32 (0));
    const auto tail = fmt + second + "data" + le32 (0xFFFFFFFFu) + pcm + riffChunk ("iXML", "<BWFXML><SCENE>\xc3");
    const auto size = 4 + 36 + tail.size();
    const auto first = riffChunk ("ds64", le64 (size) + le64 (frames * 2) + le64 (frames) + le32 (0));
    return "RF64" + le32 (0xFFFFFFFFu) + "WAVE" + first + tail;
}

std::string aiff (const std::string& after)
{
    std::string pcm;
    for (int i = 0; i < frames; ++i)
        pcm += be32 ((std::uint32_t) (std::uint16_t) sampleAt (i) << 16).substr (0, 2);
    const std::string rate8000 = { 0x40, 0x0b, (char) 0xfa, 0, 0, 0, 0, 0, 0, 0 };
    const auto comm = std::string ({ 0, 1 }) + be32 (frames) + std::string ({ 0, 16 }) + rate8000;
    const auto body = "AIFF" + ("COMM" + be32 ((std::uint32_t) comm.size()) + comm)
                      + ("SSND" + be32 ((std::uint32_t) pcm.size() + 8) + be32 (0) + be32 (0) + pcm) + after;
    return "FORM" + be32 ((std::uint32_t) body.size()) + body;
}

// A WAVE_FORMAT_EXTENSIBLE fmt body of 16-bit PCM at 8 kHz whose channel mask names one speaker.
std::string extensibleFmt (std::uint16_t channels)
{
    const auto le16 = [] (std::uint32_t v) { return le32 (v).substr (0, 2); };
    const std::string pcmGuid = { 1, 0, 0, 0, 0, 0, 0x10, 0, (char) 0x80, 0, 0, (char) 0xaa, 0, 0x38, (char) 0x9b, 0x71 };
    return le16 (0xFFFE) + le16 (channels) + le32 (8000) + le32 (8000u * 2u * channels) + le16 (2u * channels) + le16 (16) + le16 (22)
           + le16 (16) + le32 (0x4) + pcmGuid;
}

struct Case
{
    const char* what;
    std::string bytes;
    const char* extension;
    const char* keyFromTheChunk; // what JUCE's reader would take from the damaged chunk
};

std::vector<Case> cases()
{
    const std::string label = le32 (1) + "word";
    return {
        // JUCE's XML parser read past the end of the text.
        { "an iXML chunk whose text ends inside a UTF-8 sequence", wav (riffChunk ("iXML", "<BWFXML><PROJECT>x</PROJECT><SCENE>\xc3"), ""),
          "wav", "" },
        // JUCE's reader stopped at the empty chunk, before the data: the audio read as empty.
        { "an empty chunk of a name JUCE does not know before the data", wav (riffChunk ("ID3 ", ""), ""), "wav", "" },
        // JUCE's reader looped at the end of the file forever.
        { "a cue label list after the data running past the end of the file",
          wav ("", "LIST" + le32 (5000) + "adtl" + "labl" + le32 ((std::uint32_t) label.size()) + label), "wav", "CueLabel0Text" },
        // JUCE's reader took the ds64 chunk's size: the renderer reserved for 2^62 frames and aborted.
        { "an RF64 file whose ds64 chunk claims another data size than its data chunk", rf64 (0x4e000000000000c8u), "wav", "" },
        // JUCE's reader allocated what the size claims.
        { "a bext chunk after the data claiming 4 GB", wav ("", "bext" + le32 (0xFFFFFF00u) + std::string (40, 'x')), "wav",
          "bwav description" },
        // JUCE's reader read 65535 comments past the chunk's end, seconds for a few bytes.
        { "a COMT chunk declaring 65535 comments in 26 bytes", aiff ("COMT" + be32 (26) + std::string (26, '\xff')), "aiff",
          "NumCueNotes" },
        { "an INST chunk after the audio claiming 4 GB", aiff ("INST" + be32 (0xFFFFFFF0u) + std::string (20, '\x3c')), "aiff",
          "MidiUnityNote" },
        // The checks took the sizes of the last ds64 chunk, JUCE's reader those of the first: it was shown
        // a RIFF size past the data and walked on into what followed, an iXML text cut short.
        { "an RF64 file with a second ds64 chunk claiming another data size", rf64WithSecondDs64(), "wav", "" },
        // JUCE's reader took the later fmt chunk and filled its channel layout past the channel types.
        { "a second fmt chunk claiming 256 channels in a channel mask of one", wav (riffChunk ("fmt ", extensibleFmt (256)), ""), "wav",
          "ChannelMask" },
    };
}
} // namespace

TEST (CliReaderGuard, DamageOnlyJuceParsesNeitherHangsNorReadsOutOfBoundsNorCostsAudio)
{
    clitest::TempDir temp;
    for (const auto& c : cases())
    {
        SCOPED_TRACE (c.what);
        const auto file = temp.dir.getChildFile ("in").withFileExtension (c.extension);
        ASSERT_TRUE (file.replaceWithData (c.bytes.data(), c.bytes.size()));

        const auto check = cli::checkInput (file);
        EXPECT_EQ (check.error, "");
        EXPECT_EQ (check.damage, "");
        const auto reader = cli::openReader (file, check);
        ASSERT_NE (reader, nullptr);
        ASSERT_EQ (reader->lengthInSamples, frames);
        EXPECT_FALSE (reader->metadataValues.containsKey (c.keyFromTheChunk)) << reader->metadataValues.getDescription();

        juce::AudioBuffer<float> audio (1, frames);
        ASSERT_TRUE (reader->read (&audio, 0, frames, 0, true, false));
        for (int i = 0; i < frames; ++i)
            ASSERT_FLOAT_EQ (audio.getSample (0, i), sampleAt (i) / 32768.0f) << "frame " << i;
    }
}

TEST (CliReaderGuard, MetadataCopyLeavesEmptyChunksOutSoThatJuceReadsTheOutput)
{
    clitest::TempDir temp;
    const auto input = temp / "in.wav", output = temp / "out.wav";
    const auto bytes = wav (riffChunk ("ID3 ", "") + riffChunk ("bext", std::string (20, 'x')), "");
    ASSERT_TRUE (input.replaceWithData (bytes.data(), bytes.size()));
    clitest::writeAudio (output, { testsig::Signal (500, 0.25f) }, 8000.0);

    ASSERT_EQ (cli::copyWavMetadata (input, output), "");
    juce::MemoryBlock copied;
    ASSERT_TRUE (output.loadFileAsData (copied));
    EXPECT_NE (std::string (static_cast<const char*> (copied.getData()), copied.getSize()).find ("bext"), std::string::npos);
    EXPECT_EQ (clitest::readAudio (output).getNumSamples(), 500); // through JUCE's reader alone
}

// More channels than the renderer takes are refused by the checks, before JUCE's reader parses a
// channel layout it cannot fill.
TEST (CliReaderGuard, MoreThanTwoChannelsAreRefusedBeforeJuceReadsTheLayout)
{
    clitest::TempDir temp;
    const std::uint16_t counts[] = { 3, 6, 256, 65535 };
    for (const auto channels : counts)
    {
        SCOPED_TRACE (channels);
        const auto body = "WAVE" + riffChunk ("fmt ", extensibleFmt (channels)) + riffChunk ("data", std::string (64, '\0'));
        const auto bytes = "RIFF" + le32 ((std::uint32_t) body.size()) + body;
        const auto file = temp / "many.wav";
        ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
        EXPECT_EQ (cli::checkInput (file).error,
                   "it has " + juce::String (channels) + " channels: only mono and stereo files are supported");
    }
}
