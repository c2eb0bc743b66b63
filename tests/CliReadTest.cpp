// The inputs people actually have: MP3 at podcast rates, WAVs from pipes and recorders, files
// named for another format, recorder metadata. Fixtures are made here: tones encoded with lame,
// WAV and AIFF bytes rearranged by hand.
#include "CliTestFiles.h"
#include "TestSignals.h"
#include "input/Mp3Reader.h"
#include "render/RenderData.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <ebur128.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>

namespace
{
using namespace clitest;

// A sweep: unlike a steady tone it lines up with itself at one lag only.
testsig::Signal sweep (double fromHz, double toHz, double seconds, double rate, float amplitude)
{
    // Rounding keeps a product such as 1.5 * 44100 at exactly 66150 samples even if the
    // multiplication lands a hair below the whole number; tests compare this count with the
    // rendered length.
    testsig::Signal s ((size_t) std::lround (seconds * rate));
    // The frequency at time t is fromHz * exp (k * t), so it reaches toHz just as the signal ends.
    // From 150 to 5000 Hz in 1.5 s, k is ln (33.3) / 1.5, about 2.34. Both frequencies must be
    // above zero and must differ, because the phase below is divided by k.
    const double k = std::log (toHz / fromHz) / seconds;
    for (size_t i = 0; i < s.size(); ++i)
    {
        const double t = (double) i / rate;
        // The phase is the integral of the rising frequency, which starts at zero. Multiplying the
        // current frequency by t instead would add the slope a second time and overshoot toHz.
        s[i] = amplitude * (float) std::sin (2.0 * M_PI * fromHz * (std::exp (k * t) - 1.0) / k);
    }
    return s;
}

// The lag at which `b` best matches `a`, and how well (normalised correlation).
std::pair<int, double> bestLag (const float* a, const float* b, int length, int maxLag)
{
    // A positive result means that `b` runs late: sample i of `a` is found at i + lag in `b`. The
    // starting score of -2 lies below any normalised correlation, so the first lag tried always
    // replaces it.
    int best = 0;
    double bestScore = -2.0;
    for (int lag = -maxLag; lag <= maxLag; ++lag)
    {
        double ab = 0, aa = 0, bb = 0;
        // Leaving maxLag samples out at both ends keeps b[i + lag] between 0 and length - 1 for
        // every lag, and gives each lag the same number of products. The length must exceed 2 *
        // maxLag, or the sums stay empty, every score is 0 and the first lag, -maxLag, is
        // returned.
        for (int i = maxLag; i < length - maxLag; ++i)
        {
            const double x = a[i], y = b[i + lag];
            ab += x * y;
            aa += x * x;
            bb += y * y;
        }
        // Dividing by both energies makes the score independent of level, so a render at another
        // gain still matches. The tiny constant turns silence into a score of 0 rather than a
        // division by zero.
        const auto score = ab / std::sqrt (aa * bb + 1e-30);
        // On equal scores the earlier lag stays, which is the more negative one.
        if (score > bestScore)
        {
            bestScore = score;
            best = lag;
        }
    }
    return { best, bestScore };
}

// The chunks of a RIFF or FORM file, to take apart and put together again.
struct Chunk
{
    std::string id;
    // Holds the content alone: the eight header bytes and the pad byte are dropped on loading and
    // made afresh on writing.
    juce::MemoryBlock body;
};

// Tests load a well-formed file, edit `chunks` or `form` in memory, then write it back with
// `save`. Sizes are worked out again at that point, so an edit that lengthens a body or adds a
// chunk needs no other bookkeeping.
struct ChunkFile
{
    std::string form, type; // "RIFF" "WAVE", "FORM" "AIFF"
    std::vector<Chunk> chunks;
    // Any form other than FORM counts as little-endian, so a file whose form is changed from RIFF
    // to BW64 keeps its byte order.
    bool bigEndian() const { return form == "FORM"; }

    static ChunkFile load (const juce::File& file)
    {
        juce::MemoryBlock data;
        file.loadFileAsData (data);
        const auto* p = static_cast<const std::uint8_t*> (data.getData());
        ChunkFile f { std::string ((const char*) p, 4), std::string ((const char*) p + 8, 4), {} };
        // Chunks begin after the form, its size and the type, four bytes each. Fewer than eight
        // bytes left cannot hold another chunk header, so the loop ends there.
        for (size_t pos = 12; pos + 8 <= data.getSize();)
        {
            const auto size = f.bigEndian() ? juce::ByteOrder::bigEndianInt (p + pos + 4) : juce::ByteOrder::littleEndianInt (p + pos + 4);
            f.chunks.push_back ({ std::string ((const char*) p + pos, 4), juce::MemoryBlock (p + pos + 8, size) });
            // Chunks start at even offsets, and the pad byte after an odd body is not part of the
            // stated size: a 3-byte body moves the position on by 8 + 3 + 1 = 12.
            pos += 8 + size + (size & 1);
        }
        return f;
    }

    // Gives the first chunk with that id, or nullptr. The pointer leads into the vector, so
    // inserting or appending chunks can leave it dangling: finish with it before changing the
    // list.
    Chunk* find (const char* id)
    {
        for (auto& c : chunks)
            if (c.id == id)
                return &c;
        return nullptr;
    }

