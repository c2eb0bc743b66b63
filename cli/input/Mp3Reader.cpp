#include "input/Mp3Reader.h"

#include "common/FileNames.h"
#include "common/Text.h"
#include "input/CutStream.h"
#include "input/InputCheck.h"

#include <mpg123.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace cli
{

namespace
{
    // libmpg123 reads through these from a juce::InputStream, like JUCE's own readers.
    mpg123_ssize_t readStream (void* handle, void* into, size_t bytes)
    {
        auto& in = *static_cast<juce::InputStream*> (handle);
        size_t done = 0;
        while (done < bytes)
        {
            const auto n = in.read (static_cast<char*> (into) + done, (int) std::min<size_t> (bytes - done, 1 << 20));
            if (n <= 0)
                break;
            done += (size_t) n;
        }
        return (mpg123_ssize_t) done;
    }

    off_t seekStream (void* handle, off_t offset, int whence)
    {
        auto& in = *static_cast<juce::InputStream*> (handle);
        juce::int64 target = offset;
        if (whence == SEEK_CUR)
            target += in.getPosition();
        else if (whence == SEEK_END)
        {
            const auto total = in.getTotalLength();
            if (total < 0)
                return -1;
            target += total;
        }
        if (target < 0 || ! in.setPosition (target))
            return -1;
        return (off_t) in.getPosition();
    }

    long state (mpg123_handle* handle, mpg123_state key)
    {
        long value = -1;
        double unused = 0;
        return mpg123_getstate (handle, key, &value, &unused) == MPG123_OK ? value : -1;
    }

    class Mp3Reader : public juce::AudioFormatReader
    {
    public:
        // strict: stop at the first frame that is not where the last one ended, rather than
        // searching for the next one (the check uses it to find where a file goes bad).
        Mp3Reader (juce::InputStream* in, bool strict) : juce::AudioFormatReader (in, "MP3 file")
        {
            static const bool initialised = mpg123_init() == MPG123_OK; // a no-op in libmpg123 >= 1.27, needed before
            if (! initialised)
                return;
            int error = 0;
            handle = mpg123_new (nullptr, &error);
            if (handle == nullptr)
                return;

            long flags = MPG123_QUIET | MPG123_GAPLESS | MPG123_FORCE_FLOAT;
            if (strict)
                flags |= MPG123_NO_RESYNC;
            // After a seek, enough frames are decoded ahead to refill the bit reservoir: at 32 kbps
            // a frame may take its data from up to six frames back (the default is fewer).
            constexpr long framesBeforeSeek = 16;
            if (mpg123_param (handle, MPG123_FLAGS, flags, 0.0) != MPG123_OK
                || mpg123_param (handle, MPG123_PREFRAMES, framesBeforeSeek, 0.0) != MPG123_OK
                || mpg123_replace_reader_handle (handle, readStream, seekStream, nullptr) != MPG123_OK
                || mpg123_open_handle (handle, input) != MPG123_OK)
                return;

            long rate = 0;
            int channels = 0, encoding = 0;
            if (mpg123_getformat (handle, &rate, &channels, &encoding) != MPG123_OK || encoding != MPG123_ENC_FLOAT_32 || rate <= 0
                || channels < 1)
                return;
            gapless = state (handle, MPG123_ENC_DELAY) >= 0;
            padding = gapless ? std::max (0L, state (handle, MPG123_ENC_PADDING)) : 0;
            // Before the scan, the length is what the LAME/Info header declares; the scan counts
            // the frames that are there.
            const auto headerLength = (juce::int64) mpg123_length (handle);
            declaredFrames = gapless && headerLength > 0 ? headerLength : -1;
            // The strict pass of the check counts for itself; a scan would stop at a bad frame.
            if (! strict && mpg123_scan (handle) != MPG123_OK)
                return;

            sampleRate = (double) rate;
            numChannels = (unsigned int) channels;
            bitsPerSample = 32;
            usesFloatingPointData = true;
            lengthInSamples = std::max<juce::int64> (0, (juce::int64) mpg123_length (handle));
            decoded.resize ((size_t) (blockFrames * channels));
            opened = true;
        }

        ~Mp3Reader() override
        {
            if (handle != nullptr)
            {
                mpg123_close (handle);
                mpg123_delete (handle);
            }
        }

        bool readSamples (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer, juce::int64 startSampleInFile,
                          int numSamples) override
        {
            clearSamplesBeyondAvailableLength (destSamples, numDestChannels, startOffsetInDestBuffer, startSampleInFile, numSamples,
                                               lengthInSamples);
            if (numSamples <= 0)
                return true;

            if (startSampleInFile != position && ! seek (startSampleInFile))
                return false;

            const int channels = (int) numChannels;
            while (numSamples > 0)
            {
                // Frames decoded before an error are delivered first; the error stops the next read.
                if (available == 0 && ! decodeMore() && available == 0 && changedTo.isEmpty())
                    return false;
                if (available == 0)
                {
                    // The stream ended early: silence, as JUCE's readers give past the data.
                    for (int c = 0; c < numDestChannels; ++c)
                        if (destSamples[c] != nullptr)
                            std::fill_n (reinterpret_cast<float*> (destSamples[c]) + startOffsetInDestBuffer, numSamples, 0.0f);
                    return true;
                }

                const auto n = std::min (available, numSamples);
                for (int c = 0; c < numDestChannels; ++c)
                {
                    if (destSamples[c] == nullptr)
                        continue;
                    auto* out = reinterpret_cast<float*> (destSamples[c]) + startOffsetInDestBuffer;
                    if (c >= channels)
                    {
                        std::fill_n (out, n, 0.0f);
                        continue;
                    }
                    const auto* in = decoded.data() + (size_t) (next * channels + c);
                    for (int i = 0; i < n; ++i)
                        out[i] = in[(size_t) (i * channels)];
                }
                next += n;
                available -= n;
                position += n;
                startOffsetInDestBuffer += n;
                numSamples -= n;
            }
            return true;
        }

        // The frames decoded so far without an error, the whole stream when it decodes; and the
        // error that stopped it, if any.
        juce::int64 decodeAll (juce::String& error)
        {
            juce::int64 total = 0;
            while (decodeMore())
            {
                if (available == 0)
                    return total;
                total += available;
            }
            total += available;
            const auto code = mpg123_errcode (handle);
            error = changedTo.isNotEmpty()                                     ? "the stream changes to " + changedTo
                    : code == MPG123_OUT_OF_SYNC || code == MPG123_RESYNC_FAIL ? juce::String ("no frame where the last one ended")
                                                                               : juce::String (mpg123_plain_strerror (code)).toLowerCase();
            return total;
        }

        bool opened = false;
        juce::String changedTo; // the format a stitched-on stream changed to
        bool gapless = false; // the LAME/Info header gave the encoder delay and padding
        juce::int64 declaredFrames = -1; // what that header declares, trimmed
        long padding = 0; // the encoder's padding at the end, as that header records it

    private:
        static constexpr int blockFrames = 4096;
        mpg123_handle* handle = nullptr;
        std::vector<float> decoded; // interleaved
        int next = 0, available = 0;
        juce::int64 position = 0; // the frame `next` holds

        bool seek (juce::int64 frame)
        {
            const auto reached = mpg123_seek (handle, (off_t) frame, SEEK_SET);
            if (reached < 0)
                return false;
            position = (juce::int64) reached;
            next = available = 0;
            return position == frame;
        }

        // The next frames into `decoded`; none at the end of the stream. False on an error, with
        // what decoded before it.
        bool decodeMore()
        {
            if (changedTo.isNotEmpty())
            {
                available = 0;
                return false;
            }
            for (;;)
            {
                size_t bytes = 0;
                const auto result =
                    mpg123_read (handle, reinterpret_cast<unsigned char*> (decoded.data()), decoded.size() * sizeof (float), &bytes);
                next = 0;
                available = (int) (bytes / (sizeof (float) * numChannels));
                if (result != MPG123_NEW_FORMAT)
                    return result == MPG123_OK || result == MPG123_DONE;

                // A stream stitched onto another at a different rate or channel count (or a
                // false frame found while resyncing) ends what this reader delivers.
                long rate = 0;
                int channels = 0, encoding = 0;
                mpg123_getformat (handle, &rate, &channels, &encoding);
                if ((double) rate != sampleRate || channels != (int) numChannels || encoding != MPG123_ENC_FLOAT_32)
                    changedTo = juce::String (rate) + " Hz, " + juce::String (channels) + (channels == 1 ? " channel" : " channels");
                if (available > 0 || changedTo.isNotEmpty())
                    return available > 0;
            }
        }
    };

    std::unique_ptr<Mp3Reader> open (std::unique_ptr<juce::InputStream> stream, bool strict)
    {
        if (stream == nullptr)
            return {};
        auto reader = std::make_unique<Mp3Reader> (stream.release(), strict);
        if (! reader->opened)
            return {};
        return reader;
    }
    // Where the frames of the stream begin: after any ID3v2 tags, or (as libmpg123 looks) the
    // first place within 64 kB where a few frames follow one another.
    juce::int64 readFrameHeader (juce::InputStream& in, juce::int64 at, MpegFrame& frame)
    {
        std::uint8_t h[4];
        return in.setPosition (at) && in.read (h, 4) == 4 && parseMpegFrame (h, frame) && frame.bytes > 0 ? frame.bytes : 0;
    }

    // `count` frames of one stream, each where the last one ends, all inside the file.
    bool framesFollow (juce::InputStream& in, juce::int64 at, juce::int64 fileSize, int count)
    {
        MpegFrame first, frame;
        for (int i = 0; i < count; ++i)
        {
            const auto bytes = readFrameHeader (in, at, i == 0 ? first : frame);
            if (bytes == 0 || at + bytes > fileSize || (i > 0 && ! frame.sameStream (first)))
                return false;
            at += bytes;
        }
        return true;
    }

    juce::int64 firstFrame (juce::InputStream& in, juce::int64 fileSize)
    {
        juce::int64 pos = 0;
        for (std::uint8_t h[10]; in.setPosition (pos) && in.read (h, 10) == 10 && std::memcmp (h, "ID3", 3) == 0;)
            pos += 10 + ((juce::int64) (h[6] & 0x7f) << 21 | (h[7] & 0x7f) << 14 | (h[8] & 0x7f) << 7 | (h[9] & 0x7f))
                   + ((h[5] & 0x10) != 0 ? 10 : 0);
        for (const auto end = std::min (fileSize, pos + 65536); pos < end; ++pos)
            if (framesFollow (in, pos, fileSize, 3))
                return pos;
        return -1;
    }

    // A LAME/Info or Xing header in a layer III frame: the first frame of an encoder's stream.
    bool holdsInfoHeader (juce::InputStream& in, juce::int64 at, const MpegFrame& frame)
    {
        const int sideInfo = frame.version == 3 ? (frame.mono ? 17 : 32) : (frame.mono ? 9 : 17);
        char id[4] {};
        return frame.layer == 2 && in.setPosition (at + 4 + sideInfo) && in.read (id, 4) == 4
               && (std::memcmp (id, "Xing", 4) == 0 || std::memcmp (id, "Info", 4) == 0);
    }

    // The frames of the stream walked from the first, as far as they follow one another whole.
    struct FrameWalk
    {
        juce::int64 end = -1; // where the last whole frame ends; -1 when no walk was possible
        std::vector<juce::int64> joins; // the frame numbers where another encoder's stream begins
        MpegFrame first;
    };

    FrameWalk walkFrames (juce::InputStream& in, juce::int64 fileSize)
    {
        FrameWalk walk;
        auto pos = firstFrame (in, fileSize);
        if (pos < 0 || readFrameHeader (in, pos, walk.first) == 0)
            return walk;
        MpegFrame frame;
        for (juce::int64 n = 0;; ++n)
        {
            const auto bytes = readFrameHeader (in, pos, frame);
            if (bytes == 0 || ! frame.sameStream (walk.first) || pos + bytes > fileSize)
                break;
            if (n > 0 && holdsInfoHeader (in, pos, frame))
                walk.joins.push_back (n);
            pos += bytes;
        }
        walk.end = pos;
        return walk;
    }

    // Where frames of some stream follow one another again at or after `from`, -1 when nowhere.
    juce::int64 nextFrames (juce::InputStream& in, juce::int64 from, juce::int64 fileSize)
    {
        juce::BufferedInputStream buffered (in, 1 << 16);
        for (auto pos = from; pos + 4 <= fileSize; ++pos)
            if (framesFollow (buffered, pos, fileSize, 3))
                return pos;
        return -1;
    }

    // The stretches of damage in the middle: each from where a run of whole frames ends to where
    // frames follow one another again. Whatever follows the last run is not among them.
    std::vector<Stretch> damagedStretches (juce::InputStream& in, juce::int64 fileSize, const FrameWalk& walk)
    {
        std::vector<Stretch> found;
        for (auto end = walk.end; end >= 0 && end < fileSize;)
        {
            const auto next = nextFrames (in, end, fileSize);
            if (next < 0)
                break;
            if (next > end)
                found.emplace_back (end, next);
            MpegFrame first, frame;
            readFrameHeader (in, next, first);
            end = next;
            for (juce::int64 bytes; (bytes = readFrameHeader (in, end, frame)) > 0 && frame.sameStream (first) && end + bytes <= fileSize;)
                end += bytes;
        }
        return found;
    }

    // Bytes after the last whole frame that hold no audio: junk, zeros or a frame cut short, as
    // a cut or a tag editor leaves them (an ID3v1 or APE tag alone is no such thing). 0 when
    // frames of some stream follow there: that is damage in the middle, for --salvage.
    juce::int64 bytesAfterLastFrame (juce::InputStream& in, juce::int64 fileSize, const FrameWalk& walk)
    {
        if (walk.end < 0 || walk.end >= fileSize)
            return 0;
        char tag[8] {};
        const auto rest = fileSize - walk.end;
        if (in.setPosition (walk.end) && in.read (tag, 8) == (int) std::min<juce::int64> (8, rest)
            && ((rest == 128 && std::memcmp (tag, "TAG", 3) == 0) || std::memcmp (tag, "APETAGEX", 8) == 0))
            return 0;
        return nextFrames (in, walk.end, fileSize) >= 0 ? 0 : rest;
    }
} // namespace

bool parseMpegFrame (const std::uint8_t* h, MpegFrame& frame)
{
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0)
        return false;
    const int version = (h[1] >> 3) & 3; // 0: MPEG-2.5, 1: reserved, 2: MPEG-2, 3: MPEG-1
    const int layer = 3 - ((h[1] >> 1) & 3); // 0: layer I, 1: II, 2: III, 3: reserved
    const int bitrateIndex = h[2] >> 4, rateIndex = (h[2] >> 2) & 3, padding = (h[2] >> 1) & 1;
    if (version == 1 || layer == 3 || bitrateIndex == 15 || rateIndex == 3)
        return false;

    static const int kbps[2][3][15] = { { { 0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448 },
                                          { 0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384 },
                                          { 0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320 } },
                                        { { 0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256 },
                                          { 0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160 },
                                          { 0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160 } } };
    const bool mpeg1 = version == 3;
    frame.version = version;
    frame.layer = layer;
    frame.mono = (h[3] >> 6) == 3;
    frame.rate = (rateIndex == 0 ? 44100 : rateIndex == 1 ? 48000 : 32000) >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
    frame.samples = layer == 0 ? 384 : layer == 2 && ! mpeg1 ? 576 : 1152;
    const int bitrate = kbps[mpeg1 ? 0 : 1][layer][bitrateIndex] * 1000;
    if (layer == 0)
        frame.bytes = (12 * bitrate / frame.rate + padding) * 4;
    else
        frame.bytes = (layer == 2 && ! mpeg1 ? 72 : 144) * bitrate / frame.rate + padding;
    return true;
}

