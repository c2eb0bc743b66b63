#pragma once

#include "input/InputCheck.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <array>
#include <cstdint>
#include <memory>

// The formats elocita reads and writes, one row each: everything that knows a format by name,
// extension or content (sniffing, checks, readers, writers, messages, the help, the batch) reads
// these rows, so that a new format is one row and its check.
namespace cli
{

// What a signature test looks at: the file's first bytes, and the file for more.
struct Sniffed
{
    juce::FileInputStream& in;
    juce::int64 fileSize = 0;
    const std::uint8_t* magic = nullptr; // the first 12 bytes
    juce::int64 afterTags = 0; // where the ID3v2 tags in front end (0 without any)
};

struct FormatRow
{
    Content content;
    const char* name; // in messages and the help: "Ogg Vorbis"
    const char* readmeName; // in README's list of what it reads
    const char* extensions; // names that fit the content ("wav;wave;bwf"): no note, and a batch takes them
    const char* claimedExtensions; // names that make an unrecognised file this format; nullptr for none
    const char* writeExtensions; // output names it is written under, nullptr when only read
    const char* formatName; // --format's name, nullptr when only read
    bool (*signature) (const Sniffed&); // tried in the table's order
    void (*check) (const juce::File&, juce::FileInputStream&, juce::int64 fileSize, InputCheck&);
    std::unique_ptr<juce::AudioFormatReader> (*makeReader) (std::unique_ptr<juce::InputStream>);
    std::unique_ptr<juce::AudioFormat> (*makeWriter)(); // nullptr when only read

    bool writable() const { return makeWriter != nullptr; }
};

// One row per Content other than unknown, in the enum's order.
const std::array<FormatRow, (size_t) Content::count - 1>& formatTable();

const FormatRow& formatRow (Content content); // content is not unknown
const FormatRow* formatNamed (const juce::String& formatName); // nullptr when no writable row has the name

// The format an output file's extension names, nullptr for none elocita writes.
const FormatRow* formatForOutput (const juce::File& file);

// True when the file's extension is one of the row's extensions (any case), or claimedExtensions.
bool nameFits (const FormatRow& row, const juce::File& file);
bool nameClaims (const FormatRow& row, const juce::File& file);

// True when the file's extension is one of a readable format's.
bool hasReadableExtension (const juce::File& file);

// The extension of a batch output (with the dot): --format's, else the input's own when its
// format is written under it, else its format's, else WAV's for a format elocita only reads.
juce::String batchOutputExtension (const juce::String& formatName, const juce::File& input);

// The first 8 bytes of an Ogg stream's first packet, which name its codec.
bool oggFirstPacket (juce::FileInputStream& in, std::uint8_t* packet);

// The names of the formats read, as a list ending in `lastSeparator` ("WAV, AIFF, ... or MP3").
juce::String readNames (const char* lastSeparator);
juce::String readmeNames(); // README's: "WAV (also RF64 and BW64), ... or MP3 (...)"

// The --format choices ("wav, flac, aiff or ogg") and the output extensions (".wav, ... or .ogg").
juce::String formatChoices (const char* lastSeparator);
juce::String writeExtensionList();

} // namespace cli
