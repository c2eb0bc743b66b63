#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <vector>

// JUCE-7.0.5: Checks an input file before it is rendered. JUCE's readers fill whatever they cannot decode
// with silence and report success, so a damaged file would come out as a complete render; these
// checks compare what a file's header declares with what the file can deliver.
namespace cli
{

// What a file holds, known from its first bytes whatever its name.
enum class Content
{
    unknown,
    wav, // RIFF, RF64 or BW64 WAVE
    aiff, // FORM AIFF or AIFC
    flac,
    oggVorbis,
    mpeg, // MPEG audio frames (MP3), maybe after ID3 tags
    count // not a content: each one before it has its row in formatTable (a static_assert checks)
};

// JUCE-7.0.5: Bytes laid over the file where its header is wrong in a way JUCE's readers cannot read past
// (the sizes a streaming recorder never filled in, BW64's name).
struct HeaderFix
{
    juce::int64 at = 0;
    std::vector<std::uint8_t> bytes;
};

struct InputCheck
{
    juce::String error; // the file cannot be used at all (folder, permission, encoding, ...)
    juce::String damage; // the file is damaged: usable only with --salvage
    juce::int64 decodableFrames = -1; // frames that decode cleanly from the start; -1 when the reader knows
    juce::int64 declaredFrames = -1; // frames the header declares; -1 when unknown
    juce::StringArray notes; // how an unusual file was read (printed, the render goes on)
    juce::StringArray warnings; // the same, for what looks wrong in the file

    Content content = Content::unknown;
    std::vector<HeaderFix> headerFixes;
    juce::int64 dataEnd = -1; // where the audio ends when bytes that are none follow it; -1 for the whole file
    std::vector<std::pair<juce::int64, juce::int64>> cuts; // damage in the middle left out of the read: [from, to)
};

// Only looks at the file itself; the reader is opened afterwards.
InputCheck checkInput (const juce::File& file);

class InputWatch;

// The reader for what checkInput found in the file; nullptr when no reader takes it. With a
// watch, the reads of the file are watched (InputWatch.h).
std::unique_ptr<juce::AudioFormatReader> openReader (const juce::File& file, const InputCheck& check, InputWatch* watch = nullptr);

// The check's notes and warnings as the renderer prints them, naming the file as shown.
juce::StringArray inputRemarks (const InputCheck& check, const juce::String& shownName);

} // namespace cli
