#include "Input.h"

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

    void checkWav (juce::FileInputStream& in, juce::int64 fileSize, InputCheck& result)
    {
        std::uint8_t head[12];
        if (! readAt (in, 0, head, 12))
        {
            result.error = "the file ends inside its RIFF header";
            return;
        }
        const bool rf64 = std::memcmp (head, "RF64", 4) == 0 || std::memcmp (head, "BW64", 4) == 0;
        if (std::memcmp (head + 8, "WAVE", 4) != 0)
            return; // not a WAV: left to the readers

        std::uint64_t ds64DataSize = 0;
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
                    ds64DataSize = le64 (d + 8);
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
                if (rf64 && size == 0xFFFFFFFF)
                    size = ds64DataSize;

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
                result.declaredFrames = (juce::int64) (size / (std::uint64_t) blockAlign);
                if (size > available)
                {
                    result.decodableFrames = (juce::int64) (available / (std::uint64_t) blockAlign);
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
        juce::int64 pos = 12;
        for (;;)
        {
            std::uint8_t ch[8];
            if (pos + 8 > fileSize || ! readAt (in, pos, ch, 8))
            {
                result.error = channels < 0 ? "the file has no COMM chunk" : "the file has no SSND chunk (no audio)";
                return;
            }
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
                if (channels < 0)
                {
                    result.error = "the SSND chunk comes before the COMM chunk";
                    return;
                }
                std::uint8_t s[8];
                if (! readAt (in, body, s, 8))
                {
                    result.error = "the SSND chunk is cut short";
                    return;
                }
                const auto start = body + 8 + be32 (s);
                const auto frameBytes = (std::uint64_t) channels * (std::uint64_t) ((bits + 7) / 8);
                const auto needed = (std::uint64_t) frames * frameBytes;
                const auto available = (std::uint64_t) std::max<juce::int64> (0, fileSize - start);
                const auto chunkHolds = size >= 8 ? size - 8 : 0;
                result.declaredFrames = frames;
                if (needed > available || chunkHolds > available)
                {
                    result.decodableFrames = (juce::int64) (available / frameBytes);
                    result.damage = "the header declares " + describeSize ((juce::int64) std::max (needed, chunkHolds)) +
                                    " of audio, the file holds " + describeSize ((juce::int64) available);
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

    if (std::memcmp (magic, "RIFF", 4) == 0 || std::memcmp (magic, "RF64", 4) == 0 || std::memcmp (magic, "BW64", 4) == 0)
        checkWav (in, fileSize, result);
    else if (std::memcmp (magic, "FORM", 4) == 0)
        checkAiff (in, fileSize, result);
    else if (std::memcmp (magic, "fLaC", 4) == 0)
        checkFlac (file, result);
    else if (std::memcmp (magic, "OggS", 4) == 0)
        checkOgg (file, result);
    else if (std::memcmp (magic, "ID3", 3) == 0 && file.hasFileExtension ("flac"))
        checkFlac (file, result);

    return result;
}

} // namespace cli
