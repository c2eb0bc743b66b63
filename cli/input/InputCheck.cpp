/*
 * Decides what an input file is and whether it can be read, then builds the reader for it.
 * checkInput rules out paths that cannot be opened, identifies the content from the first bytes
 * and hands the file to the check in that format's row, which fills in the InputCheck. openReader
 * takes that same result and stacks streams over the file for the end, cuts and header fixes it
 * records, so the reader sees what the check settled on. inputRemarks turns the notes and warnings
 * into lines to print.
 */
#include "input/InputCheck.h"

#include "common/FileNames.h"
#include "common/Text.h"
#include "formats/ByteOrder.h"
#include "formats/FormatTable.h"
#include "input/CutStream.h"
#include "input/InputWatch.h"
#include "platform/Descriptors.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace cli
{

namespace
{
    // Where the ID3v2 tags (maybe several) in front of the audio end; 0 without any.
    juce::int64 endOfTags (juce::FileInputStream& in)
    {
        juce::int64 pos = 0;
        for (std::uint8_t h[10]; readAt (in, pos, h, 10) && std::memcmp (h, "ID3", 3) == 0;)
        {
            // The size is stored in four bytes of 7 bits each: 00 00 02 01 is 2 * 128 + 1 = 257.
            // It leaves out the tag's own 10-byte header, so with that the next tag or the audio
            // begins 267 bytes on.
            const auto size = (juce::int64) (h[6] & 0x7f) << 21 | (h[7] & 0x7f) << 14 | (h[8] & 0x7f) << 7 | (h[9] & 0x7f);
            // Bit 0x10 says that a 10-byte footer follows the tag, which the size does not count
            // either.
            pos += 10 + size + ((h[5] & 0x10) != 0 ? 10 : 0);
        }
        return pos;
    }

    // What the file holds, from its first bytes: the first row whose signature fits.
    Content sniff (const Sniffed& sniffed)
    {
        // The order of the rows matters where more than one signature fits.
        for (const auto& row : formatTable())
            if (row.signature (sniffed))
                return row.content;
        return Content::unknown;
    }

    // A format recognised but not read, named for the message; empty for none.
    juce::String otherFormat (const Sniffed& s)
    {
        // `at` plus the length of `id` has to stay within the 12 bytes of the magic.
        const auto is = [&s] (const char* id, int at = 0) { return std::memcmp (s.magic + at, id, std::strlen (id)) == 0; };
        if (is ("OggS"))
        {
            std::uint8_t packet[8] {};
            if (! oggFirstPacket (s.in, packet))
                return {};
            // The FLAC mark is written as two literals because a hex escape takes every hex digit
            // after it: joined, the F of FLAC would become part of the \x7f.
            return std::memcmp (packet, "OpusHead", 8) == 0 ? "Opus audio in an Ogg container"
                   : std::memcmp (packet,
                                  "\x7f"
                                  "FLAC",
                                  5)
                           == 0
                       ? "FLAC audio in an Ogg container"
                   : std::memcmp (packet, "Speex", 5) == 0 ? "Speex audio in an Ogg container"
                                                           : "an Ogg stream that is not Vorbis";
        }
        if (is ("ftyp", 4))
            return "MPEG-4 audio (M4A: AAC or ALAC)";
        // The mask keeps the rest of the sync bits and the two layer bits, which are 0 in ADTS. FF
        // F1 gives F0 and fits; an MP3 frame's FF FB gives F2 and does not.
        if (s.magic[0] == 0xFF && (s.magic[1] & 0xF6) == 0xF0)
            return "AAC audio (ADTS)";
        if (is ("caff"))
            return "Core Audio Format (CAF)";
        if (is ("wvpk"))
            return "WavPack audio";
        return {};
    }

    // JUCE-7.0.5: The file as JUCE's readers should have seen it: the same bytes, with the header fixed.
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
            // Taken before the read, which moves the position on.
            const auto from = source->getPosition();
            const auto got = source->read (destBuffer, maxBytesToRead);
            for (const auto& fix : fixes)
                for (size_t i = 0; i < fix.bytes.size(); ++i)
                {
                    // A fix may straddle two reads, so each of its bytes is placed by itself. For
                    // a fix at 40 and a read from 42, the first two bytes come out at -2 and -1
                    // and are skipped, and the third lands at 0.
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

#if JUCE_WINDOWS
    if (file.isDirectory())
#else
    if (std::error_code ignored; std::filesystem::is_directory (nativePath (file), ignored))
#endif
    {
        result.error = "it is a folder, not an audio file (to render a folder, give -o DIR)";
        return result;
    }
    if (! pathExists (file))
    {
        result.error = "no such file";
        return result;
    }
    if (const int code = platform::readAccess (file); code != 0)
    {
        result.error = code == EACCES ? juce::String ("permission denied") : juce::String (std::strerror (code));
        return result;
    }

    InputFile in (file);
    if (in.failedToOpen())
    {
        result.error = in.getStatus().getErrorMessage().toLowerCase();
        return result;
    }

    const auto fileSize = in.getTotalLength();
    std::uint8_t magic[12] {};
    // The signatures look at all 12 bytes, so a shorter file is turned away here.
    if (fileSize < 12 || ! readAt (in, 0, magic, 12))
    {
        result.error = fileSize == 0 ? "the file is empty" : "the file is too short to be audio (" + describeSize (fileSize) + ")";
        return result;
    }

    // By content, whatever the name says; an MP3 may start with bytes that are no frame, and its name decides.
    const Sniffed sniffed { in, fileSize, magic, endOfTags (in) };
    result.content = sniff (sniffed);
    const auto other = result.content == Content::unknown ? otherFormat (sniffed) : juce::String();
    // The name counts only when the bytes fit no row and no other known format. The first row to
    // claim it ends the search, as the content is then no longer unknown.
    for (const auto& row : formatTable())
        if (result.content == Content::unknown && other.isEmpty() && nameClaims (row, file))
            result.content = row.content;
    if (other.isNotEmpty())
    {
        result.error = "it holds " + other + ", which elocita does not read (it reads " + readNames (" and ") + ")";
        return result;
    }
    // Returned without an error: openReader gives nullptr for such a file.
    if (result.content == Content::unknown)
        return result;

    const auto& row = formatRow (result.content);
    // A name without an extension claims nothing, so it draws no note.
    if (file.getFileExtension().isNotEmpty() && ! nameFits (row, file))
        result.notes.add (juce::String ("holds ") + row.name + " data: read as " + row.name);
    row.check (file, in, fileSize, result);
    return result;
}

std::unique_ptr<juce::AudioFormatReader> openReader (const juce::File& file, const InputCheck& check, InputWatch* watch)
{
    std::unique_ptr<juce::InputStream> stream = openInputFile (file);
    if (stream == nullptr)
        return {};
    // The watch goes directly on the file, beneath the other layers, so that it compares real file
    // positions with the file's size.
    if (watch != nullptr)
        stream = watch->watch (std::move (stream));
    // The order of the layers is part of the contract: dataEnd and the cuts are offsets in the
    // file, so the end is applied before any cut shifts positions. Each layer owns the one beneath
    // it; `true` hands the released stream to the SubregionStream.
    if (check.dataEnd >= 0)
        stream = std::make_unique<juce::SubregionStream> (stream.release(), 0, check.dataEnd, true);
    if (! check.cuts.empty())
        stream = std::make_unique<CutStream> (std::move (stream), check.cuts);
    // On top of the cuts, so a fix's offset counts in the stream with the cuts already taken out.
    if (! check.headerFixes.empty())
        stream = std::make_unique<FixedHeaderStream> (std::move (stream), check.headerFixes);

    return check.content == Content::unknown ? nullptr : formatRow (check.content).makeReader (std::move (stream));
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
