/*
 * Works out which files a render touches and refuses combinations that would destroy one of them.
 * checkTargets() resolves the input and output, then the format, then the side files through
 * sideFile(), and stops at the first problem. findClash() then compares the side files with the
 * input and with one another by sameTarget(), which also matches files that do not exist yet. A
 * side file not asked for stays an empty juce::File, and the loops skip it.
 */
#include "render/RenderTargets.h"

#include "formats/FormatTable.h"
#include "output/SafeOutput.h"
#include "render/Renderer.h"

#include <filesystem>
#include <iterator>
#include <system_error>

namespace cli
{

bool sameFile (const juce::File& a, const juce::File& b)
{
    // Equal paths match even when nothing exists there; the comparison below needs a file on the
    // disk.
    if (a == b)
        return true;

    std::error_code error;
#if JUCE_WINDOWS
    // A narrow name would be read in the ANSI code page.
    const std::filesystem::path pa (a.getFullPathName().toWideCharPointer()), pb (b.getFullPathName().toWideCharPointer());
#else
    const std::filesystem::path pa (nativePath (a)), pb (nativePath (b));
#endif
    // With an error_code these calls return false instead of throwing, so paths that cannot be
    // compared count as different files.
    return std::filesystem::exists (pb, error) && std::filesystem::equivalent (pa, pb, error);
}

std::unique_ptr<juce::AudioFormat> writableFormat (const juce::File& file)
{
    const auto* row = formatForOutput (file);
    return row == nullptr ? nullptr : row->makeWriter();
}

juce::String specialFileKind (const juce::File& file)
{
    const auto kind = nonFileKind (file);
    // A folder gives "" here, so OpenedInput::open() goes on to its own check with one.
    return kind == "a folder" ? juce::String() : kind;
}

// With no path given, the side file takes the output's path with its extension replaced. A path
// naming an existing folder gets the output's name inside it: for talk.wav, the folder "reports"
// and ".json", that is reports/talk.json.
juce::File sideFile (const Options& options, bool requested, const juce::String& path, const char* extension)
{
    if (! requested)
        return {};
    const auto output = fileFromArgument (options.outputPath);
    if (path.isEmpty())
        return withExtension (output, extension);
    const auto file = fileFromArgument (path);
    return isFolder (file) ? childOf (file, output.getFileNameWithoutExtension() + extension) : file;
}

namespace
{
    // True when both paths would name one file once written: the same file, or the same name in
    // one folder reached by different paths or links (the file itself need not exist yet).
    bool sameTarget (const juce::File& a, const juce::File& b)
    {
        if (sameFile (a, b))
            return true;
        // Covers files not yet written, which sameFile() cannot match by identity. If "link" leads
        // to the folder "a", a/out.txt and link/out.txt share a name and their parents are one
        // folder, so they clash.
        const auto to = followLinks (a), other = followLinks (b); // where each write lands
        return to.getFileName() == other.getFileName() && sameFile (to.getParentDirectory(), other.getParentDirectory());
    }

    juce::String shownName (const Options& options, const RenderFiles& files, const juce::File& target)
    {
        // The output is shown as the user typed it; the side files, whose paths may have been
        // derived, are shown in full.
        return target == files.output ? options.outputPath : target.getFullPathName();
    }

    // Two files of one render at one path: the later would replace the earlier.
    juce::String findClash (const Options& options, const RenderFiles& files)
    {
        const auto& shownIn = options.inputPath;
        const std::pair<const juce::File*, const char*> written[] = {
            { &files.output, "the output" }, { &files.report, "the report" }, { &files.labels, "the labels" }, { &files.map, "the map" }
        };
        // Starts at the report because checkTargets() has already held the output against the
        // input.
        for (size_t i = 1; i < std::size (written); ++i)
        {
            const auto& [file, name] = written[i];
            if (*file == juce::File())
                continue;
            if (sameTarget (files.input, *file))
                return "refusing to write " + juce::String (name) + " over the input file '" + shownIn + "': choose another path";
            // Looks only at earlier entries, so each pair is tested once and the message names the
            // later file as the one refused.
            for (size_t j = 0; j < i; ++j)
                if (*written[j].first != juce::File() && sameTarget (*written[j].first, *file))
                    return "refusing to write " + juce::String (name) + " over " + written[j].second + " '"
                           + shownName (options, files, *written[j].first) + "': choose another path";
        }
        return {};
    }
} // namespace

// `files` and `outputFormat` are filled as the checks proceed, so after a refusal they may be
// partly set. Only an empty message means that they are complete.
TargetProblem checkTargets (const Options& options, RenderFiles& files, std::unique_ptr<juce::AudioFormat>& outputFormat)
{
    const auto& shownIn = options.inputPath;
    files.input = fileFromArgument (options.inputPath);
    files.output = fileFromArgument (options.outputPath);

    // Asked before existence, so that a loop gets its own message rather than being reported as a
    // missing file.
    if (inLinkLoop (files.input))
        return { exitFailure, "cannot read '" + shownIn + "': it is a link loop (or lies behind one)" };
    if (! pathExists (files.input))
        return { exitFailure, "cannot find input file '" + shownIn + "'" };
    if (sameFile (files.input, files.output))
        return { exitUsage, "refusing to overwrite the input file '" + shownIn + "': choose another output path" };
    if (isFolder (files.output))
        return { exitUsage, "output '" + options.outputPath + "' is a folder" };
    if (const auto problem = checkNotDevice (files.output, options.outputPath, options.outputPath == "-"); problem.isNotEmpty())
        return { exitUsage, problem };
    if (! isFolder (files.output.getParentDirectory()))
        return { exitFailure, "output folder '" + files.output.getParentDirectory().getFullPathName() + "' does not exist" };

    outputFormat = writableFormat (files.output);
    if (outputFormat == nullptr)
        return { exitUsage, "unknown output format '" + files.output.getFileExtension() + "': use " + writeExtensionList() };

    files.report = sideFile (options, options.report, options.reportPath, ".json");
    files.labels = sideFile (options, options.labels, options.labelsPath, ".txt");
    files.map = sideFile (options, options.map, options.mapPath, ".png");
    // Each file is paired with the option as typed, because a bare "-" can no longer be told from
    // the resolved path.
    const std::pair<const juce::File*, const juce::String*> sides[] = { { &files.report, &options.reportPath },
                                                                        { &files.labels, &options.labelsPath },
                                                                        { &files.map, &options.mapPath } };
    for (const auto& [file, path] : sides)
        if (*file != juce::File())
            if (const auto problem = checkNotDevice (*file, file->getFullPathName(), *path == "-"); problem.isNotEmpty())
                return { exitUsage, problem };
    // Needs all the side paths resolved, and runs before the overwrite checks, so two targets at
    // one path are a usage error whatever options.overwrite says.
    if (const auto clash = findClash (options, files); clash.isNotEmpty())
        return { exitUsage, clash };

    for (const auto* target : { &files.output, &files.report, &files.labels, &files.map })
        if (*target != juce::File())
            if (const auto problem = checkTarget (*target, options.overwrite, shownName (options, files, *target)); problem.isNotEmpty())
                return { exitFailure, problem };
    return {};
}

} // namespace cli