    // `formSize` and `sizes` (by chunk id) replace the true sizes where given.
    juce::MemoryBlock bytes (std::optional<std::uint32_t> formSize = {}, const std::map<std::string, std::uint32_t>& sizes = {}) const
    {
        juce::MemoryOutputStream out;
        // Every size goes through here, so the headers follow the byte order of the form; JUCE's
        // writeInt is little-endian.
        auto put32 = [&] (std::uint32_t v) { bigEndian() ? out.writeIntBigEndian ((int) v) : out.writeInt ((int) v); };
        out.write (form.data(), 4);
        // Counts the type's four bytes, then each chunk's header, body and pad. The form id and
        // the size field itself are left out, so a true size is the file's length minus 8. It is
        // summed from the real bodies even when `sizes` makes a chunk state something else.
        std::uint32_t total = 4;
        for (const auto& c : chunks)
            total += 8 + (std::uint32_t) c.body.getSize() + (std::uint32_t) (c.body.getSize() & 1);
        put32 (formSize.value_or (total));
        out.write (type.data(), 4);
        for (const auto& c : chunks)
        {
            out.write (c.id.data(), 4);
            // Only the number in the header is replaced; the body is still written whole. That is
            // how a file can claim 0 bytes of audio and yet hold all of it. A replacement applies
            // to every chunk with that id.
            const auto size = sizes.count (c.id) != 0 ? sizes.at (c.id) : (std::uint32_t) c.body.getSize();
            put32 (size);
            out.write (c.body.getData(), c.body.getSize());
            if ((c.body.getSize() & 1) != 0)
                out.writeByte (0);
        }
        return out.getMemoryBlock();
    }

    void save (const juce::File& file, std::optional<std::uint32_t> formSize = {},
               const std::map<std::string, std::uint32_t>& sizes = {}) const
    {
        const auto data = bytes (formSize, sizes);
        file.replaceWithData (data.getData(), data.getSize());
    }
};

// Takes the length from the string, so zero bytes inside the text are kept.
juce::MemoryBlock blockOf (const std::string& text) { return juce::MemoryBlock (text.data(), text.size()); }

// The audio of two renders, sample for sample.
void expectSameAudio (const juce::File& a, const juce::File& b)
{
    const auto x = readAudio (a), y = readAudio (b);
    // Two empty renders would compare as equal, so there must be audio. A failed ASSERT_ here
    // leaves only this helper, and the calling test carries on.
    ASSERT_GT (x.getNumSamples(), 0);
    ASSERT_EQ (x.getNumSamples(), y.getNumSamples());
    ASSERT_EQ (x.getNumChannels(), y.getNumChannels());
    // Compares the bytes of the floats, with no tolerance: both files must have gone through the
    // same processing.
    for (int c = 0; c < x.getNumChannels(); ++c)
        EXPECT_EQ (std::memcmp (x.getReadPointer (c), y.getReadPointer (c), sizeof (float) * (size_t) x.getNumSamples()), 0);
}
} // namespace

// Each case encodes a known sweep, renders it, and checks length, position and likeness against
// the source. It then opens the same MP3 with the reader directly to compare a seek with reading
// straight through.
TEST (CliMp3, PodcastRatesComeOutWholeAndInLine)
{
    TempDir tmp;
    struct Case
    {
        const char* name;
        double rate;
        int channels;
        juce::StringArray lame;
    };
    const Case cases[] = {
        { "MPEG-1 44.1 kHz 128 kbps stereo", 44100, 2, { "-b", "128" } },
        { "MPEG-1 44.1 kHz with ID3v1 and ID3v2 tags", 44100, 1, { "-b", "128", "--add-id3v2", "--tt", "Episode 12", "--ta", "The Show" } },
        { "MPEG-2 22.05 kHz 64 kbps", 22050, 1, { "-b", "64" } },
        { "MPEG-2 16 kHz 48 kbps", 16000, 1, { "-b", "48" } },
        { "MPEG-2.5 8 kHz 24 kbps", 8000, 1, { "-b", "24" } },
        // Every audio frame at 32 kbps; lame writes its LAME header in a larger first frame.
        { "MPEG-1 44.1 kHz 32 kbps", 44100, 1, { "-V", "9", "-b", "32", "-B", "32", "-F", "--resample", "44.1" } },
    };

    // A case of its own, so that a failed ASSERT_ ends only that case.
    const auto check = [&] (const auto& c)
    {
        SCOPED_TRACE (c.name);
        // Within what the lowest bitrates keep.
        const auto top = std::min (0.25 * c.rate, 5000.0);
        // The top is a quarter of the sample rate, capped at 5 kHz: 2000 Hz at 8 kHz, 4000 Hz at
        // 16 kHz, 5000 Hz at 22.05 kHz and above.
        const auto source = sweep (150.0, top, 1.5, c.rate, 0.5f);
        std::vector<testsig::Signal> channels { source };
        // The second channel sweeps over another range at another level, so swapped channels would
        // fail the match below.
        if (c.channels == 2)
            channels.push_back (sweep (300.0, top * 0.8, 1.5, c.rate, 0.4f));
        const auto wav = tmp / "source.wav";
        const auto mp3 = tmp / "episode.mp3";
        writeAudio (wav, channels, c.rate);
        encodeMp3 (wav, mp3, c.lame);

        const auto output = tmp / "out.wav";
        const auto outcome = renderTransparent (mp3, output);
        ASSERT_EQ (outcome.exitCode, cli::exitOk) << outcome.message;
        // These files record their delay, so it is trimmed without a remark. The next test covers
        // a file that does not.
        EXPECT_TRUE (outcome.notes.isEmpty()) << outcome.notes.joinIntoString ("\n");

        const auto out = readAudio (output);
        ASSERT_EQ (out.getNumChannels(), c.channels);
        // The count must be exact: 1.5 s at 44.1 kHz has to come back as 66150 samples, not as a
        // whole number of MP3 frames.
        EXPECT_EQ (out.getNumSamples(), (int) source.size()) << "the encoder's delay and padding are trimmed";
        for (int ch = 0; ch < c.channels; ++ch)
        {
            // Looks up to 50 ms either way, which is 2205 samples at 44.1 kHz and 400 at 8 kHz.
            const auto maxLag = (int) (0.05 * c.rate);
            const auto [lag, match] = bestLag (channels[(size_t) ch].data(), out.getReadPointer (ch),
                                               std::min (out.getNumSamples(), (int) source.size()), maxLag);
            // A single sample of shift fails. The correlation below may fall short of 1 because
            // MP3 is lossy.
            EXPECT_EQ (lag, 0) << "channel " << ch;
            EXPECT_GT (match, 0.9) << "channel " << ch;
        }

        // Reading from the middle lands on the samples reading through gives.
        auto reader = cli::createMp3Reader (mp3.createInputStream());
        ASSERT_NE (reader, nullptr);
        juce::AudioBuffer<float> whole (c.channels, (int) reader->lengthInSamples), middle (c.channels, 1000);
        reader->read (&whole, 0, whole.getNumSamples(), 0, true, false);
        // An uneven position well inside the file: for 66150 samples it is 22057. A seek that only
        // landed on the start of a frame would show up as a shift.
        const auto at = whole.getNumSamples() / 3 + 7;
        reader->read (&middle, 0, middle.getNumSamples(), at, true, false);
        float worst = 0;
        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < middle.getNumSamples(); ++i)
                worst = std::max (worst, std::abs (middle.getSample (ch, i) - whole.getSample (ch, at + i)));
        EXPECT_LT (worst, 1.0e-4f);
    };
    for (const auto& c : cases)
        check (c);
}

