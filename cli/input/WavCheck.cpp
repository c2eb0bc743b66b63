#include "common/Text.h"
#include "formats/ByteOrder.h"
#include "formats/RiffChunks.h"
#include "input/FormatChecks.h"

#include <algorithm>
#include <cstring>

namespace cli
{

namespace
{
    juce::String wavEncodingName (int tag, int bits)
    {
        switch (tag)
        {
        case 1:
            return juce::String (bits) + "-bit integer PCM";
        case 3:
            return juce::String (bits) + "-bit float";
        case 2:
            return "Microsoft ADPCM";
        case 6:
            return "A-law";
        case 7:
            return "mu-law";
        case 0x11:
            return "IMA ADPCM";
        case 0x31:
            return "GSM 6.10";
        case 0x50:
            return "MPEG audio";
        case 0x55:
            return "MPEG Layer 3 (MP3 in WAV)";
        default:
            return "encoding 0x" + juce::String::toHexString (tag).paddedLeft ('0', 4);
        }
    }

    std::vector<std::uint8_t> le32Bytes (std::uint32_t v)
    {
        return { (std::uint8_t) v, (std::uint8_t) (v >> 8), (std::uint8_t) (v >> 16), (std::uint8_t) (v >> 24) };
    }
    std::vector<std::uint8_t> le64Bytes (std::uint64_t v)
    {
        auto bytes = le32Bytes ((std::uint32_t) v);
        const auto high = le32Bytes ((std::uint32_t) (v >> 32));
        bytes.insert (bytes.end(), high.begin(), high.end());
        return bytes;
    }

    // A tag some programs append to any file: no loss when it lies outside the RIFF chunk.
    bool isTagAt (juce::FileInputStream& in, juce::int64 position)
    {
        std::uint8_t id[3];
        return readAt (in, position, id, 3) && (std::memcmp (id, "ID3", 3) == 0 || std::memcmp (id, "TAG", 3) == 0);
    }

    // What the chunks before the data chunk said.
    struct WavHeader
    {
        bool bw64 = false, rf64 = false;
        std::uint64_t riffSize = 0;
        std::uint64_t ds64RiffSize = 0, ds64DataSize = 0;
        juce::int64 ds64Body = -1; // JUCE-7.0.5: JUCE's reader takes a ds64 chunk only as the first one
        int tag = -1, channels = 0, bits = 0, blockAlign = 0;
        std::uint32_t rate = 0;
        bool zeroedFmt = false;
    };

    // The data chunk against the file: its declared size, the bytes after its header, and how
    // many of them make whole frames.
    struct WavData
    {
        std::uint64_t size = 0, available = 0, frameBytes = 0, toEnd = 0;
        bool streamed = false;
    };

    bool readFmt (juce::FileInputStream& in, juce::int64 body, std::uint64_t size, WavHeader& h, InputCheck& result)
    {
        std::uint8_t f[40] {};
        const auto want = (int) std::min<std::uint64_t> (size, 40);
        if (size < 16 || ! readAt (in, body, f, want))
        {
            result.error = "the fmt chunk is cut short";
            return false;
        }
        h.zeroedFmt = std::all_of (f, f + 16, [] (std::uint8_t b) { return b == 0; });
        h.tag = le16 (f);
        h.channels = le16 (f + 2);
        h.rate = le32 (f + 4);
        h.blockAlign = le16 (f + 12);
        h.bits = le16 (f + 14);
        if (h.tag == 0xFFFE && size >= 40)
            h.tag = le16 (f + 24); // the sub-format's first bytes carry the plain tag
        return true;
    }

