#pragma once

#include <juce_core/juce_core.h>

// A WAV input's metadata into a WAV output, byte for byte. Handed over as JUCE's metadata map,
// iXML lost all but its ASWG fields, INFO entries after one of odd length were lost, and an empty
// smpl chunk was added; so the writer gets no metadata and the chunks are copied afterwards.
namespace cli
{

// The loudness of an output, as a version 2 bext chunk records it.
struct BextLoudness
{
    double integratedLufs = 0, rangeLu = 0, maxTruePeakDbtp = 0, maxMomentaryLufs = 0, maxShortTermLufs = 0;
};

// Copies the input's bext, iXML, axml, LIST (INFO, adtl), cue, smpl, inst, acid and Trkn chunks
// into `output`, a finished WAV file, before its data chunk, and corrects its RIFF size. Does
// nothing when the input is not a WAV file or has none of them. With `loudness`, a bext chunk of
// version 2 or later gets its loudness fields rewritten with those values (the input's describe
// the input, not what was written). Returns an error, or "".
juce::String copyWavMetadata (const juce::File& input, const juce::File& output, const BextLoudness* loudness = nullptr);

// True when the input is a WAV file whose bext chunk has loudness fields (version 2 or later).
bool hasBextLoudness (const juce::File& input);

} // namespace cli