TEST (CliMp3, WithoutALameHeaderTheDelayStaysAndANoteSaysSo)
{
    // At 32 kbps CBR a frame has no room for the LAME header: nothing records the delay.
    TempDir tmp;
    const double rate = 44100;
    const auto source = sweep (150.0, 5000.0, 1.5, rate, 0.5f);
    const auto wav = tmp / "source.wav";
    const auto mp3 = tmp / "low.mp3";
    writeAudio (wav, { source }, rate);
    // The case above with the same 32 kbps floor uses lame's variable-rate mode, which makes room
    // for the header; this one is constant at 32 kbps throughout.
    encodeMp3 (wav, mp3, { "-b", "32", "--resample", "44.1" });

    const auto output = tmp / "out.wav";
    const auto outcome = renderTransparent (mp3, output);
    ASSERT_EQ (outcome.exitCode, cli::exitOk) << outcome.message;
    EXPECT_TRUE (outcome.notes.joinIntoString ("\n").contains ("'" + mp3.getFullPathName() + "' has no LAME/Info header"))
        << outcome.notes.joinIntoString ("\n");
    const auto out = readAudio (output);
    // An MPEG-1 Layer III frame decodes to 1152 samples per channel. Since nothing says how much
    // to trim, the length stays a whole number of frames.
    EXPECT_EQ (out.getNumSamples() % 1152, 0) << "whole frames";
    // 66150 source samples plus 529 make 66679, so at least 58 frames, or 66816 samples, must come
    // out.
    EXPECT_GE (out.getNumSamples(), (int) source.size() + 529);
    // The delay is expected inside this search of 2400 samples, about 54 ms, either way. The
    // compared stretch is far longer than twice that, as bestLag requires.
    const auto [lag, match] = bestLag (source.data(), out.getReadPointer (0), (int) source.size() - 2400, 2400);
    EXPECT_GE (lag, 529) << "the decoder's delay at least";
    EXPECT_GT (match, 0.8);
}

