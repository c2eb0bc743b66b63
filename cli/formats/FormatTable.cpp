/*
 * Recognises, names and opens audio formats from one constant table, whose rows hold extension
 * lists and functions for the signature test, check, reader and writer. A lookup by Content
 * indexes the table directly; lookups by name or extension scan it and take the first row that
 * matches. Compile-time checks tie the table to the enum's order and formatOrder to the writable
 * rows, and the lists of names for messages come from the same rows. No function here keeps state
 * between calls, but the signature tests that read further move the position of the stream they
 * are given.
 */
#include "formats/FormatTable.h"

#include "formats/ByteOrder.h"
#include "input/FormatChecks.h"
#include "input/Mp3Reader.h"

#include <cassert>
#include <cstring>

namespace cli
{

namespace
{
    // Compares as many bytes as id has characters. The place plus that length must stay within the
    // 12 bytes of magic: "WAVE" at 8 takes the last four.
    bool is (const Sniffed& s, const char* id, int at = 0) { return std::memcmp (s.magic + at, id, std::strlen (id)) == 0; }

    bool wavSignature (const Sniffed& s) { return (is (s, "RIFF") || is (s, "RF64") || is (s, "BW64")) && is (s, "WAVE", 8); }

    bool aiffSignature (const Sniffed& s) { return is (s, "FORM") && (is (s, "AIFF", 8) || is (s, "AIFC", 8)); }

    // ID3v2 tags sometimes come before FLAC too.
    bool flacSignature (const Sniffed& s)
    {
        std::uint8_t afterTags[4] {};
        // Without tags afterTags is 0, and a second look would only reread the bytes already
        // compared.
        return is (s, "fLaC") || (s.afterTags > 0 && readAt (s.in, s.afterTags, afterTags, 4) && std::memcmp (afterTags, "fLaC", 4) == 0);
    }

    bool vorbisSignature (const Sniffed& s)
    {
        // Eight bytes because oggFirstPacket fills that many; only seven are compared, the packet
        // type 1 and the codec's name. Another codec in Ogg, such as Opus, fails here.
        std::uint8_t packet[8] {};
        return is (s, "OggS") && oggFirstPacket (s.in, packet) && std::memcmp (packet, "\x01vorbis", 7) == 0;
    }

    // An MPEG audio frame header at `position`, with the frame's length in bytes (0 for free format).
    bool mpegFrameAt (juce::FileInputStream& in, juce::int64 position, int& frameBytes)
    {
        std::uint8_t h[4];
        MpegFrame frame;
        if (! readAt (in, position, h, 4) || ! parseMpegFrame (h, frame))
            return false;
        frameBytes = frame.bytes;
        return true;
    }

    // One frame header is only a few bits of pattern, which other data can match by chance, so an
    // untagged file needs a second one. That is waived when there is nowhere to look: a
    // free-format frame gives no length, and a 417-byte frame in a 420-byte file leaves no room
    // for another header (417 + 4 > 420).
    bool mpegSignature (const Sniffed& s)
    {
        const bool tagged = s.afterTags > 0;
        int frameBytes = 0;
        if (mpegFrameAt (s.in, s.afterTags, frameBytes))
        {
            // Untagged, a second frame where the first ends makes sure of it.
            int unused = 0;
            if (tagged || frameBytes == 0 || s.afterTags + frameBytes + 4 > s.fileSize
                || mpegFrameAt (s.in, s.afterTags + frameBytes, unused))
                return true;
        }
        return tagged; // libmpg123 looks past padding after the tag for the first frame
    }

    template <typename Format>
    std::unique_ptr<juce::AudioFormatReader> juceReader (std::unique_ptr<juce::InputStream> stream)
    {
        Format format;
        // createReaderFor takes the raw stream over: the reader owns it on success, and the true
        // has it deleted on failure, when the result is null.
        return std::unique_ptr<juce::AudioFormatReader> (format.createReaderFor (stream.release(), true));
    }

    template <typename Format>
    std::unique_ptr<juce::AudioFormat> juceWriter()
    {
        return std::make_unique<Format>();
    }