std::unique_ptr<juce::AudioFormatReader> createMp3Reader (std::unique_ptr<juce::InputStream> stream)
{
    return open (std::move (stream), false);
}

void checkMp3 (const juce::File& file, InputCheck& result)
{
    // Bytes after the last whole frame are left out of every read; a join is only remarked on.
    FrameWalk walk;
    juce::int64 ignored = 0;
    std::vector<Stretch> damaged;
    if (InputFile in (file); in.openedOk())
    {
        walk = walkFrames (in, in.getTotalLength());
        ignored = bytesAfterLastFrame (in, in.getTotalLength(), walk);
        if (ignored == 0)
            damaged = damagedStretches (in, in.getTotalLength(), walk);
    }
    if (ignored > 0)
        result.dataEnd = walk.end;
    const auto stream = [&file, &result] (const std::vector<Stretch>& cuts)
    {
        std::unique_ptr<juce::InputStream> in = openInputFile (file);
        if (in != nullptr && result.dataEnd >= 0)
            in = std::make_unique<juce::SubregionStream> (in.release(), 0, result.dataEnd, true);
        if (in != nullptr && ! cuts.empty())
            in = std::make_unique<CutStream> (std::move (in), cuts);
        return in;
    };

    auto reader = open (stream ({}), true);
    if (reader == nullptr)
    {
        result.error = "no MPEG audio frame found in it";
        return;
    }
    const auto rate = reader->sampleRate;
    result.declaredFrames = reader->declaredFrames;

    juce::String error;
    const auto decoded = reader->decodeAll (error);
    result.decodableFrames = decoded;

    if (reader->changedTo.isNotEmpty())
    {
        result.damage = "the MPEG stream changes to " + reader->changedTo + " at " + describeTime ((double) decoded / rate)
                        + ", and a file is read at one sample rate and channel count";
        return;
    }

    if (error.isNotEmpty())
    {
        // Where the strict pass stopped is damage only if audio follows: tags after the last
        // frame are no loss.
        // Read on from the next good frame after each stretch of damage, as --salvage will read it.
        auto lenient = open (stream (damaged), false);
        juce::String unused;
        auto whole = lenient != nullptr ? lenient->decodeAll (unused) : decoded;
        auto expected = result.declaredFrames >= 0 ? result.declaredFrames : whole;
        if (expected > decoded)
        {
            result.damage = "bad frame at " + describeTime ((double) decoded / rate) + " (" + error.trimCharactersAtEnd (".") + ")";
            if (! damaged.empty() && lenient != nullptr && whole > decoded)
            {
                juce::int64 skipped = 0;
                for (const auto& [from, to] : damaged)
                    skipped += to - from;
                result.damage << ", " << juce::String (skipped) << " bytes of damage up to the next good frame";
                // Frames left out: the header's padding no longer falls where libmpg123 trims it, so
                // it is trimmed here, less the 529 samples of the decoder's delay that libmpg123
                // moves from the end to the start. Without such a header the skipped bytes say
                // about how much is missing.
                constexpr long decoderDelay = 529;
                whole = std::max (decoded, whole - std::max (0L, lenient->padding - decoderDelay));
                if (result.declaredFrames < 0 && walk.first.bytes > 0)
                    expected = whole + (skipped + walk.first.bytes / 2) / walk.first.bytes * walk.first.samples;
                result.cuts = damaged;
                result.decodableFrames = whole;
            }
            result.declaredFrames = expected;
            return;
        }
    }

    if (result.declaredFrames > decoded)
    {
        result.damage = "MP3 data ends at " + describeTime ((double) decoded / rate) + ", its header declares "
                        + describeTime ((double) result.declaredFrames / rate) + " (cut short)";
        return;
    }

    if (ignored > 0)
        result.notes.add ("ends in " + juce::String (ignored) + " bytes that are no MP3 audio (junk, zeros or a frame cut short): "
                          + "read up to its last whole frame, at " + describeTime ((double) decoded / rate) + ", those bytes ignored");
    if (! walk.joins.empty())
        result.notes.add ("is " + juce::String (walk.joins.size() + 1) + " MP3 streams joined end to end (the next begins at "
                          + describeTime ((double) (walk.joins.front() - (reader->gapless ? 1 : 0)) * walk.first.samples / rate)
                          + "): read as one, and each join keeps the earlier stream's padding and the next one's delay");

    if (! reader->gapless)
    {
        // LAME's usual delay: 576 samples of the encoder and 529 of the decoder.
        constexpr double usualDelay = 576 + 529;
        result.notes.add ("has no LAME/Info header with its encoder delay and padding: they stay in, so the output starts "
                          "that much late (about "
                          + juce::String (juce::roundToInt (usualDelay / rate * 1000.0))
                          + " ms, LAME's usual delay at this rate) and ends on a whole MP3 frame");
    }
}

} // namespace cli