// Every case is rendered twice from the same damaged bytes: first plainly, which must fail, name
// the place and write nothing, then with salvage, which must succeed and say what was lost. The
// undamaged renders are made beforehand as references for the ends.
TEST (CliMp3, DamagedMp3SaysWhereAndSalvageRendersWhatDecodes)
{
    TempDir tmp;
    const double rate = 44100;
    const auto wav = tmp / "source.wav";
    writeAudio (wav, { sweep (150.0, 5000.0, 5.0, rate, 0.5f) }, rate);
    // A file without a LAME/Info header cut inside a frame looks like one with half a frame
    // after its end: it is read with a note (CliMp3Tail).
    juce::MemoryBlock withHeader, plain, at22k;
    encodeMp3 (wav, tmp / "lame-header.mp3", { "-b", "128" });
    // The option -t makes lame leave out its Info header, so this stream has no record of its
    // length or delay.
    encodeMp3 (wav, tmp / "plain.mp3", { "-b", "128", "-t" });
    encodeMp3 (wav, tmp / "22k.mp3", { "-b", "64", "--resample", "22.05" });
    ASSERT_TRUE ((tmp / "lame-header.mp3").loadFileAsData (withHeader));
    ASSERT_TRUE ((tmp / "plain.mp3").loadFileAsData (plain));
    ASSERT_TRUE ((tmp / "22k.mp3").loadFileAsData (at22k));
    ASSERT_EQ (renderTransparent (tmp / "lame-header.mp3", tmp / "clean.wav").exitCode, cli::exitOk);
    ASSERT_EQ (renderTransparent (tmp / "plain.mp3", tmp / "plain.wav").exitCode, cli::exitOk);

    // `bytes` overwritten from the middle on, with zeros or with noise from a fixed seed.
    const auto overwrite = [] (size_t bytes, bool noise)
    {
        return [bytes, noise] (juce::MemoryBlock& d)
        {
            // The generator is made afresh on each call, so a case gets the same noise on every
            // run, and the 8000-byte case begins with the same 2000 bytes as the shorter one.
            std::mt19937 random (28u);
            // Five seconds at 128 kbps are about 80000 bytes, so the middle lies near 2.5 s, the
            // time the cases expect. The damage must fit in the second half, about 40000 bytes.
            auto* middle = static_cast<std::uint8_t*> (d.getData()) + d.getSize() / 2;
            for (size_t i = 0; i < bytes; ++i)
                middle[i] = noise ? (std::uint8_t) random() : 0;
        };
    };
    // 2000 bytes come to 0.125 s and 8000 to 0.5 s; the expected length after salvage is 5 s less
    // this.
    const auto skipped = [] (double bytes) { return bytes * 8 / 128000; }; // seconds at 128 kbps

    struct Case
    {
        const char* name;
        // A reference to one of the blocks above, which therefore must outlive the table. Each
        // case damages its own copy.
        const juce::MemoryBlock& bytes;
        std::function<void (juce::MemoryBlock&)> damage;
        const char* says;
        double at; // seconds, where the damage is
        double kept; // seconds that --salvage renders
        const char* clean; // the clean file's render, whose end the salvaged one ends with; "" when none
    };
    // The expected times follow from the position in a constant-rate file: cutting to 2/5 of five
    // seconds leaves 2.0 s, and damage a third of the way in sits at 1.67 s.
    const Case cases[] = {
        { "cut.mp3", withHeader, [] (juce::MemoryBlock& d) { d.setSize (d.getSize() * 2 / 5); }, "MP3 data ends at ", 2.0, 2.0, "" },
        { "garbled.mp3", withHeader,
          [] (juce::MemoryBlock& d)
          {
              // A frame header and what follows overwritten, a third of the way in.
              std::memset (static_cast<char*> (d.getData()) + d.getSize() / 3, 0, 600);
          },
          "bad frame at ", 5.0 / 3.0, 5.0 - skipped (600), "clean.wav" },
        // Past libmpg123's own 1 kB search for the next frame.
        { "zeros.mp3", withHeader, overwrite (2000, false), "bad frame at ", 2.5, 5.0 - skipped (2000), "clean.wav" },
        { "noise.mp3", withHeader, overwrite (2000, true), "bad frame at ", 2.5, 5.0 - skipped (2000), "clean.wav" },
        { "long-noise.mp3", withHeader, overwrite (8000, true), "bad frame at ", 2.5, 5.0 - skipped (8000), "clean.wav" },
        { "plain-zeros.mp3", plain, overwrite (2000, false), "bad frame at ", 2.5, 5.0 - skipped (2000), "plain.wav" },
        // Two files joined, the second at another rate.
        { "stitched.mp3", withHeader, [&] (juce::MemoryBlock& d) { d.append (at22k.getData(), at22k.getSize()); },
          "the MPEG stream changes to 22050 Hz, 1 channel at ", 5.0, 5.0, "" },
    };

    // A case of its own, so that a failed ASSERT_ ends only that case.
    const auto check = [&] (const auto& c)
    {
        SCOPED_TRACE (c.name);
        // `auto` makes a copy here, although the field is a const reference; without it one case's
        // damage would carry over into the next.
        auto damaged = c.bytes;
        c.damage (damaged);
        const auto input = tmp / c.name;
        input.replaceWithData (damaged.getData(), damaged.getSize());
        const auto output = tmp / "out.wav";
        // Clears the previous case's salvaged render, so that finding no file below shows that
        // this refusal wrote nothing.
        output.deleteFile();

        const auto refused = renderTransparent (input, output);
        EXPECT_EQ (refused.exitCode, cli::exitFailure);
        EXPECT_TRUE (refused.message.contains ("is damaged: ")) << refused.message;
        EXPECT_TRUE (refused.message.contains (c.says)) << refused.message;
        EXPECT_TRUE (refused.message.contains ("nothing written (--salvage renders the ")) << refused.message;
        EXPECT_FALSE (output.exists());
        // "... at 0:02.0 ...": the time named is where the damage is, within a few frames.
        const auto said = refused.message.fromFirstOccurrenceOf (c.says, false, false);
        // The text after the phrase starts with minutes, a colon and seconds. For "0:02.0" this
        // gives 0 * 60 + 2.0 = 2.0; the number parsing stops at the words that follow.
        const auto seconds = said.upToFirstOccurrenceOf (":", false, false).getIntValue() * 60.0
                             + said.fromFirstOccurrenceOf (":", false, false).getDoubleValue();
        // The margin of 0.15 s is just under six frames, each 1152 / 44100 s or about 26 ms long.
        EXPECT_NEAR (seconds, c.at, 0.15) << refused.message;

        const auto salvaged = renderTransparent (input, output, true);
        ASSERT_EQ (salvaged.exitCode, cli::exitOk) << salvaged.message;
        const auto notes = salvaged.notes.joinIntoString ("\n");
        EXPECT_TRUE (notes.contains ("missing")) << notes;
        const auto out = readAudio (output);
        EXPECT_NEAR (out.getNumSamples() / rate, c.kept, 0.1) << notes;
        // The cut file has nothing after its damage, and the stitched one goes on at another rate,
        // so neither has an end to compare with a clean render.
        if (juce::String (c.clean).isEmpty())
            return;
        // Read on from the next good frame: the damage says how much it skipped, and the rest is
        // the clean file's own audio.
        EXPECT_TRUE (notes.contains ("bytes of damage up to the next good frame")) << notes;
        EXPECT_TRUE (notes.contains ("the damage was skipped and what follows it rendered")) << notes;
        const auto clean = readAudio (tmp.dir.getChildFile (c.clean));
        // Both files are compared backwards from their last sample, since the skipped frames make
        // the salvaged one shorter and positions counted from the start would no longer agree.
        const int tail = (int) rate; // the last second, well after the frames the damage leaves short
        ASSERT_GT (out.getNumSamples(), tail);
        float worst = 0;
        // Starts at 1 because the sample count minus 1 is the last valid index.
        for (int i = 1; i <= tail; ++i)
            worst =
                std::max (worst, std::abs (out.getSample (0, out.getNumSamples() - i) - clean.getSample (0, clean.getNumSamples() - i)));
        EXPECT_LT (worst, 1e-6f);
    };
    for (const auto& c : cases)
        check (c);
}