    // The fmt chunk, as the data chunk needs it.
    bool checkFmt (const WavHeader& h, InputCheck& result)
    {
        if (h.tag < 0)
        {
            result.error = "the data chunk comes before any fmt chunk";
            return false;
        }
        if (h.zeroedFmt)
        {
            result.error = "the fmt chunk is zeroed (no encoding, channels or sample rate)";
            return false;
        }
        if (h.channels == 0 || h.rate == 0 || h.blockAlign == 0)
        {
            result.error = "the fmt chunk is damaged (" + juce::String (h.channels) + " channels, " + juce::String (h.rate) + " Hz, "
                           + juce::String (h.blockAlign) + "-byte frames)";
            return false;
        }
        // JUCE-7.0.5: JUCE's reader fills a layout of more channels than its channel mask names with
        // channel types past the end of their enumeration; the renderer takes mono and stereo only.
        if (h.channels > 2)
        {
            result.error = "it has " + juce::String (h.channels) + " channels: only mono and stereo files are supported";
            return false;
        }

        const bool intOk = h.tag == 1 && (h.bits == 8 || h.bits == 16 || h.bits == 24 || h.bits == 32);
        const bool floatOk = h.tag == 3 && h.bits == 32;
        if (! intOk && ! floatOk)
        {
            result.error = "its encoding, " + wavEncodingName (h.tag, h.bits)
                           + ", is not supported (WAV: 8, 16, 24 or 32-bit integer, or 32-bit float)";
            return false;
        }
        if (h.blockAlign != h.channels * h.bits / 8)
        {
            result.error = "the fmt chunk's frame size (" + juce::String (h.blockAlign) + " bytes) does not match "
                           + juce::String (h.channels) + " channels of " + juce::String (h.bits) + " bits";
            return false;
        }
        return true;
    }

    // JUCE-7.0.5: JUCE's reader trusts the sizes of the chunks after the data chunk, which no check
    // walks: one running past the end of the file has it allocate the gigabytes it claims, or loop
    // at the end of the file forever. The renderer takes nothing after the audio from it, so the
    // RIFF chunk it is shown ends with the data chunk.
    std::uint64_t endingWithData (std::uint64_t riffSize, juce::int64 body, const WavData& d, juce::int64 fileSize)
    {
        const auto dataEnd = body + (juce::int64) std::min (d.size, d.available) + (juce::int64) (d.size & 1);
        return std::min (riffSize, (std::uint64_t) std::min (dataEnd, fileSize) - 8);
    }

    // JUCE-7.0.5: The chunks JUCE's reader parses into its metadata, which the renderer never uses (the
    // metadata copy reads them itself): shown to it under another name, they are skipped. Its XML
    // parser reads past the end of an iXML or axml text with a cut UTF-8 sequence.
    bool parsedByJuce (const juce::String& name)
    {
        return juce::StringArray { "bext", "smpl", "inst", "INST", "cue ", "axml", "iXML", "LIST", "acid", "Trkn" }.contains (name);
    }

    // Written to a pipe or by a recorder that streams: the sizes are left at 0 or 0xFFFFFFFF,
    // and the audio runs to the end of the file (as sox and libsndfile read it). RF64 keeps its
    // sizes in the ds64 chunk.
    void checkDs64Sizes (const WavHeader& h, juce::int64 body, juce::int64 fileSize, WavData& d, InputCheck& result)
    {
        if (d.size == 0xFFFFFFFF)
            d.size = h.ds64DataSize;
        d.streamed = d.available > 0 && (d.size == 0 || d.size == ~std::uint64_t {});
        if (d.streamed)
        {
            d.size = d.toEnd;
            result.headerFixes.push_back ({ h.ds64Body + 8, le64Bytes (d.size) });
        }
        else if (d.size != h.ds64DataSize)
        {
            // JUCE-7.0.5: JUCE's reader takes the ds64 chunk's data size even where the data chunk gives
            // one of its own (anything but 0xFFFFFFFF), which is the one that counts: it is shown that.
            result.headerFixes.push_back ({ h.ds64Body + 8, le64Bytes (d.size) });
        }
        auto riffSize = h.ds64RiffSize;
        if (d.streamed || h.ds64RiffSize + 8 < (std::uint64_t) body + std::min (d.size, d.available))
            riffSize = (std::uint64_t) fileSize - 8;
        riffSize = endingWithData (riffSize, body, d, fileSize);
        if (riffSize != h.ds64RiffSize)
            result.headerFixes.push_back ({ h.ds64Body, le64Bytes (riffSize) });
    }

