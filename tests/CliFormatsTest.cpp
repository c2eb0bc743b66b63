// The formats elocita reads and writes come from one table: what the README, the manual page and
// --help list, what sniffing finds in a sample of each, what a batch takes and names, and what
// --format and an output's extension accept all follow its rows.
#include "CliTestFiles.h"
#include "command/Batch.h"
#include "command/CommandLine.h"
#include "formats/FormatTable.h"
#include "input/InputCheck.h"
#include "render/RenderTargets.h"

#include <gtest/gtest.h>

using clitest::TempDir;

namespace
{
// The path is fixed when the test is built, so the README, the manual page and the sample files
// are read from that source tree at run time and must still be there.
const juce::File sourceDir { juce::String (ELOCITA_SOURCE_DIR) };

// Runs of white space (line breaks, indents) as one space, so that wrapped text compares.
juce::String flattened (const juce::String& text)
{
    // The manual page's bold and roman font escapes go first, so that a name set in bold there
    // still matches the plain name from the table.
    return juce::StringArray::fromTokens (text.replace ("\\fR", "").replace ("\\fB", ""), " \t\r\n", "").joinIntoString (" ");
}

juce::String joined (const juce::StringArray& items, const char* lastSeparator)
{
    juce::String text;
    // The test for the first item comes before the test for the last, so a single item gets no
    // separator. With " or ", three items a, b, c give "a, b or c", and two give "a or b".
    for (int i = 0; i < items.size(); ++i)
        text << (i == 0 ? "" : i == items.size() - 1 ? lastSeparator : ", ") << items[i];
    return text;
}

// Takes a pointer to a member, so one loop can collect any text column. The names keep the table's
// order, which the documents must therefore follow too.
juce::StringArray rowNames (const char* cli::FormatRow::*field)
{
    juce::StringArray names;
    for (const auto& row : cli::formatTable())
        names.add (row.*field);
    return names;
}

// Accepts null, so callers can pass a row's write extensions without first asking whether it has
// any.
juce::StringArray extensionsOf (const char* list) { return juce::StringArray::fromTokens (list == nullptr ? "" : list, ";", ""); }

// A small clean sample of each format, from the input fuzzing corpus.
juce::File sampleOf (cli::Content content)
{
    // The last branch catches every content not named above it. A new kind of row would get the
    // MP3 sample and fail the content check until it has a branch of its own.
    const char* name = content == cli::Content::wav         ? "pcm16.wav"
                       : content == cli::Content::aiff      ? "s24.aiff"
                       : content == cli::Content::flac      ? "s.flac"
                       : content == cli::Content::oggVorbis ? "s.ogg"
                                                            : "id3-mp3.mp3";
    return sourceDir.getChildFile ("fuzz/corpus/input").getChildFile (name);
}

bool hasContentNote (const cli::InputCheck& check)
{
    // Recognises the note by its opening word alone. If that wording changes, this finds nothing
    // and the checks for no note pass regardless; the exact text expected for a misnamed file is
    // what catches the change.
    for (const auto& note : check.notes)
        if (note.startsWith ("holds "))
            return true;
    return false;
}
} // namespace

TEST (CliFormatTable, DocumentsListTheTable)
{
    const auto names = rowNames (&cli::FormatRow::name);
    auto formatNames = juce::StringArray::fromTokens (cli::formatChoices (", "), ", ", "");
    // Comma and space each split the text, so "a, b" yields an empty string between the two names.
    // Left in, these would spoil the count at the end of this test.
    formatNames.removeEmptyStrings();

    const auto readme = flattened (sourceDir.getChildFile ("README.md").loadFileAsString());
    const auto manual = flattened (sourceDir.getChildFile ("packaging/elocita.1").loadFileAsString());
    const auto help = flattened (cli::usageText());
    // Each expected phrase includes the words on both sides of the list, so a document that names
    // an extra format at either end fails as well as one that lacks a format.
    const struct
    {
        const char* where;
        juce::String text, expected;
    } cases[] = {
        { "README", readme, "It reads " + joined (rowNames (&cli::FormatRow::readmeName), " or ") + ", mono or stereo" },
        { "README", readme, "--format " + formatNames.joinIntoString ("|") + "`" },
        { "elocita.1", manual, "Reads a " + joined (names, " or ") + " file" },
        { "--help", help, "Inputs: " + joined (names, " or ") + ", mono or stereo" },
        { "--help", help, "output format " + joined (formatNames, " or ") + " (default: the input's)" },
    };
    for (const auto& c : cases)
        EXPECT_TRUE (c.text.contains (c.expected)) << c.where << " does not say: " << c.expected;

    // The --format choices are the writable rows, whatever their order.
    int writable = 0;
    for (const auto& row : cli::formatTable())
        if (row.writable())
        {
            ++writable;
            EXPECT_TRUE (formatNames.contains (row.formatName)) << row.name;
        }
    // Every writable row was found among the choices, so equal counts also rule out a choice that
    // no writable row backs.
    EXPECT_EQ (writable, formatNames.size());
}