TEST (CliWavVariants, StreamedRecorderAndOddlyOrderedFilesAreReadInFull)
{
    TempDir tmp;
    const double rate = 48000;
    // Different signals in the two channels let a swap or a shift by one sample within the frames
    // show in the comparison.
    const auto tone = testsig::sine (440, 1.0, rate, 0.5f);
    const auto noise = testsig::whiteNoise (1.0, rate, 0.3f, 11);
    const auto wav = tmp / "plain.wav";
    const auto aiff = tmp / "plain.aiff";
    writeAudio (wav, { tone, noise }, rate, 24);
    writeAudio (aiff, { tone, noise }, rate, 16);
    const auto plainWav = ChunkFile::load (wav);
    const auto plainAiff = ChunkFile::load (aiff);
    const auto wavReference = tmp / "wav-reference.wav";
    const auto aiffReference = tmp / "aiff-reference.wav";
    // References go through the same render as the variants, so the two can be compared bit for
    // bit. WAV and AIFF each need their own because they are written at 24 and 16 bits.
    ASSERT_EQ (renderTransparent (wav, wavReference).exitCode, cli::exitOk);
    ASSERT_EQ (renderTransparent (aiff, aiffReference).exitCode, cli::exitOk);

    struct Case
    {
        const char* name;
        // Writes the variant to the path it is given. An ASSERT_ that fails inside ends only this
        // function, not the case that called it.
        std::function<void (const juce::File&)> make;
        const juce::File& sameAs;
        const char* says; // in a note or warning; "" for none
    };
    const Case cases[] = {
        { "streamed.wav",
          [&] (const juce::File& f) {
              // A writer that cannot seek back leaves the largest 32-bit value in both size
              // fields. The audio itself is complete.
              plainWav.save (f, 0xFFFFFFFFu, { { "data", 0xFFFFFFFFu } });
          },
          wavReference, "has no data size in its header (written as a stream): read the audio to the end of the file, 0:01.0" },
        { "piped.wav",
          [&] (const juce::File& f) {
              // Other stream writers leave zeros there, which must not be taken for an empty file.
              plainWav.save (f, 0u, { { "data", 0u } });
          },
          wavReference, "has no data size in its header" },
        { "short-riff.wav", [&] (const juce::File& f) { plainWav.save (f, 36u); }, wavReference,
          "has a RIFF size of 36 bytes, less than its chunks hold: read to the end of its data chunk" },
        { "named.wave", [&] (const juce::File& f) { plainWav.save (f); }, wavReference, "" },
        { "plain.bw64.wav",
          [&] (const juce::File& f)
          {
              // Only the first four bytes change. All sizes stay true, so this file differs from
              // the plain WAV in its form alone.
              auto d = plainWav.bytes();
              std::memcpy (d.getData(), "BW64", 4);
              f.replaceWithData (d.getData(), d.getSize());
          },
          wavReference, "" },
        { "sizes-in-ds64.wav",
          [&] (const juce::File& f)
          {
              // BW64 with its sizes in a ds64 chunk, as files over 4 GB have them.
              auto big = plainWav;
              big.form = "BW64";
              // The placeholder chunk is turned into ds64 where it stands, so the chunk order and
              // the length of the file do not change.
              auto* junk = big.find ("JUNK");
              ASSERT_NE (junk, nullptr);
              junk->id = "ds64";
              // Clears the fields not set below, so that they read as zero.
              junk->body.fillWith (0);
              const auto data = (std::uint64_t) big.find ("data")->body.getSize();
              // Taken after the chunk is renamed, though the length is the same either way; the 8
              // bytes left out are the form id and its size field.
              const auto riff = (std::uint64_t) big.bytes().getSize() - 8;
              junk->body.copyFrom (&riff, 0, 8); // little-endian, as the test machine is
              // In a ds64 chunk the 64-bit RIFF size comes first and the data size follows at byte
              // 8.
              junk->body.copyFrom (&data, 8, 8);
              // All bits set in the 32-bit fields tells a reader to take the sizes from ds64.
              big.save (f, 0xFFFFFFFFu, { { "data", 0xFFFFFFFFu } });
          },
          wavReference, "" },
        { "ssnd-first.aiff",
          [&] (const juce::File& f)
          {
              auto reordered = plainAiff;
              // Puts the audio ahead of COMM, so the reader meets the samples before it knows
              // their format. The stable form keeps the other chunks in their order.
              std::stable_partition (reordered.chunks.begin(), reordered.chunks.end(), [] (const Chunk& c) { return c.id == "SSND"; });
              reordered.save (f);
          },
          aiffReference, "" },
        { "compressed-none.aifc",
          [&] (const juce::File& f)
          {
              auto aifc = plainAiff;
              aifc.type = "AIFC";
              auto* comm = aifc.find ("COMM");
              ASSERT_NE (comm, nullptr);
              // The length is given because the text holds zero bytes: four for the compression
              // type, one for the empty name's length and one to keep the chunk even. This comes
              // before the insertion below, which would invalidate `comm`.
              comm->body.append ("NONE\0\0", 6); // no compression, an empty name
              const std::uint8_t version[4] = { 0xA2, 0x80, 0x51, 0x40 };
              aifc.chunks.insert (aifc.chunks.begin(), Chunk { "FVER", juce::MemoryBlock (version, 4) });
              aifc.save (f);
          },
          aiffReference, "" },
    };

    // A case of its own, so that a failed ASSERT_ ends only that case.
    const auto check = [&] (const auto& c)
    {
        SCOPED_TRACE (c.name);
        const auto input = tmp / c.name;
        c.make (input);
        const auto output = tmp / "out.wav";
        const auto outcome = renderTransparent (input, output);
        ASSERT_EQ (outcome.exitCode, cli::exitOk) << outcome.message;
        const auto remarks = outcome.notes.joinIntoString ("\n");
        // An empty expectation is strict: an ordinary variant must be read without any remark at
        // all.
        if (*c.says == 0)
            EXPECT_TRUE (remarks.isEmpty()) << remarks;
        else
            EXPECT_TRUE (remarks.contains (c.says)) << remarks;
        // Holds for the cases with a note as well: a wrong size in the header must not be reported
        // as lost audio.
        EXPECT_FALSE (remarks.contains ("missing")) << remarks;
        expectSameAudio (output, c.sameAs);
    };
    for (const auto& c : cases)
        check (c);
}

