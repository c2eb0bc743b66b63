#pragma once

#include <juce_core/juce_core.h>

// A WAV input's metadata into a WAV output, byte for byte. Handed over as JUCE's metadata map,
// iXML lost all but its ASWG fields, INFO entries after one of odd length were lost, and an empty
// smpl chunk was added; so the writer gets no metadata and the chunks are copied afterwards.
namespace cli
{

// Copies the input's bext, iXML, axml, LIST (INFO, adtl), cue, smpl, inst, acid and Trkn chunks
// into `output`, a finished WAV file, before its data chunk, and corrects its RIFF size. Does
// nothing when the input is not a WAV file or has none of them. Returns an error, or "".
juce::String copyWavMetadata (const juce::File& input, const juce::File& output);

} // namespace cli