    void checkRiffSizes (juce::FileInputStream& in, const WavHeader& h, juce::int64 body, juce::int64 fileSize, WavData& d,
                         InputCheck& result)
    {
        const auto riffSize = h.riffSize;
        const bool riffUnset = riffSize == 0 || riffSize == 0xFFFFFFFF;
        const auto riffEnd = (juce::int64) riffSize + 8;
        d.streamed = d.available > 0 && (d.size == 0xFFFFFFFF || (d.size == 0 && (riffUnset || riffEnd <= body)));
        if (d.streamed)
        {
            // A RIFF file holds at most 4 GB; the rest cannot be addressed.
            d.toEnd = std::min<std::uint64_t> (d.toEnd, 0xFFFFFFFFu / d.frameBytes * d.frameBytes);
            d.size = d.toEnd;
            result.headerFixes.push_back ({ body - 4, le32Bytes ((std::uint32_t) d.size) });
        }
        const auto dataEnd = body + (juce::int64) std::min<std::uint64_t> (d.size, d.available);
        auto riffAsRead = riffSize;
        if (d.streamed || riffSize == 0 || riffEnd < dataEnd)
            riffAsRead = (std::uint64_t) std::min<juce::int64> (fileSize - 8, (juce::int64) 0xFFFFFFFF);
        riffAsRead = endingWithData (riffAsRead, body, d, fileSize);
        if (riffAsRead != riffSize)
            result.headerFixes.push_back ({ 4, le32Bytes ((std::uint32_t) riffAsRead) });

        if (! d.streamed && ! riffUnset && riffEnd < dataEnd)
            result.warnings.add ("has a RIFF size of " + describeSize ((juce::int64) riffSize)
                                 + ", less than its chunks hold: read to the end of its data chunk");
        else if (! d.streamed && ! riffUnset && riffEnd < fileSize && ! isTagAt (in, riffEnd))
            result.warnings.add ("has a RIFF size of " + describeSize ((juce::int64) riffSize) + ", the file holds "
                                 + describeSize (fileSize - 8) + ": the " + describeSize (fileSize - riffEnd) + " after it were not read");
    }

    // The data chunk: how much audio the header declares and how much of it the file holds.
    void checkData (juce::FileInputStream& in, const WavHeader& h, juce::int64 body, std::uint64_t size, juce::int64 fileSize,
                    InputCheck& result)
    {
        WavData d;
        d.size = size;
        d.available = (std::uint64_t) std::max<juce::int64> (0, fileSize - body);
        d.frameBytes = (std::uint64_t) h.blockAlign;
        d.toEnd = d.available / d.frameBytes * d.frameBytes;
        const auto available = d.available, frameBytes = d.frameBytes;

        // BW64 is RF64 by another name; without a ds64 chunk either is laid out as RIFF.
        const bool sizesInDs64 = h.rf64 && h.ds64Body >= 0;
        if (h.bw64 || (h.rf64 && ! sizesInDs64))
        {
            const char* asRead = sizesInDs64 ? "RF64" : "RIFF";
            result.headerFixes.push_back ({ 0, { asRead, asRead + 4 } });
        }

        if (sizesInDs64)
            checkDs64Sizes (h, body, fileSize, d, result);
        else
            checkRiffSizes (in, h, body, fileSize, d, result);

        result.declaredFrames = (juce::int64) (d.size / frameBytes);
        if (d.streamed)
        {
            result.decodableFrames = result.declaredFrames;
            result.notes.add ("has no data size in its header (written as a stream): read the audio to the end of the file, "
                              + describeTime ((double) result.declaredFrames / h.rate)
                              + (d.toEnd < available / frameBytes * frameBytes ? " (the first 4 GB)" : ""));
        }
        else if (d.size > available)
        {
            result.decodableFrames = (juce::int64) (available / frameBytes);
            result.damage = "the data chunk claims " + describeSize ((juce::int64) d.size) + ", the file holds "
                            + describeSize ((juce::int64) available);
        }
    }