TEST (CliContent, FilesAreReadByWhatTheyHoldNotByTheirName)
{
    TempDir tmp;
    const double rate = 44100;
    const auto tone = testsig::sine (330, 1.0, rate, 0.5f);
    writeAudio (tmp / "tone.wav", { tone }, rate);
    writeAudio (tmp / "tone.flac", { tone }, rate);
    writeAudio (tmp / "tone.aiff", { tone }, rate);
    encodeMp3 (tmp / "tone.wav", tmp / "tone.mp3", { "-b", "96" });

    struct Case
    {
        const char* real;
        const char* named;
        const char* says;
    };
    const Case readable[] = {
        { "tone.flac", "flac.wav", "holds FLAC data: read as FLAC" }, { "tone.mp3", "mp3.wav", "holds MP3 data: read as MP3" },
        { "tone.aiff", "aiff.wav", "holds AIFF data: read as AIFF" }, { "tone.wav", "wav.flac", "holds WAV data: read as WAV" },
        { "tone.wav", "wav.mp3", "holds WAV data: read as WAV" },
    };
    // A case of its own, so that a failed ASSERT_ ends only that case.
    const auto check = [&] (const auto& c)
    {
        SCOPED_TRACE (c.named);
        const auto input = tmp / c.named;
        ASSERT_TRUE ((tmp / c.real).copyFileTo (input));
        const auto output = tmp / "out.wav";
        const auto reference = tmp / "reference.wav";
        const auto outcome = renderTransparent (input, output);
        ASSERT_EQ (outcome.exitCode, cli::exitOk) << outcome.message;
        // The remark must name the input by its full path as well as the format found in it.
        EXPECT_TRUE (outcome.notes.joinIntoString ("\n").contains ("'" + input.getFullPathName() + "' " + c.says))
            << outcome.notes.joinIntoString ("\n");
        // The same bytes rendered under their proper name are the reference, so even the lossy MP3
        // can be compared exactly.
        ASSERT_EQ (renderTransparent (tmp / c.real, reference).exitCode, cli::exitOk);
        expectSameAudio (output, reference);
    };
    for (const auto& c : readable)
        check (c);

    // What elocita does not read is named.
    struct Unread
    {
        const char* named;
        juce::MemoryBlock bytes;
        const char* says;
    };
    // Only the opening bytes of each file are given, with no audio. In the Ogg page, 6 + 20 + 2
    // bytes form the page header, and its last byte, 0x13, is the packet's length: 8 for
    // "OpusHead" plus 11 zeros make 19.
    const Unread unread[] = {
        { "episode.mp3",
          juce::MemoryBlock ("\0\0\0\x20"
                             "ftypM4A \0\0\0\0M4A mp42isom\0\0\0\0\0\0\0\0",
                             32),
          "holds MPEG-4 audio" },
        { "episode.ogg",
          blockOf (std::string ("OggS\0\x02", 6) + std::string (20, '\0')
                   + "\x01\x13"
                     "OpusHead"
                   + std::string (11, '\0')),
          "holds Opus audio in an Ogg container" },
    };
    for (const auto& c : unread)
    {
        SCOPED_TRACE (c.named);
        const auto input = tmp / c.named;
        input.replaceWithData (c.bytes.getData(), c.bytes.getSize());
        const auto outcome = renderTransparent (input, tmp / "out.wav");
        EXPECT_EQ (outcome.exitCode, cli::exitFailure);
        EXPECT_TRUE (outcome.message.contains (c.says)) << outcome.message;
    }
}

