#include "common/FileNames.h"

// Windows names are UTF-16 and JUCE passes them to the system whole: a name there never holds
// the bytes of FileNames.cpp, and these are JUCE's own calls. Links and their loops are not
// resolved (as followLinks does not resolve them there).
namespace cli
{

namespace
{
    void listInto (const juce::File& folder, Listing& listing)
    {
        // Hidden folders are no one's inputs.
        for (const auto& entry : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
        {
            if (! entry.isDirectory())
                listing.files.add (entry);
            else if (! entry.getFileName().startsWithChar ('.'))
                listInto (entry, listing);
        }
    }
} // namespace

juce::File workingFolder() { return juce::File::getCurrentWorkingDirectory(); }

// JUCE-7.0.5: its Windows paths take only backslashes; "/x" is the current drive's folder x.
juce::File childOf (const juce::File& folder, const juce::String& relativePath)
{
    return folder.getChildFile (relativePath.replaceCharacter ('/', '\\'));
}

bool pathExists (const juce::File& file) { return file != juce::File() && file.exists(); }

bool isLinkAt (const juce::File&) { return false; }

juce::String linkTargetOf (const juce::File&) { return {}; }

juce::int64 sizeOf (const juce::File& file) { return file.getSize(); }

bool makeFolders (const juce::File& folder) { return folder.createDirectory().wasOk() && folder.isDirectory(); }

bool inLinkLoop (const juce::File&) { return false; }

Listing filesBelow (const juce::File& folder)
{
    Listing listing;
    if (! folder.isDirectory())
        listing.problems.add ("cannot list '" + folder.getFullPathName()
                              + "': " + (folder.exists() ? juce::String ("not a directory") : juce::String ("no such file or directory")));
    else
        listInto (folder, listing);
    return listing;
}

namespace detail
{
    HeldOpen::HeldOpen (const juce::File& file) : path (file) {}
    HeldOpen::~HeldOpen() = default;
} // namespace detail

} // namespace cli
