/*
 * Opens an audio input and settles how many of its frames count. open() refuses step by step: the
 * kind of file, the check's error, the reader, the layout, then damage. Each refusal returns its
 * text at once, so the fields are complete only after an empty return. The watch made in open()
 * stays in the struct, and changed() asks it again after the last read.
 */
#include "render/OpenedInput.h"

#include "common/Text.h"
#include "formats/FormatTable.h"
#include "input/InputCheck.h"
#include "render/RenderTargets.h"

namespace cli
{

juce::String OpenedInput::open (const juce::File& file, const juce::String& shown, bool salvage, juce::StringArray& notes)
{
    if (const auto kind = specialFileKind (file); kind.isNotEmpty())
        return "cannot read '" + shown + "': it is " + kind + ", not a regular file";

    // Its identity before the first byte of it is read, the check's included.
    watch = std::make_unique<InputWatch> (file);
    const auto check = checkInput (file);
    if (check.error.isNotEmpty())
        return "cannot read '" + shown + "': " + check.error;

    reader = openReader (file, check, watch.get());
    if (reader == nullptr)
        return "cannot read '" + shown + "': not an audio file in a format elocita reads (" + readNames (", ") + ")";
    notes.addArray (inputRemarks (check, shown));

    channels = (int) reader->numChannels;
    sampleRate = reader->sampleRate;
    length = reader->lengthInSamples;

    if (channels < 1 || channels > 2)
        return "'" + shown + "' has " + juce::String (channels) + " channels: only mono and stereo files are supported";
    // Written as a negated range so that a NaN rate, which fails both comparisons, is refused as
    // well.
    if (! (sampleRate >= 8000.0 && sampleRate <= 384000.0))
        return "'" + shown + "' has an unsupported sample rate of " + juce::String (sampleRate) + " Hz";

    // The output length comes from what actually decodes, never from the header alone.
    if (check.decodableFrames >= 0)
        length = std::min (length, check.decodableFrames);
    // An undamaged file leaves here even when its length is 0; the test for nothing decoded
    // concerns damaged files alone.
    if (check.damage.isEmpty())
        return {};

    const auto decodable = describeTime ((double) length / sampleRate);
    // Comes before the salvage test, so --salvage cannot render a file with no frames.
    if (length <= 0)
        return "'" + shown + "' is damaged: " + check.damage + "; nothing of it decodes";
    if (! salvage)
        return "'" + shown + "' is damaged: " + check.damage + "; nothing written (--salvage renders the " + decodable + " that decode)";
    // The larger of the two keeps missingFrames from going negative when the header declares fewer
    // frames than decode. With 480000 declared and 432000 decoded at 48 kHz, 48000 are missing, 1
    // second.
    const auto declared = std::max (check.declaredFrames, length);
    missingFrames = declared - length;
    notes.add ("salvaged '" + shown + "': rendered " + decodable + ", " + describeTime ((double) missingFrames / sampleRate) + " missing ("
               + check.damage + ")" + (check.cuts.empty() ? "" : "; the damage was skipped and what follows it rendered"));
    return {};
}

juce::String OpenedInput::changed (const juce::String& shown) const
{
    // Without a watch, as when open() refused before making one, the input counts as unchanged.
    const auto change = watch != nullptr ? watch->change() : juce::String();
    return change.isEmpty() ? change : "'" + shown + "' changed while it was read: " + change + "; nothing written";
}

} // namespace cli