// Builds an input chunk by chunk, renders it, takes the output apart with the same loader and
// compares what was carried. The case without metadata expects an empty list, so a chunk added by
// the renderer fails it.
TEST (CliWavMetadata, RecorderChunksComeThroughByteForByteAndNothingIsAdded)
{
    TempDir tmp;
    const double rate = 48000;
    const auto tone = testsig::sine (440, 0.5, rate, 0.5f);

    // A field recorder's take: bext, iXML beyond ASWG, INFO with an odd-length value in the
    // middle, and one more INFO list after the audio.
    const std::string ixml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<BWFXML><IXML_VERSION>2.10</IXML_VERSION>"
                             "<PROJECT>Harbour</PROJECT><SCENE>12A</SCENE><TAKE>4</TAKE><NOTE>wind on mic 2</NOTE>"
                             "<SPEED><TIMECODE_RATE>25/1</TIMECODE_RATE></SPEED></BWFXML>\n";
    // All zeros to begin with. The replacements below put in as many characters as they take out,
    // so every later field keeps its offset.
    std::string bext (602, '\0');
    bext.replace (0, 6, "take 4");
    bext.replace (320, 10, "2024-05-01");
    // Little-endian, these four bytes read 0x0A4CB800, which is 172800000. At 48 kHz that is 3600
    // s, one hour after midnight.
    bext[338] = (char) 0x00; // time reference, low bytes: 172800000 samples
    bext[339] = (char) 0xB8;
    bext[340] = (char) 0x4C;
    bext[341] = (char) 0x0A;
    std::string info = "INFO";
    for (const auto& [key, value] :
         { std::pair<std::string, std::string> { "INAM", "Episode 12" }, { "ICMT", "odd" }, { "IART", "The Show" } })
    {
        // The stated size counts the closing zero but not the pad. "Episode 12" has 10 letters, so
        // it states 11 and takes up 12 bytes with its pad; "odd" states 4 and needs none.
        const auto size = (std::uint32_t) value.size() + 1;
        info += key + std::string ((const char*) &size, 4) + value + '\0' + (size % 2 != 0 ? std::string (1, '\0') : "");
    }
    const std::string trailingInfo = std::string ("INFO") + "ISFT" + std::string ("\x04\0\0\0", 4) + "rec";

    struct Case
    {
        const char* name;
        int bits;
        bool metadata;
    };
    // A case of its own, so that a failed ASSERT_ ends only that case.
    const auto check = [&] (const auto& c)
    {
        SCOPED_TRACE (c.name);
        const auto plain = tmp / "plain.wav";
        if (c.bits == 32)
        {
            // JUCE writes 32 bits as float: integers written through its integer path, then
            // marked as integer PCM, as a recorder writes them.
            juce::WavAudioFormat wavFormat;
            // JUCE's file output stream appends to an existing file, so the previous case's file
            // has to go first.
            plain.deleteFile();
            auto stream = plain.createOutputStream();
            // On success the writer owns the stream, which is why the pointer is released only
            // after the check. The writer is destroyed at the end of this block, so its header is
            // complete before the file is loaded below.
            std::unique_ptr<juce::AudioFormatWriter> writer (wavFormat.createWriterFor (stream.get(), rate, 2, 32, {}, 0));
            ASSERT_NE (writer, nullptr);
            stream.release();
            // Full-scale 32-bit integers; the tone peaks at 0.5, so the scaled values stay well
            // inside the range.
            std::vector<int> ints (tone.size());
            for (size_t i = 0; i < tone.size(); ++i)
                ints[i] = juce::roundToInt (tone[i] * 2147483647.0);
            // The null pointer ends JUCE's list of channels. Both channels share one buffer.
            const int* channels[] = { ints.data(), ints.data(), nullptr };
            writer->write (channels, (int) ints.size());
        }
        else
            writeAudio (plain, { tone, tone }, rate, c.bits);
        auto take = ChunkFile::load (plain);
        if (c.bits == 32)
        {
            auto& fmt = take.find ("fmt ")->body;
            // A fmt body of 40 bytes or more is the extensible layout, where the tag that tells
            // integer from float begins at byte 24; otherwise it is at byte 0. Tag 1 is integer
            // PCM.
            const auto tagAt = fmt.getSize() >= 40 ? 24u : 0u; // extensible: the sub-format's tag
            static_cast<std::uint8_t*> (fmt.getData())[tagAt] = 1;
        }
        std::vector<Chunk> expected;
        if (c.metadata)
        {
            expected = { { "bext", blockOf (bext) }, { "iXML", blockOf (ixml) }, { "LIST", blockOf (info) } };
            // Goes in after the first two chunks, so the list must already hold at least two. The
            // later push_back puts one more LIST at the very end of the file.
            take.chunks.insert (take.chunks.begin() + 2, expected.begin(), expected.end());
            take.chunks.push_back ({ "LIST", blockOf (trailingInfo) });
            expected.push_back (take.chunks.back());
        }
        const auto input = tmp / "take.wav";
        take.save (input);

        const auto output = tmp / "out.wav";
        const auto outcome = renderTransparent (input, output);
        ASSERT_EQ (outcome.exitCode, cli::exitOk) << outcome.message;

        const auto written = ChunkFile::load (output);
        EXPECT_EQ (written.form, "RIFF");
        juce::MemoryBlock raw;
        output.loadFileAsData (raw);
        // The field at byte 4 leaves out the 8 bytes before its own content, so it must equal the
        // file's length minus 8.
        EXPECT_EQ ((juce::int64) juce::ByteOrder::littleEndianInt (static_cast<const char*> (raw.getData()) + 4), output.getSize() - 8)
            << "the RIFF size";

        std::vector<Chunk> carried;
        juce::StringArray ids;
        for (const auto& chunk : written.chunks)
        {
            ids.add (chunk.id);
            // These three ids belong to the container and the audio; whatever else is there must
            // have come from the input.
            if (chunk.id != "JUNK" && chunk.id != "fmt " && chunk.id != "data")
                carried.push_back (chunk);
        }
        // The audio closes the output, so the list that followed it in the input has to be moved
        // in front of it. Its place among the carried chunks is still last.
        EXPECT_EQ (ids[ids.size() - 1], "data") << ids.joinIntoString (" ");
        ASSERT_EQ (carried.size(), expected.size()) << ids.joinIntoString (" ");
        for (size_t i = 0; i < carried.size(); ++i)
        {
            EXPECT_EQ (carried[i].id, expected[i].id);
            // JUCE compares both size and content here, so a dropped pad or a changed final byte
            // fails.
            EXPECT_TRUE (carried[i].body == expected[i].body) << carried[i].id;
        }

        // JUCE reads the result: the sample format and the audio survive, and its metadata
        // matches the input's.
        juce::WavAudioFormat format;
        // The stream is handed over to the reader; `true` has it deleted as well if the file
        // cannot be opened.
        std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (output.createInputStream().release(), true));
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->bitsPerSample, (unsigned) c.bits);
        // Matters for the 32-bit take, which could otherwise come out as float with the same bit
        // count.
        EXPECT_FALSE (reader->usesFloatingPointData);
        EXPECT_EQ (reader->lengthInSamples, (juce::int64) tone.size());
        if (c.metadata)
        {
            EXPECT_EQ (reader->metadataValues[juce::WavAudioFormat::bwavTimeReference], "172800000");
            EXPECT_EQ (reader->metadataValues[juce::WavAudioFormat::bwavDescription], "take 4");
            EXPECT_EQ (reader->metadataValues[juce::WavAudioFormat::riffInfoTitle], "Episode 12");
        }
        EXPECT_NEAR (readAudio (output).getSample (1, 1000), tone[1000], 1.0e-4);
    };
    for (const auto& c : { Case { "24-bit take", 24, true }, Case { "32-bit integer take", 32, true }, Case { "plain 24-bit", 24, false } })
        check (c);
}