TEST (CliFormatTable, EachRowReadsItsSampleAndNotesAnotherName)
{
    TempDir dir;
    for (const auto& row : cli::formatTable())
    {
        SCOPED_TRACE (row.name);
        const auto sample = sampleOf (row.content);
        ASSERT_TRUE (sample.existsAsFile()) << sample.getFullPathName();

        for (const auto& extension : extensionsOf (row.extensions))
        {
            SCOPED_TRACE (extension);
            // The upper-case extension shows that the case of a name does not matter to the check.
            const auto named = dir.dir.getChildFile ("own." + extension.toUpperCase());
            ASSERT_TRUE (sample.copyFileTo (named));
            const auto check = cli::checkInput (named);
            EXPECT_TRUE (check.error.isEmpty()) << check.error;
            EXPECT_TRUE (check.damage.isEmpty()) << check.damage;
            EXPECT_EQ (check.content, row.content);
            EXPECT_FALSE (hasContentNote (check)) << check.notes.joinIntoString ("; ");
            const auto reader = cli::openReader (named, check);
            // Stops here on null, because the next line dereferences the reader.
            ASSERT_NE (reader, nullptr);
            EXPECT_GT (reader->lengthInSamples, 0);
        }

        // Named as another format, it is still read by its content, with a note.
        const auto& other = cli::formatTable()[row.content == cli::Content::wav ? 1 : 0];
        // The borrowed name comes from the first row, or from the second when the row is WAV. This
        // needs WAV to stay first in the table: as second row it would be paired with itself, and
        // no note would be due.
        const auto misnamed = dir.dir.getChildFile ("other." + extensionsOf (other.extensions)[0]);
        ASSERT_TRUE (sample.copyFileTo (misnamed));
        const auto check = cli::checkInput (misnamed);
        EXPECT_EQ (check.content, row.content);
        // Compares whole notes, not parts of them, so the wording must match exactly.
        EXPECT_TRUE (check.notes.contains (juce::String ("holds ") + row.name + " data: read as " + row.name))
            << check.notes.joinIntoString ("; ");
    }
}

TEST (CliFormatTable, BatchTakesEveryReadableNameAndNoOther)
{
    for (const auto& row : cli::formatTable())
        for (const auto& extension : extensionsOf (row.extensions))
        {
            EXPECT_TRUE (cli::isReadable (juce::File ("/in/x." + extension))) << extension;
            EXPECT_TRUE (cli::isReadable (juce::File ("/in/x." + extension.toUpperCase()))) << extension;
            // A leading dot marks a hidden file, which a batch passes over even when its extension
            // is readable.
            EXPECT_FALSE (cli::isReadable (juce::File ("/in/.x." + extension))) << extension;
        }
    // The last name shows that only the final extension counts: a JSON file named after a WAV is
    // not taken for audio.
    for (const auto* name : { "x.txt", "x.opus", "x.m4a", "x", "x.wav.json" })
        EXPECT_FALSE (cli::isReadable (juce::File ("/in").getChildFile (name))) << name;
}

TEST (CliFormatTable, OutputNamesFollowTheWriters)
{
    for (const auto& row : cli::formatTable())
    {
        for (const auto& extension : extensionsOf (row.writeExtensions))
            EXPECT_NE (cli::writableFormat (juce::File ("/out/x." + extension)), nullptr) << extension;
        for (const auto& extension : extensionsOf (row.extensions))
        {
            // Extensions that can be read but not written must find no writer, even where the
            // format itself has one, as with aifc.
            if (! extensionsOf (row.writeExtensions).contains (extension))
            {
                EXPECT_EQ (cli::writableFormat (juce::File ("/out/x." + extension)), nullptr) << extension;
            }
        }
    }
    EXPECT_EQ (cli::writableFormat (juce::File ("/out/x")), nullptr);

    // A batch output keeps the input's extension when its format is written under it.
    const struct
    {
        const char *format, *input, *output;
    } cases[] = {
        { "", "x.wav", ".wav" },      { "", "x.WAV", ".wav" },      { "", "x.bwf", ".bwf" },    { "", "x.wave", ".wav" },
        { "", "x.aif", ".aif" },      { "", "x.aiff", ".aiff" },    { "", "x.aifc", ".aiff" },  { "", "x.flac", ".flac" },
        { "", "x.ogg", ".ogg" },      { "", "x.oga", ".ogg" },      { "", "x.mp3", ".wav" },    { "", "x.mp2", ".wav" },
        { "flac", "x.wav", ".flac" }, { "aiff", "x.mp3", ".aiff" }, { "ogg", "x.aif", ".ogg" }, { "wav", "x.bwf", ".wav" },
    };
    // A written extension is kept in lower case, so x.WAV gives .wav. One that is only read gives
    // way to its format's usual one, x.aifc to .aiff, and MP3 input, which has no writer, becomes
    // .wav. A named format overrides the input's extension: wav turns x.bwf into .wav.
    for (const auto& c : cases)
        EXPECT_EQ (cli::batchOutputExtension (c.format, juce::File ("/in").getChildFile (c.input)), c.output) << c.format << " " << c.input;
}

TEST (CliFormatTable, FormatArgumentTakesTheWritableRows)
{
    for (const auto& row : cli::formatTable())
    {
        // A row without a format name is tried under its first extension, so read-only formats are
        // also put to the parser and must be refused.
        const auto name = juce::String (row.formatName == nullptr ? extensionsOf (row.extensions)[0] : row.formatName);
        for (const auto& given : { name, name.toUpperCase(), "." + name })
        {
            const auto result = cli::parseArguments ({ "--format", given, "-o", "out", "in.wav" });
            if (row.writable())
                EXPECT_TRUE (result.error.isEmpty()) << given << ": " << result.error;
            else
                EXPECT_EQ (result.error, "format '" + given + "' is not one of wav, flac, aiff, ogg") << given;
        }
    }
}
