#pragma once

#include "input/InputCheck.h"

// The checks of each input format, one file each (formatTable names each format's, and checkInput
// runs the one of the file's content; MP3's is in Mp3Reader.h). Each fills in what the file's
// header declares against what the file holds.
namespace cli
{

// The RIFF, RF64 or BW64 chunks up to the data chunk; `in` is at any position.
void checkWav (juce::FileInputStream& in, juce::int64 fileSize, InputCheck& result);

// AIFF allows its chunks in any order: COMM and SSND are looked for wherever they are.
void checkAiff (juce::FileInputStream& in, juce::int64 fileSize, InputCheck& result);

// JUCE-7.0.5: Decodes the whole stream with libFLAC, whose errors JUCE's reader swallows.
void checkFlac (const juce::File& file, InputCheck& result);

// JUCE-7.0.5: Decodes the whole stream: vorbisfile reports a damaged page as a hole, which JUCE's reader
// passes over silently.
void checkOgg (const juce::File& file, InputCheck& result);

} // namespace cli
