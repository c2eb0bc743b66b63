#include "Mp3Reader.h"

#include "Input.h"
#include "Text.h"

#include <mpg123.h>

#include <algorithm>
#include <cstdio>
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
                if (available == 0 && ! decodeMore() && changedTo.isEmpty())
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

        // Where the last frame decoded ends in the stream.
        juce::int64 endOfLastFrame()
        {
            mpg123_frameinfo info {};
            if (mpg123_info (handle, &info) != MPG123_OK)
                return -1;
            return (juce::int64) mpg123_framepos (handle) + info.framesize;
        }

        bool opened = false;
        juce::String changedTo; // the format a stitched-on stream changed to
        bool gapless = false; // the LAME/Info header gave the encoder delay and padding
        juce::int64 declaredFrames = -1; // what that header declares, trimmed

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
} // namespace

std::unique_ptr<juce::AudioFormatReader> createMp3Reader (std::unique_ptr<juce::InputStream> stream)
{
    return open (std::move (stream), false);
}

void checkMp3 (const juce::File& file, InputCheck& result)
{
    auto reader = open (file.createInputStream(), true);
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
        // Where the strict pass stopped is damage only if audio follows: tags or stray bytes
        // after the last frame are no loss.
        auto lenient = open (file.createInputStream(), false);
        juce::String unused;
        const auto whole = lenient != nullptr ? lenient->decodeAll (unused) : decoded;
        const auto expected = result.declaredFrames >= 0 ? result.declaredFrames : whole;
        if (expected > decoded)
        {
            result.damage = "bad frame at " + describeTime ((double) decoded / rate) + " (" + error.trimCharactersAtEnd (".") + ")";
            result.declaredFrames = expected;
            return;
        }
    }

    if (error.isEmpty() && result.declaredFrames < 0)
    {
        // With no header declaring the length, a download cut short shows only as a last frame
        // that stops before its end.
        const auto end = reader->endOfLastFrame();
        juce::FileInputStream in (file);
        std::uint8_t next[2] {};
        if (end > 0 && in.openedOk() && in.setPosition (end) && in.read (next, 2) == 2 && next[0] == 0xFF && (next[1] & 0xE0) == 0xE0)
            result.damage = "MP3 data ends at " + describeTime ((double) decoded / rate)
                            + " inside a frame, cut short; no LAME/Info header tells how long it was";
    }

    if (result.declaredFrames > decoded)
        result.damage = "MP3 data ends at " + describeTime ((double) decoded / rate) + ", its header declares "
                        + describeTime ((double) result.declaredFrames / rate) + " (cut short)";

    if (! reader->gapless)
        result.notes.add ("has no LAME/Info header with its encoder delay and padding: they stay in, so the output starts "
                          "that much late (tens of milliseconds) and ends on a whole MP3 frame");
}

} // namespace cli