    // A chunk before the data chunk must leave room for what follows it.
    bool fits (const RiffChunk& chunk, juce::int64 fileSize, InputCheck& result)
    {
        if (chunk.next() <= fileSize)
            return true;
        result.error = "the '" + chunkName (chunk.id) + "' chunk claims " + describeSize ((juce::int64) chunk.declaredSize)
                       + ", the file ends after " + describeSize (fileSize);
        return false;
    }
} // namespace

void checkWav (juce::FileInputStream& in, juce::int64 fileSize, InputCheck& result)
{
    std::uint8_t head[12];
    if (! readAt (in, 0, head, 12))
    {
        result.error = "the file ends inside its RIFF header";
        return;
    }
    WavHeader h;
    h.bw64 = std::memcmp (head, "BW64", 4) == 0;
    h.rf64 = std::memcmp (head, "RF64", 4) == 0 || h.bw64;
    if (std::memcmp (head + 8, "WAVE", 4) != 0)
        return; // not a WAV: left to the readers
    h.riffSize = le32 (head + 4);

    // The walk stops at the data chunk, or at what ends the file's use; it keeps the ds64 sizes.
    StreamRiffSource source (in);
    const auto walk = walkRiff (source,
                                [&] (const RiffChunk& chunk, const RiffWalk& sofar)
                                {
                                    const auto name = chunkName (chunk.id);
                                    const std::uint64_t size = chunk.declaredSize;
                                    if (name == "fmt " && h.tag >= 0)
                                    {
                                        // The first fmt chunk counts. JUCE's reader would take each one
                                        // after it too, and a later one describes audio it never checked.
                                        result.headerFixes.push_back ({ chunk.at, { 'J', 'U', 'N', 'K' } });
                                        return fits (chunk, fileSize, result);
                                    }
                                    if (name == "fmt ")
                                        return readFmt (in, chunk.body(), size, h, result) && fits (chunk, fileSize, result);
                                    if (name == "data")
                                    {
                                        h.ds64RiffSize = sofar.ds64RiffSize;
                                        h.ds64DataSize = sofar.ds64DataSize;
                                        h.ds64Body = sofar.firstDs64Body;
                                        if (checkFmt (h, result))
                                            checkData (in, h, chunk.body(), size, fileSize, result);
                                        return false;
                                    }
                                    if (size > 0 && parsedByJuce (name)) // an empty chunk of another name would end its walk
                                        result.headerFixes.push_back ({ chunk.at, { 'J', 'U', 'N', 'K' } });
                                    else if (size == 0 && ! parsedByJuce (name))
                                        // JUCE-7.0.5: An empty chunk it does not know ends JUCE's walk before the data chunk, and
                                        // the audio reads as empty; an empty iXML chunk it parses to nothing and walks on.
                                        result.headerFixes.push_back ({ chunk.at, { 'i', 'X', 'M', 'L' } });
                                    return fits (chunk, fileSize, result);
                                });
    if (walk.stop != RiffStop::visitor)
    {
        result.error = h.tag < 0 ? "the file has no fmt chunk (it ends after " + describeSize (fileSize) + ")"
                                 : "the file has no data chunk (it ends after " + describeSize (fileSize) + ")";
        if (h.tag >= 0 && fileSize <= 64)
            result.error = "the file is a header without audio (" + describeSize (fileSize) + ")";
    }
}

} // namespace cli
