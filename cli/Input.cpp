#include "Input.h"

#include "Mp3Reader.h"

#include <FLAC/stream_decoder.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace cli
{

juce::String describeSize (juce::int64 bytes)
{
    if (bytes < 1024)
        return juce::String (bytes) + " bytes";
    const char* units[] = { "kB", "MB", "GB", "TB" };
    auto value = (double) bytes / 1024.0;
    int unit = 0;
    while (value >= 1024.0 && unit < 3)
    {
        value /= 1024.0;
        ++unit;
    }
    return juce::String (value, 1) + " " + units[unit];
}

juce::String describeTime (double seconds)
{
    const auto tenths = (juce::int64) std::floor (std::max (0.0, seconds) * 10.0);
    const auto minutes = tenths / 600;
    const auto rest = tenths - minutes * 600;
    return juce::String (minutes) + ":" + juce::String (rest / 10).paddedLeft ('0', 2) + "." + juce::String (rest % 10);
}

namespace
{
    using Bytes = std::vector<std::uint8_t>;

    std::uint32_t le32 (const std::uint8_t* p)
    {
        return (std::uint32_t) p[0] | (std::uint32_t) p[1] << 8 | (std::uint32_t) p[2] << 16 | (std::uint32_t) p[3] << 24;
    }
    std::uint16_t le16 (const std::uint8_t* p) { return (std::uint16_t) (p[0] | p[1] << 8); }
    std::uint32_t be32 (const std::uint8_t* p)
    {
        return (std::uint32_t) p[0] << 24 | (std::uint32_t) p[1] << 16 | (std::uint32_t) p[2] << 8 | (std::uint32_t) p[3];
    }
    std::uint16_t be16 (const std::uint8_t* p) { return (std::uint16_t) (p[0] << 8 | p[1]); }
    std::uint64_t le64 (const std::uint8_t* p) { return (std::uint64_t) le32 (p) | (std::uint64_t) le32 (p + 4) << 32; }

    bool readAt (juce::FileInputStream& in, juce::int64 position, void* into, int bytes)
    {
        return in.setPosition (position) && in.read (into, bytes) == bytes;
    }

    juce::String chunkName (const std::uint8_t* p)
    {
        juce::String name;
        for (int i = 0; i < 4; ++i)
            name << (p[i] >= 32 && p[i] < 127 ? (juce::juce_wchar) p[i] : (juce::juce_wchar) '?');
        return name;
    }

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

    void checkWav (juce::FileInputStream& in, juce::int64 fileSize, InputCheck& result)
    {
        std::uint8_t head[12];
        if (! readAt (in, 0, head, 12))
        {
            result.error = "the file ends inside its RIFF header";
            return;
        }
        const bool bw64 = std::memcmp (head, "BW64", 4) == 0;
        const bool rf64 = std::memcmp (head, "RF64", 4) == 0 || bw64;
        if (std::memcmp (head + 8, "WAVE", 4) != 0)
            return; // not a WAV: left to the readers
        const std::uint64_t riffSize = le32 (head + 4);

        std::uint64_t ds64RiffSize = 0, ds64DataSize = 0;
        juce::int64 ds64Body = -1; // JUCE's reader takes a ds64 chunk only as the first one
        int tag = -1, channels = 0, bits = 0, blockAlign = 0;
        std::uint32_t rate = 0;
        bool zeroedFmt = false;

        juce::int64 pos = 12;
        for (;;)
        {
            std::uint8_t ch[8];
            if (pos + 8 > fileSize || ! readAt (in, pos, ch, 8))
            {
                result.error = tag < 0 ? "the file has no fmt chunk (it ends after " + describeSize (fileSize) + ")"
                                       : "the file has no data chunk (it ends after " + describeSize (fileSize) + ")";
                if (tag >= 0 && fileSize <= 64)
                    result.error = "the file is a header without audio (" + describeSize (fileSize) + ")";
                return;
            }
            const auto name = chunkName (ch);
            std::uint64_t size = le32 (ch + 4);
            const auto body = pos + 8;

            if (name == "ds64" && size >= 16)
            {
                std::uint8_t d[16];
                if (readAt (in, body, d, 16))
                {
                    ds64RiffSize = le64 (d);
                    ds64DataSize = le64 (d + 8);
                    if (pos == 12)
                        ds64Body = body;
                }
            }
            else if (name == "fmt ")
            {
                std::uint8_t f[40] {};
                const auto want = (int) std::min<std::uint64_t> (size, 40);
                if (size < 16 || ! readAt (in, body, f, want))
                {
                    result.error = "the fmt chunk is cut short";
                    return;
                }
                zeroedFmt = std::all_of (f, f + 16, [] (std::uint8_t b) { return b == 0; });
                tag = le16 (f);
                channels = le16 (f + 2);
                rate = le32 (f + 4);
                blockAlign = le16 (f + 12);
                bits = le16 (f + 14);
                if (tag == 0xFFFE && size >= 40)
                    tag = le16 (f + 24); // the sub-format's first bytes carry the plain tag
            }
            else if (name == "data")
            {
                if (tag < 0)
                {
                    result.error = "the data chunk comes before any fmt chunk";
                    return;
                }
                if (zeroedFmt)
                {
                    result.error = "the fmt chunk is zeroed (no encoding, channels or sample rate)";
                    return;
                }
                if (channels == 0 || rate == 0 || blockAlign == 0)
                {
                    result.error = "the fmt chunk is damaged (" + juce::String (channels) + " channels, " + juce::String (rate) + " Hz, " +
                                   juce::String (blockAlign) + "-byte frames)";
                    return;
                }

                const bool intOk = tag == 1 && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
                const bool floatOk = tag == 3 && bits == 32;
                if (! intOk && ! floatOk)
                {
                    result.error = "its encoding, " + wavEncodingName (tag, bits) +
                                   ", is not supported (WAV: 8, 16, 24 or 32-bit integer, or 32-bit float)";
                    return;
                }
                if (blockAlign != channels * bits / 8)
                {
                    result.error = "the fmt chunk's frame size (" + juce::String (blockAlign) + " bytes) does not match " +
                                   juce::String (channels) + " channels of " + juce::String (bits) + " bits";
                    return;
                }

                const auto available = (std::uint64_t) std::max<juce::int64> (0, fileSize - body);
                const auto frameBytes = (std::uint64_t) blockAlign;
                auto toEnd = available / frameBytes * frameBytes;

                // BW64 is RF64 by another name; without a ds64 chunk either is laid out as RIFF.
                const bool sizesInDs64 = rf64 && ds64Body >= 0;
                if (bw64 || (rf64 && ! sizesInDs64))
                {
                    const char* asRead = sizesInDs64 ? "RF64" : "RIFF";
                    result.headerFixes.push_back ({ 0, { asRead, asRead + 4 } });
                }

                // Written to a pipe or by a recorder that streams: the sizes are left at 0 or
                // 0xFFFFFFFF, and the audio runs to the end of the file (as sox and libsndfile read it).
                bool streamed = false;
                if (sizesInDs64)
                {
                    if (size == 0xFFFFFFFF)
                        size = ds64DataSize;
                    streamed = available > 0 && (size == 0 || size == ~std::uint64_t {});
                    if (streamed)
                    {
                        size = toEnd;
                        result.headerFixes.push_back ({ ds64Body + 8, le64Bytes (size) });
                    }
                    if (streamed || ds64RiffSize + 8 < (std::uint64_t) body + std::min (size, available))
                        result.headerFixes.push_back ({ ds64Body, le64Bytes ((std::uint64_t) fileSize - 8) });
                }
                else
                {
                    const bool riffUnset = riffSize == 0 || riffSize == 0xFFFFFFFF;
                    const auto riffEnd = (juce::int64) riffSize + 8;
                    streamed = available > 0 && (size == 0xFFFFFFFF || (size == 0 && (riffUnset || riffEnd <= body)));
                    if (streamed)
                    {
                        // A RIFF file holds at most 4 GB; the rest cannot be addressed.
                        toEnd = std::min<std::uint64_t> (toEnd, 0xFFFFFFFFu / frameBytes * frameBytes);
                        size = toEnd;
                        result.headerFixes.push_back ({ body - 4, le32Bytes ((std::uint32_t) size) });
                    }
                    const auto dataEnd = body + (juce::int64) std::min<std::uint64_t> (size, available);
                    if (streamed || riffSize == 0 || riffEnd < dataEnd)
                        result.headerFixes.push_back (
                            { 4, le32Bytes ((std::uint32_t) std::min<juce::int64> (fileSize - 8, (juce::int64) 0xFFFFFFFF)) });

                    if (! streamed && ! riffUnset && riffEnd < dataEnd)
                        result.warnings.add ("has a RIFF size of " + describeSize ((juce::int64) riffSize) +
                                             ", less than its chunks hold: read to the end of its data chunk");
                    else if (! streamed && ! riffUnset && riffEnd < fileSize && ! isTagAt (in, riffEnd))
                        result.warnings.add ("has a RIFF size of " + describeSize ((juce::int64) riffSize) + ", the file holds " +
                                             describeSize (fileSize - 8) + ": the " + describeSize (fileSize - riffEnd) +
                                             " after it were not read");
                }

                result.declaredFrames = (juce::int64) (size / frameBytes);
                if (streamed)
                {
                    result.decodableFrames = result.declaredFrames;
                    result.notes.add ("has no data size in its header (written as a stream): read the audio to the end of the file, " +
                                      describeTime ((double) result.declaredFrames / rate) +
                                      (toEnd < available / frameBytes * frameBytes ? " (the first 4 GB)" : ""));
                }
                else if (size > available)
                {
                    result.decodableFrames = (juce::int64) (available / frameBytes);
                    result.damage = "the data chunk claims " + describeSize ((juce::int64) size) + ", the file holds " +
                                    describeSize ((juce::int64) available);
                }
                return;
            }

            const auto next = body + (juce::int64) size + (juce::int64) (size & 1);
            if (next > fileSize)
            {
                result.error = "the '" + name + "' chunk claims " + describeSize ((juce::int64) size) + ", the file ends after " +
                               describeSize (fileSize);
                return;
            }
            pos = next;
        }
    }

    // AIFF allows its chunks in any order: COMM and SSND are looked for wherever they are.
    void checkAiff (juce::FileInputStream& in, juce::int64 fileSize, InputCheck& result)
    {
        std::uint8_t head[12];
        if (! readAt (in, 0, head, 12))
        {
            result.error = "the file ends inside its FORM header";
            return;
        }
        const bool aifc = std::memcmp (head + 8, "AIFC", 4) == 0;
        if (! aifc && std::memcmp (head + 8, "AIFF", 4) != 0)
            return;

        int channels = -1, bits = 0;
        std::uint32_t frames = 0;
        juce::int64 ssndBody = -1;
        std::uint64_t ssndSize = 0;
        juce::int64 pos = 12;
        while (channels < 0 || ssndBody < 0)
        {
            std::uint8_t ch[8];
            if (pos + 8 > fileSize || ! readAt (in, pos, ch, 8))
                break;
            const auto name = chunkName (ch);
            const std::uint64_t size = be32 (ch + 4);
            const auto body = pos + 8;

            if (name == "COMM")
            {
                std::uint8_t c[22] {};
                if (size < 18 || ! readAt (in, body, c, (int) std::min<std::uint64_t> (size, 22)))
                {
                    result.error = "the COMM chunk is cut short";
                    return;
                }
                channels = be16 (c);
                frames = be32 (c + 2);
                bits = be16 (c + 6);
                if (std::all_of (c, c + 18, [] (std::uint8_t b) { return b == 0; }))
                {
                    result.error = "the COMM chunk is zeroed (no channels, sample rate or sample size)";
                    return;
                }
                if (aifc && size >= 22)
                {
                    const auto compression = chunkName (c + 18);
                    if (! juce::StringArray { "NONE", "twos", "sowt", "fl32", "FL32" }.contains (compression))
                    {
                        result.error = "its AIFF-C compression '" + compression + "' is not supported (uncompressed and 32-bit float are)";
                        return;
                    }
                }
                if (channels == 0 || bits == 0 || bits > 32)
                {
                    result.error =
                        "the COMM chunk is damaged (" + juce::String (channels) + " channels, " + juce::String (bits) + "-bit samples)";
                    return;
                }
            }
            else if (name == "SSND")
            {
                ssndBody = body;
                ssndSize = size;
            }

            const auto next = body + (juce::int64) size + (juce::int64) (size & 1);
            if (next > fileSize)
            {
                if (name == "SSND" || (channels >= 0 && ssndBody >= 0))
                    break; // a cut SSND: how much of it is there is worked out below
                result.error = "the '" + name + "' chunk claims " + describeSize ((juce::int64) size) + ", the file ends after " +
                               describeSize (fileSize);
                return;
            }
            pos = next;
        }

        if (channels < 0)
        {
            result.error = "the file has no COMM chunk";
            return;
        }
        if (ssndBody < 0)
        {
            result.error = "the file has no SSND chunk (no audio)";
            return;
        }

        std::uint8_t s[8];
        if (! readAt (in, ssndBody, s, 8))
        {
            result.error = "the SSND chunk is cut short";
            return;
        }
        const auto start = ssndBody + 8 + be32 (s);
        const auto frameBytes = (std::uint64_t) channels * (std::uint64_t) ((bits + 7) / 8);
        const auto needed = (std::uint64_t) frames * frameBytes;
        const auto available = (std::uint64_t) std::max<juce::int64> (0, fileSize - start);
        const auto chunkHolds = ssndSize >= 8 ? ssndSize - 8 : 0;
        result.declaredFrames = frames;
        if (needed > available || chunkHolds > available)
        {
            result.decodableFrames = (juce::int64) (available / frameBytes);
            result.damage = "the header declares " + describeSize ((juce::int64) std::max (needed, chunkHolds)) +
                            " of audio, the file holds " + describeSize ((juce::int64) available);
        }
        else if (chunkHolds < needed)
        {
            // JUCE's reader stops at the end of SSND when COMM came first; so does the render
            // when SSND did.
            result.decodableFrames = (juce::int64) (chunkHolds / frameBytes);
        }
    }

    // Decodes the whole stream with libFLAC, whose errors JUCE's reader swallows.
    struct FlacCheck
    {
        std::uint64_t declared = 0, decoded = 0, firstErrorAt = 0;
        unsigned rate = 0;
        bool error = false;
        juce::String errorText;

        static FLAC__StreamDecoderWriteStatus write (const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const*,
                                                     void* self)
        {
            auto& c = *static_cast<FlacCheck*> (self);
            c.decoded += frame->header.blocksize;
            return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
        }

        static void metadata (const FLAC__StreamDecoder*, const FLAC__StreamMetadata* m, void* self)
        {
            auto& c = *static_cast<FlacCheck*> (self);
            if (m->type == FLAC__METADATA_TYPE_STREAMINFO)
            {
                c.declared = m->data.stream_info.total_samples;
                c.rate = m->data.stream_info.sample_rate;
            }
        }

        static void onError (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* self)
        {
            auto& c = *static_cast<FlacCheck*> (self);
            if (c.error)
                return;
            c.error = true;
            c.firstErrorAt = c.decoded;
            c.errorText = FLAC__StreamDecoderErrorStatusString[status];
        }
    };

    void checkFlac (const juce::File& file, InputCheck& result)
    {
        auto* decoder = FLAC__stream_decoder_new();
        if (decoder == nullptr)
            return;
        FLAC__stream_decoder_set_md5_checking (decoder, true);

        FlacCheck c;
        if (FLAC__stream_decoder_init_file (decoder, file.getFullPathName().toRawUTF8(), FlacCheck::write, FlacCheck::metadata,
                                            FlacCheck::onError, &c) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        {
            FLAC__stream_decoder_delete (decoder);
            result.error = "libFLAC cannot open it";
            return;
        }

        const bool finished = FLAC__stream_decoder_process_until_end_of_stream (decoder);
        const bool md5Ok = FLAC__stream_decoder_finish (decoder);
        FLAC__stream_decoder_delete (decoder);

        const auto rate = c.rate > 0 ? (double) c.rate : 48000.0;
        if (c.rate == 0)
        {
            result.error = "its FLAC stream info is missing or damaged";
            return;
        }

        result.declaredFrames = c.declared > 0 ? (juce::int64) c.declared : -1;
        if (c.error || ! finished)
        {
            result.decodableFrames = (juce::int64) c.firstErrorAt;
            result.damage = "FLAC frame error at " + describeTime ((double) c.firstErrorAt / rate) + " (" +
                            juce::String (c.errorText).replace ("FLAC__STREAM_DECODER_ERROR_STATUS_", "").toLowerCase().replace ("_", " ") +
                            ")";
        }
        else if (c.declared > 0 && c.decoded < c.declared)
        {
            result.decodableFrames = (juce::int64) c.decoded;
            result.damage = "the FLAC stream declares " + describeTime ((double) c.declared / rate) + ", the file holds " +
                            describeTime ((double) c.decoded / rate) + " (cut short)";
        }
        else if (! md5Ok)
        {
            result.decodableFrames = (juce::int64) c.decoded;
            result.damage = "the decoded audio does not match the file's MD5 signature";
        }
        else
        {
            result.decodableFrames = (juce::int64) c.decoded;
        }
    }

    // Decodes the whole stream: vorbisfile reports a damaged page as a hole, which JUCE's reader
    // passes over silently.
    void checkOgg (const juce::File& file, InputCheck& result)
    {
        OggVorbis_File vf;
        if (ov_fopen (file.getFullPathName().toRawUTF8(), &vf) != 0)
            return; // not Vorbis: left to the readers
        const auto* info = ov_info (&vf, -1);
        const double rate = info != nullptr && info->rate > 0 ? (double) info->rate : 48000.0;
        const auto declared = ov_pcm_total (&vf, -1);

        std::int64_t decoded = 0;
        for (;;)
        {
            float** pcm = nullptr;
            int section = 0;
            const auto n = ov_read_float (&vf, &pcm, 4096, &section);
            if (n == 0)
                break;
            if (n < 0)
            {
                result.decodableFrames = decoded;
                result.damage = "Ogg Vorbis stream damaged at " + describeTime ((double) decoded / rate) +
                                (n == OV_HOLE ? " (missing or corrupt pages)" : " (undecodable data)");
                break;
            }
            decoded += n;
        }
        ov_clear (&vf);

        result.declaredFrames = declared >= 0 ? (juce::int64) declared : -1;
        if (result.damage.isEmpty())
            result.decodableFrames = decoded;
    }
    // An MPEG audio frame header at `position`, with the frame's length in bytes (0 for free format).
    bool mpegFrameAt (juce::FileInputStream& in, juce::int64 position, int& frameBytes)
    {
        std::uint8_t h[4];
        if (! readAt (in, position, h, 4) || h[0] != 0xFF || (h[1] & 0xE0) != 0xE0)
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
        const int rate = (rateIndex == 0 ? 44100 : rateIndex == 1 ? 48000 : 32000) >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
        const int bitrate = kbps[mpeg1 ? 0 : 1][layer][bitrateIndex] * 1000;
        if (layer == 0)
            frameBytes = (12 * bitrate / rate + padding) * 4;
        else
            frameBytes = (layer == 2 && ! mpeg1 ? 72 : 144) * bitrate / rate + padding;
        return true;
    }

    // What the file holds, from its first bytes. `other` names a format recognised but not read.
    Content sniff (juce::FileInputStream& in, juce::int64 fileSize, const std::uint8_t* magic, juce::String& other)
    {
        const auto is = [magic] (const char* id, int at = 0) { return std::memcmp (magic + at, id, std::strlen (id)) == 0; };
        if ((is ("RIFF") || is ("RF64") || is ("BW64")) && is ("WAVE", 8))
            return Content::wav;
        if (is ("FORM") && (is ("AIFF", 8) || is ("AIFC", 8)))
            return Content::aiff;
        if (is ("fLaC"))
            return Content::flac;
        if (is ("OggS"))
        {
            // The first packet names the codec; it follows the page's segment table.
            std::uint8_t segments = 0, packet[8] {};
            if (readAt (in, 26, &segments, 1) && readAt (in, 27 + segments, packet, 8))
            {
                if (std::memcmp (packet, "\x01vorbis", 7) == 0)
                    return Content::oggVorbis;
                other = std::memcmp (packet, "OpusHead", 8) == 0       ? "Opus audio in an Ogg container"
                        : std::memcmp (packet, "\x7f" "FLAC", 5) == 0 ? "FLAC audio in an Ogg container"
                        : std::memcmp (packet, "Speex", 5) == 0        ? "Speex audio in an Ogg container"
                                                                         : "an Ogg stream that is not Vorbis";
            }
            return Content::unknown;
        }

        // ID3v2 tags (maybe several) come before MP3 frames, and sometimes before FLAC.
        juce::int64 pos = 0;
        bool tagged = false;
        for (std::uint8_t h[10]; readAt (in, pos, h, 10) && std::memcmp (h, "ID3", 3) == 0;)
        {
            const auto size = (juce::int64) (h[6] & 0x7f) << 21 | (h[7] & 0x7f) << 14 | (h[8] & 0x7f) << 7 | (h[9] & 0x7f);
            pos += 10 + size + ((h[5] & 0x10) != 0 ? 10 : 0);
            tagged = true;
        }
        std::uint8_t afterTags[4] {};
        if (tagged && readAt (in, pos, afterTags, 4) && std::memcmp (afterTags, "fLaC", 4) == 0)
            return Content::flac;
        int frameBytes = 0;
        if (mpegFrameAt (in, pos, frameBytes))
        {
            // Untagged, a second frame where the first ends makes sure of it.
            int unused = 0;
            if (tagged || frameBytes == 0 || pos + frameBytes + 4 > fileSize || mpegFrameAt (in, pos + frameBytes, unused))
                return Content::mpeg;
        }
        if (tagged)
            return Content::mpeg; // libmpg123 looks past padding after the tag for the first frame

        if (is ("ftyp", 4))
            other = "MPEG-4 audio (M4A: AAC or ALAC)";
        else if (magic[0] == 0xFF && (magic[1] & 0xF6) == 0xF0)
            other = "AAC audio (ADTS)";
        else if (is ("caff"))
            other = "Core Audio Format (CAF)";
        else if (is ("wvpk"))
            other = "WavPack audio";
        return Content::unknown;
    }

    juce::String contentName (Content content)
    {
        switch (content)
        {
        case Content::wav:
            return "WAV";
        case Content::aiff:
            return "AIFF";
        case Content::flac:
            return "FLAC";
        case Content::oggVorbis:
            return "Ogg Vorbis";
        case Content::mpeg:
            return "MP3";
        case Content::unknown:
            break;
        }
        return {};
    }

    bool nameFits (Content content, const juce::File& file)
    {
        switch (content)
        {
        case Content::wav:
            return file.hasFileExtension ("wav;wave;bwf");
        case Content::aiff:
            return file.hasFileExtension ("aif;aiff;aifc");
        case Content::flac:
            return file.hasFileExtension ("flac");
        case Content::oggVorbis:
            return file.hasFileExtension ("ogg;oga");
        case Content::mpeg:
            return file.hasFileExtension ("mp3;mp2;mp1;mpga;mpa");
        case Content::unknown:
            break;
        }
        return true;
    }

    // The file as JUCE's readers should have seen it: the same bytes, with the header fixed.
    class FixedHeaderStream : public juce::InputStream
    {
    public:
        FixedHeaderStream (std::unique_ptr<juce::InputStream> sourceToUse, std::vector<HeaderFix> fixesToUse)
            : source (std::move (sourceToUse)), fixes (std::move (fixesToUse))
        {
        }

        juce::int64 getTotalLength() override { return source->getTotalLength(); }
        bool isExhausted() override { return source->isExhausted(); }
        juce::int64 getPosition() override { return source->getPosition(); }
        bool setPosition (juce::int64 position) override { return source->setPosition (position); }

        int read (void* destBuffer, int maxBytesToRead) override
        {
            const auto from = source->getPosition();
            const auto got = source->read (destBuffer, maxBytesToRead);
            for (const auto& fix : fixes)
                for (size_t i = 0; i < fix.bytes.size(); ++i)
                {
                    const auto at = fix.at + (juce::int64) i - from;
                    if (at >= 0 && at < got)
                        static_cast<std::uint8_t*> (destBuffer)[at] = fix.bytes[i];
                }
            return got;
        }

    private:
        std::unique_ptr<juce::InputStream> source;
        std::vector<HeaderFix> fixes;
    };
} // namespace

InputCheck checkInput (const juce::File& file)
{
    InputCheck result;

    if (file.isDirectory())
    {
        result.error = "it is a folder, not an audio file (to render a folder, give -o DIR)";
        return result;
    }
    if (! file.exists())
    {
        result.error = "no such file";
        return result;
    }
    if (::access (file.getFullPathName().toRawUTF8(), R_OK) != 0)
    {
        result.error = errno == EACCES ? juce::String ("permission denied") : juce::String (std::strerror (errno));
        return result;
    }

    juce::FileInputStream in (file);
    if (in.failedToOpen())
    {
        result.error = in.getStatus().getErrorMessage().toLowerCase();
        return result;
    }

    const auto fileSize = in.getTotalLength();
    std::uint8_t magic[12] {};
    if (fileSize < 12 || ! readAt (in, 0, magic, 12))
    {
        result.error = fileSize == 0 ? "the file is empty" : "the file is too short to be audio (" + describeSize (fileSize) + ")";
        return result;
    }

    // By content, whatever the name says; an MP3 may start with bytes that are no frame.
    juce::String other;
    result.content = sniff (in, fileSize, magic, other);
    if (result.content == Content::unknown && other.isEmpty() && file.hasFileExtension ("mp3"))
        result.content = Content::mpeg;
    if (other.isNotEmpty())
    {
        result.error = "it holds " + other + ", which elocita does not read (it reads WAV, AIFF, FLAC, Ogg Vorbis and MP3)";
        return result;
    }
    if (result.content != Content::unknown && file.getFileExtension().isNotEmpty() && ! nameFits (result.content, file))
        result.notes.add ("holds " + contentName (result.content) + " data: read as " + contentName (result.content));

    switch (result.content)
    {
    case Content::wav:
        checkWav (in, fileSize, result);
        break;
    case Content::aiff:
        checkAiff (in, fileSize, result);
        break;
    case Content::flac:
        checkFlac (file, result);
        break;
    case Content::oggVorbis:
        checkOgg (file, result);
        break;
    case Content::mpeg:
        checkMp3 (file, result);
        break;
    case Content::unknown:
        break;
    }
    return result;
}

std::unique_ptr<juce::AudioFormatReader> openReader (const juce::File& file, const InputCheck& check)
{
    std::unique_ptr<juce::InputStream> stream = file.createInputStream();
    if (stream == nullptr)
        return {};
    if (! check.headerFixes.empty())
        stream = std::make_unique<FixedHeaderStream> (std::move (stream), check.headerFixes);

    std::unique_ptr<juce::AudioFormat> format;
    switch (check.content)
    {
    case Content::wav:
        format = std::make_unique<juce::WavAudioFormat>();
        break;
    case Content::aiff:
        format = std::make_unique<juce::AiffAudioFormat>();
        break;
    case Content::flac:
        format = std::make_unique<juce::FlacAudioFormat>();
        break;
    case Content::oggVorbis:
        format = std::make_unique<juce::OggVorbisAudioFormat>();
        break;
    case Content::mpeg:
        return createMp3Reader (std::move (stream));
    case Content::unknown:
        return {};
    }
    return std::unique_ptr<juce::AudioFormatReader> (format->createReaderFor (stream.release(), true));
}

juce::StringArray inputRemarks (const InputCheck& check, const juce::String& shownName)
{
    juce::StringArray remarks;
    for (const auto& note : check.notes)
        remarks.add ("'" + shownName + "' " + note);
    for (const auto& warning : check.warnings)
        remarks.add ("warning: '" + shownName + "' " + warning);
    return remarks;
}

} // namespace cli
