/*
 * Fills the temporary files of a render's report, label track and map from its statistics, then
 * moves them into place after the audio. writeSideFiles has to run before commitAll, which only
 * syncs and moves what the temporary files already hold. Both skip a null SafeOutput and stop at
 * the first error, returning its text.
 */
#include "output/SideFiles.h"

#include "output/MapPicture.h"
#include "output/Report.h"

#include <functional>

namespace cli
{

namespace
{
    bool writeText (juce::OutputStream& out, const juce::String& text)
    {
        // UTF-8 as it is: "\n" line ends on every system.
        return out.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
    }
} // namespace

juce::String writeSideFiles (const RenderFiles& files, const SideOutputs& outputs, const RenderStats& stats)
{
    struct Side
    {
        SafeOutput* output;
        const juce::File& file;
        std::function<bool (juce::OutputStream&)> make;
    };
    const Side sides[] = {
        { outputs.report, files.report, [&stats] (juce::OutputStream& out) { return writeText (out, reportJson (stats)); } },
        { outputs.labels, files.labels, [&stats] (juce::OutputStream& out) { return writeText (out, labelTrack (stats)); } },
        { outputs.map, files.map, [&stats] (juce::OutputStream& out) { return writeMapPicture (stats, out); } },
    };
    for (const auto& [side, file, make] : sides)
    {
        if (side == nullptr)
            continue;
        auto stream = side->createStream();
        const bool made = stream != nullptr && make (*stream);
        // Closing comes before the check below, because a failure in the last flush is only known
        // to written() afterwards.
        stream.reset(); // its last bytes
        // Asked before `made`, so that a system error is reported with its reason rather than by
        // the general message.
        if (! side->written())
            return side->writeFailure() + "; nothing written";
        if (! made)
            return "cannot write '" + file.getFullPathName() + "'; nothing written";
    }
    return {};
}

juce::String commitAll (SafeOutput& output, const juce::String& outputPath, const RenderFiles& files, const SideOutputs& outputs,
                        bool& audioCommitted)
{
    for (auto* file : { &output, outputs.report, outputs.labels, outputs.map })
        if (file != nullptr && ! file->sync())
            return file->error + (file == &output ? "" : "; nothing written");

    if (! output.commit())
        return output.error;
    // Set only here and never cleared, so the caller has to pass it in as false.
    audioCommitted = true;

    juce::StringArray wrote { "'" + outputPath + "'" };
    const std::pair<const juce::File*, SafeOutput*> sides[] = { { &files.report, outputs.report },
                                                                { &files.labels, outputs.labels },
                                                                { &files.map, outputs.map } };
    for (const auto& [file, side] : sides)
    {
        if (side == nullptr)
            continue;
        // Files already moved stay, and later ones are not tried: if the labels fail after the
        // report, the message names the audio and the report as written.
        if (! side->commit())
            return "wrote " + wrote.joinIntoString (", ") + ", but " + side->error;
        wrote.add ("'" + file->getFullPathName() + "'");
    }
    return {};
}

} // namespace cli