    using Table = std::array<FormatRow, (size_t) Content::count - 1>;

    // A row's place is its Content's value less one, which formatRow relies on. Lambdas without
    // captures convert to the row's plain function pointers, and each passes on just the arguments
    // its check needs.
    constexpr Table table { {
        { Content::wav, "WAV", "WAV (also RF64 and BW64)", "wav;wave;bwf", nullptr, "wav;bwf", "wav", wavSignature,
          [] (const juce::File&, juce::FileInputStream& in, juce::int64 size, InputCheck& r) { checkWav (in, size, r); },
          juceReader<juce::WavAudioFormat>, juceWriter<juce::WavAudioFormat> },
        { Content::aiff, "AIFF", "AIFF and AIFF-C", "aif;aiff;aifc", nullptr, "aif;aiff", "aiff", aiffSignature,
          [] (const juce::File&, juce::FileInputStream& in, juce::int64 size, InputCheck& r) { checkAiff (in, size, r); },
          juceReader<juce::AiffAudioFormat>, juceWriter<juce::AiffAudioFormat> },
        { Content::flac, "FLAC", "FLAC", "flac", nullptr, "flac", "flac", flacSignature,
          [] (const juce::File& file, juce::FileInputStream&, juce::int64, InputCheck& r) { checkFlac (file, r); },
          juceReader<juce::FlacAudioFormat>, juceWriter<juce::FlacAudioFormat> },
        { Content::oggVorbis, "Ogg Vorbis", "Ogg Vorbis", "ogg;oga", nullptr, "ogg", "ogg", vorbisSignature,
          [] (const juce::File& file, juce::FileInputStream&, juce::int64, InputCheck& r) { checkOgg (file, r); },
          juceReader<juce::OggVorbisAudioFormat>, juceWriter<juce::OggVorbisAudioFormat> },
        // An MP3 may open with bytes that are no frame: its name alone is enough.
        { Content::mpeg, "MP3", "MP3 (MPEG-1, 2 and 2.5, through libmpg123)", "mp3;mp2;mp1;mpga;mpa", "mp3", nullptr, nullptr,
          mpegSignature, [] (const juce::File& file, juce::FileInputStream&, juce::int64, InputCheck& r) { checkMp3 (file, r); },
          createMp3Reader, nullptr },
    } };

    constexpr bool coversContent()
    {
        // The + 1 skips Content::unknown, which has no row. The pairs of null tests make
        // writeExtensions, formatName and makeWriter either all set or all null, so code that has
        // tested one may use the others.
        for (size_t i = 0; i < table.size(); ++i)
            if (table[i].content != (Content) (i + 1) || (table[i].writeExtensions == nullptr) != (table[i].formatName == nullptr)
                || (table[i].formatName == nullptr) != (table[i].makeWriter == nullptr))
                return false;
        return true;
    }
    static_assert (coversContent(), "one row per Content, in the enum's order; a writable row has extensions and a --format name");

    // --format lists its choices in the order the help has always given them.
    constexpr Content formatOrder[] = { Content::wav, Content::flac, Content::aiff, Content::oggVorbis };

    constexpr bool ordersEveryWriter()
    {
        // Comparing the counts makes the build fail when a writable row is added to the table but
        // not to formatOrder.
        size_t writers = 0;
        for (const auto& row : table)
            writers += row.makeWriter != nullptr ? 1 : 0;
        for (const auto content : formatOrder)
            if (table[(size_t) content - 1].makeWriter == nullptr)
                return false;
        return writers == std::size (formatOrder);
    }
    static_assert (ordersEveryWriter(), "formatOrder names every writable format once");

    juce::String joined (const juce::StringArray& items, const char* lastSeparator)
    {
        juce::String text;
        // The first item gets no separator, even when it is also the last, so one item stands
        // alone; two get only lastSeparator. With " or ", four items read "wav, flac, aiff or
        // ogg".
        for (int i = 0; i < items.size(); ++i)
            text << (i == 0 ? "" : i == items.size() - 1 ? lastSeparator : ", ") << items[i];
        return text;
    }