// A broadcast WAV's bext chunk of version 2 states its loudness: the output's must state the
// output's, measured by libebur128 here, with every other byte of the chunk as it came.
TEST (CliWavMetadata, BextLoudnessStatesTheOutputs)
{
    TempDir tmp;
    const double rate = 48000;
    const auto speech = testsig::continuousSpeech (6.0, rate, 7);
    std::string bext (602, '\0');
    bext.replace (0, 6, "take 9");
    // The version is a 16-bit little-endian number at byte 346, so its high byte stays zero.
    bext[346] = 2; // version 2
    // Values are in hundredths, in this order: integrated loudness, loudness range, true peak,
    // highest momentary and highest short-term loudness.
    const std::int16_t stale[] = { -3520, 1210, -150, -2800, -3000 }; // what the input said: -35.2 LUFS and so on
    // Five 16-bit values fill bytes 412 to 421, the only stretch the output may change.
    std::memcpy (&bext[412], stale, sizeof (stale));

    writeAudio (tmp / "plain.wav", { speech }, rate, 24);
    auto take = ChunkFile::load (tmp / "plain.wav");
    take.chunks.insert (take.chunks.begin() + 1, Chunk { "bext", blockOf (bext) });
    const auto input = tmp / "take.wav";
    take.save (input);

    // The second run asks for another loudness, so the figures must follow the finished output
    // rather than the input. Both runs write to the same file, hence -y.
    for (const auto& extra : { juce::StringArray {}, juce::StringArray { "--loudness", "-23" } })
    {
        SCOPED_TRACE (extra.joinIntoString (" "));
        const auto output = tmp / "out.wav";
        juce::StringArray args { "-y", input.getFullPathName(), output.getFullPathName() };
        args.addArray (extra, 0);
        const auto run = runCli (args);
        ASSERT_EQ (run.exitCode, 0) << run.output;

        const auto written = ChunkFile::load (output);
        // `find` is not const, so it needs a copy that can be changed.
        auto written2 = written;
        const auto* chunk = written2.find ("bext");
        ASSERT_NE (chunk, nullptr);
        ASSERT_EQ (chunk->body.getSize(), bext.size());
        const auto* body = static_cast<const char*> (chunk->body.getData());
        EXPECT_EQ (std::memcmp (body, bext.data(), 412), 0);
        // Resumes at byte 422, after the five values, and covers the remaining 180 bytes.
        EXPECT_EQ (std::memcmp (body + 422, bext.data() + 422, bext.size() - 422), 0);
        std::int16_t stated[5];
        // Copied out rather than read through a cast pointer, which avoids any question of
        // alignment.
        std::memcpy (stated, body + 412, sizeof (stated));

        const auto audio = readAudio (output);
        auto* state = ebur128_init (1, (unsigned long) rate,
                                    EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK | EBUR128_MODE_M | EBUR128_MODE_S);
        // Minus infinity gives way to any reading, so the first full window always sets the
        // maximum.
        double maxMomentary = -HUGE_VAL, maxShortTerm = -HUGE_VAL;
        // Steps of 4800 samples are 100 ms at 48 kHz. A remainder shorter than one step is not
        // measured.
        for (int pos = 0; pos + 4800 <= audio.getNumSamples(); pos += 4800)
        {
            ebur128_add_frames_float (state, audio.getReadPointer (0, pos), 4800);
            double m = 0, s = 0;
            // The momentary window is 400 ms, so readings count from the fourth block on, when pos
            // is 14400. Earlier ones would cover a window that is only partly filled.
            if (ebur128_loudness_momentary (state, &m) == EBUR128_SUCCESS && pos >= 4800 * 3)
                maxMomentary = std::max (maxMomentary, m);
            // The short-term window is 3 s, or 30 blocks: it is first full when pos reaches 29 *
            // 4800 = 139200.
            if (ebur128_loudness_shortterm (state, &s) == EBUR128_SUCCESS && pos >= 4800 * 29)
                maxShortTerm = std::max (maxShortTerm, s);
        }
        double integrated = 0, range = 0, peak = 0;
        ebur128_loudness_global (state, &integrated);
        ebur128_loudness_range (state, &range);
        // The peak comes back as a linear amplitude; the comparison below turns it into decibels,
        // with 1.0 as 0 dB.
        ebur128_true_peak (state, 0, &peak);
        ebur128_destroy (&state);
        // Dividing by 100 undoes the stored scale: -2300 stands for -23.0 LUFS.
        EXPECT_NEAR (stated[0] / 100.0, integrated, 0.1);
        EXPECT_NEAR (stated[1] / 100.0, range, 0.3);
        EXPECT_NEAR (stated[2] / 100.0, 20.0 * std::log10 (peak), 0.3);
        EXPECT_NEAR (stated[3] / 100.0, maxMomentary, 0.2);
        EXPECT_NEAR (stated[4] / 100.0, maxShortTerm, 0.2);
    }
}
