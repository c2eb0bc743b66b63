/*
 * Tells from a file's bytes which audio format it holds, and opens a reader on a corrected view of
 * those bytes. checkInput rules out paths that cannot be read, sniffs the content and passes the
 * file to that format's check; the findings gather in one InputCheck. openReader then relies on
 * that InputCheck for the decoder and for the stream layers to put over the file, so it must be
 * given the one made for the same file. inputRemarks turns the notes and warnings into text for
 * the user.
 */
#include "Input.h"

#include "CutStream.h"

#include "ChunkBytes.h"
#include "FormatChecks.h"
#include "Mp3Reader.h"
#include "Text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace cli
{

namespace
{
    // An MPEG audio frame header at `position`, with the frame's length in bytes (0 for free format).
    bool mpegFrameAt (juce::FileInputStream& in, juce::int64 position, int& frameBytes)
    {
        std::uint8_t h[4];
        MpegFrame frame;
        // frameBytes is set only on success; after false it still holds the caller's value.
        if (! readAt (in, position, h, 4) || ! parseMpegFrame (h, frame))
            return false;
        frameBytes = frame.bytes;
        return true;
    }

    // What the file holds, from its first bytes. `other` names a format recognised but not read.
    Content sniff (juce::FileInputStream& in, juce::int64 fileSize, const std::uint8_t* magic, juce::String& other)
    {
        // The furthest test reads four bytes at offset 8, which is why the caller must supply 12
        // bytes of magic.
        const auto is = [magic] (const char* id, int at = 0) { return std::memcmp (magic + at, id, std::strlen (id)) == 0; };
        // RIFF is a general container that also holds video, for one, so the form type at byte 8
        // has to match too.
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
            // An Ogg page header has 27 fixed bytes, the last of them the number of one-byte table
            // entries that follow. With one segment the packet starts at byte 28.
            if (readAt (in, 26, &segments, 1) && readAt (in, 27 + segments, packet, 8))
            {
                if (std::memcmp (packet, "\x01vorbis", 7) == 0)
                    return Content::oggVorbis;
                // The literal with 7f is split because a hex escape would otherwise take the F of
                // FLAC as another digit.
                other = std::memcmp (packet, "OpusHead", 8) == 0 ? "Opus audio in an Ogg container"
                        : std::memcmp (packet,
                                       "\x7f"
                                       "FLAC",
                                       5)
                                == 0
                            ? "FLAC audio in an Ogg container"
                        : std::memcmp (packet, "Speex", 5) == 0 ? "Speex audio in an Ogg container"
                                                                : "an Ogg stream that is not Vorbis";
            }
            return Content::unknown;
        }

        // ID3v2 tags (maybe several) come before MP3 frames, and sometimes before FLAC.
        juce::int64 pos = 0;
        bool tagged = false;
        for (std::uint8_t h[10]; readAt (in, pos, h, 10) && std::memcmp (h, "ID3", 3) == 0;)
        {
            // The tag size is stored with seven bits to a byte: 0, 0, 2, 1 means 2 * 128 + 1 =
            // 257. It leaves out the 10-byte header and the optional 10-byte footer flagged by
            // 0x10, so the next tag or the audio starts 267 or 277 bytes on. Since pos grows by at
            // least 10 each time, the loop ends.
            const auto size = (juce::int64) (h[6] & 0x7f) << 21 | (h[7] & 0x7f) << 14 | (h[8] & 0x7f) << 7 | (h[9] & 0x7f);
            pos += 10 + size + ((h[5] & 0x10) != 0 ? 10 : 0);
            tagged = true;
        }
        std::uint8_t afterTags[4] {};
        // Must come before the MPEG tests: any tagged file that gets past this point is taken for
        // MPEG.
        if (tagged && readAt (in, pos, afterTags, 4) && std::memcmp (afterTags, "fLaC", 4) == 0)
            return Content::flac;
        int frameBytes = 0;
        if (mpegFrameAt (in, pos, frameBytes))
        {
            // Untagged, a second frame where the first ends makes sure of it.
            int unused = 0;
            // The first frame has to do alone when its length is unknown (free format) or the file
            // ends before a second header: a 417-byte frame in a 420-byte file would need 421
            // bytes. Otherwise a chance match of the header bits in other data is turned down
            // here.
            if (tagged || frameBytes == 0 || pos + frameBytes + 4 > fileSize || mpegFrameAt (in, pos + frameBytes, unused))
                return Content::mpeg;
        }
        if (tagged)
            return Content::mpeg; // libmpg123 looks past padding after the tag for the first frame

        // These formats are recognised only to name them in the error. The ADTS mask demands zero
        // layer bits, which MPEG audio frames never have, and ignores the version and checksum
        // bits, so F0, F1, F8 and F9 all match.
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

    // Empty for unknown content, which checkInput rules out before it asks for a name.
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

    // Whether the file's extension is a usual one for its content, in upper or lower case. Unknown
    // content fits any name.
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

    // JUCE-7.0.5: The file as JUCE's readers should have seen it: the same bytes, with the header fixed.
    class FixedHeaderStream : public juce::InputStream
    {
    public:
        FixedHeaderStream (std::unique_ptr<juce::InputStream> sourceToUse, std::vector<HeaderFix> fixesToUse)
            : source (std::move (sourceToUse)), fixes (std::move (fixesToUse))
        {
        }

        // Fixes replace bytes in place and never add or remove any, so length and position are
        // those of the source.
        juce::int64 getTotalLength() override { return source->getTotalLength(); }
        bool isExhausted() override { return source->isExhausted(); }
        juce::int64 getPosition() override { return source->getPosition(); }
        bool setPosition (juce::int64 position) override { return source->setPosition (position); }

        int read (void* destBuffer, int maxBytesToRead) override
        {
            // Has to be taken before the read, which moves the position on.
            const auto from = source->getPosition();
            const auto got = source->read (destBuffer, maxBytesToRead);
            for (const auto& fix : fixes)
                for (size_t i = 0; i < fix.bytes.size(); ++i)
                {
                    // Index of the fixed byte within this read. A fix may straddle two reads: for
                    // four bytes at 40 and a read from 42, the indexes are -2, -1, 0 and 1, so
                    // only the last two are patched here and the earlier read patches the others.
                    // A read that got nothing patches nothing.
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

// Stops at the first obstacle with result.error set, so the order of the tests decides which
// message the user sees. Unknown content alone sets no error here: the caller gets it back as
// Content::unknown.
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
    // access leaves its reason in errno, so it is read before further system calls can overwrite
    // it.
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
    // Twelve bytes are what sniff looks at without reading further.
    if (fileSize < 12 || ! readAt (in, 0, magic, 12))
    {
        result.error = fileSize == 0 ? "the file is empty" : "the file is too short to be audio (" + describeSize (fileSize) + ")";
        return result;
    }

    // By content, whatever the name says; an MP3 may start with bytes that are no frame.
    juce::String other;
    result.content = sniff (in, fileSize, magic, other);
    // The name decides only when the bytes said nothing: an M4A file named .mp3 has set other and
    // is still refused below.
    if (result.content == Content::unknown && other.isEmpty() && file.hasFileExtension ("mp3"))
        result.content = Content::mpeg;
    if (other.isNotEmpty())
    {
        result.error = "it holds " + other + ", which elocita does not read (it reads WAV, AIFF, FLAC, Ogg Vorbis and MP3)";
        return result;
    }
    // A FLAC file named song.wav gets the note "holds FLAC data: read as FLAC"; one without an
    // extension claims nothing and gets none.
    if (result.content != Content::unknown && file.getFileExtension().isNotEmpty() && ! nameFits (result.content, file))
        result.notes.add ("holds " + contentName (result.content) + " data: read as " + contentName (result.content));

    // The WAV and AIFF checks work on the stream opened above, the other three on the file itself.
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
    // A negative dataEnd means no limit. Otherwise it is the length kept from the start: 1000
    // keeps bytes 0 to 999. This layer lies directly on the file, so dataEnd counts the file's own
    // bytes.
    if (check.dataEnd >= 0)
        stream = std::make_unique<juce::SubregionStream> (stream.release(), 0, check.dataEnd, true);
    if (! check.cuts.empty())
        stream = std::make_unique<CutStream> (std::move (stream), check.cuts);
    // Outermost, so a fix's position is compared with the position reported by the layers below,
    // cuts included.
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
        // MP3 bypasses the JUCE formats, yet its reader gets the same layered stream.
        return createMp3Reader (std::move (stream));
    case Content::unknown:
        return {};
    }
    // The reader takes over the stream, and the true makes JUCE delete it if no reader can be
    // made; the result is then null.
    return std::unique_ptr<juce::AudioFormatReader> (format->createReaderFor (stream.release(), true));
}

// Notes come before warnings, and only warnings carry a prefix. check.error is left to the caller.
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