    juce::String extensionOf (const juce::File& file) { return file.getFileExtension().trimCharactersAtStart (".").toLowerCase(); }

    bool listed (const char* extensions, const juce::String& extension)
    {
        // A null list matches nothing, and a file without an extension fits no row.
        return extensions != nullptr && extension.isNotEmpty()
               && juce::StringArray::fromTokens (extensions, ";", "").contains (extension, true);
    }
} // namespace

const Table& formatTable() { return table; }

const FormatRow& formatRow (Content content)
{
    // Either value would index outside the table: unknown wraps round to a huge index, and count
    // lands one past the last row. The assert is gone in builds with NDEBUG, so callers must rule
    // both out.
    assert (content != Content::unknown && content != Content::count);
    return table[(size_t) content - 1];
}

const FormatRow* formatNamed (const juce::String& formatName)
{
    // The comparison is case-sensitive, and rows that are only read are passed over because their
    // formatName is null.
    for (const auto& row : table)
        if (row.formatName != nullptr && formatName == row.formatName)
            return &row;
    return nullptr;
}

const FormatRow* formatForOutput (const juce::File& file)
{
    for (const auto& row : table)
        if (listed (row.writeExtensions, extensionOf (file)))
            return &row;
    return nullptr;
}

bool nameFits (const FormatRow& row, const juce::File& file) { return listed (row.extensions, extensionOf (file)); }

bool nameClaims (const FormatRow& row, const juce::File& file) { return listed (row.claimedExtensions, extensionOf (file)); }

bool hasReadableExtension (const juce::File& file)
{
    for (const auto& row : table)
        if (nameFits (row, file))
            return true;
    return false;
}

juce::String batchOutputExtension (const juce::String& formatName, const juce::File& input)
{
    // A name that no writable row has is not reported here; the choice then falls to the input's
    // extension.
    if (const auto* named = formatNamed (formatName))
        return juce::String (".") + named->formatName;
    const auto extension = extensionOf (input);
    // For example, "a.aif" keeps ".aif", "a.wave" becomes ".wav" and "a.oga" becomes ".ogg", since
    // those two are read but not written, and "a.mp3" becomes ".wav" because its row has no
    // writer.
    for (const auto& row : table)
        if (nameFits (row, input))
            return "." + (listed (row.writeExtensions, extension) ? extension : juce::String (row.writable() ? row.formatName : "wav"));
    // No row knows the extension, so it is kept in lower case, with its dot.
    return input.getFileExtension().toLowerCase();
}

bool oggFirstPacket (juce::FileInputStream& in, std::uint8_t* packet)
{
    // The first packet follows the first page's segment table.
    std::uint8_t segments = 0;
    // Byte 26 of the page header counts the segment table's one-byte entries, which start at 27.
    // With one entry the packet starts at 28. A packet with fewer than 8 bytes left in the file
    // gives false.
    return readAt (in, 26, &segments, 1) && readAt (in, 27 + segments, packet, 8);
}

juce::String readNames (const char* lastSeparator)
{
    juce::StringArray names;
    for (const auto& row : table)
        names.add (row.name);
    return joined (names, lastSeparator);
}

juce::String readmeNames()
{
    juce::StringArray names;
    for (const auto& row : table)
        names.add (row.readmeName);
    return joined (names, " or ");
}

juce::String formatChoices (const char* lastSeparator)
{
    juce::StringArray names;
    // formatName is never null here, since ordersEveryWriter lets only writable rows into
    // formatOrder.
    for (const auto content : formatOrder)
        names.add (formatRow (content).formatName);
    return joined (names, lastSeparator);
}

juce::String writeExtensionList()
{
    juce::StringArray extensions;
    for (const auto& row : table)
        if (row.writeExtensions != nullptr)
            for (const auto& extension : juce::StringArray::fromTokens (row.writeExtensions, ";", ""))
                extensions.add ("." + extension);
    return joined (extensions, " or ");
}

} // namespace cli
