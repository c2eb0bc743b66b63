#pragma once

#include <juce_core/juce_core.h>

#include <string>

// File names are bytes: Linux takes any but '/' and NUL, and a name need not be UTF-8 (a Latin-1
// name from an old archive, one cut short in the middle of a character). juce::String holds
// UTF-8 and juce::File hands its path to the system as that UTF-8, so a name travels through the
// renderer as a juce::String in which each byte that is not part of valid UTF-8 is kept as the
// code point U+DC00 + byte (U+DC80 to U+DCFF: lone surrogates, which valid UTF-8 never holds, so no
// other name reads the same), and goes back to its bytes wherever the system sees it. Messages and
// reports show such a byte as \xHH.
namespace cli
{

// A name or path from the system (the command line, a folder listing, a link): every byte kept.
juce::String nameFromBytes (const char* bytes, size_t size);
juce::String nameFromBytes (const std::string& bytes);

// The bytes the system knows the name by.
std::string bytesOf (const juce::String& name);
std::string nativePath (const juce::File& file);

// True when the name holds bytes that are not UTF-8.
bool holdsRawBytes (const juce::String& name);

// The text with each byte that is not UTF-8 written \xHH ("ke\xffep.wav"): valid UTF-8, for
// messages, reports and anything else a person reads.
juce::String shown (const juce::String& text);
std::string printable (const juce::String& text);

// The working folder, and a path of the command line from it. A name is taken as it is: JUCE's
// getChildFile would take "~x.wav" for a path in the home folders.
juce::File workingFolder();
juce::File fileFromArgument (const juce::String& path);
juce::File childOf (const juce::File& folder, const juce::String& relativePath);
juce::File siblingOf (const juce::File& file, const juce::String& name);
juce::File withExtension (const juce::File& file, const juce::String& extension); // ".json"

// What JUCE's File would ask the system, by the name's bytes.
bool pathExists (const juce::File& file); // a link followed
bool isLinkAt (const juce::File& file);
juce::String linkTargetOf (const juce::File& file); // what the link holds, "" for none
juce::int64 sizeOf (const juce::File& file); // 0 when it cannot be told
bool makeFolders (const juce::File& folder); // with every missing folder above it
bool inLinkLoop (const juce::File& file); // the system gives up on its links (ELOOP)

// The entries below a folder that are not folders, in order of their paths, folders reached
// through links followed once (a link back to a folder already seen is no new folder). What
// could not be listed is said in `problems` ("cannot list 'x': permission denied").
struct Listing
{
    juce::Array<juce::File> files;
    juce::StringArray problems;
};
Listing filesBelow (const juce::File& folder);

namespace detail
{
    // The file held open by its bytes, and the path by which JUCE opens it again.
    struct HeldOpen
    {
        explicit HeldOpen (const juce::File& file);
        ~HeldOpen();
        juce::File path;
        int descriptor = -1;
        JUCE_DECLARE_NON_COPYABLE (HeldOpen)
    };
} // namespace detail

// JUCE's FileInputStream over a file whatever bytes its name holds: over the file itself when its
// name is UTF-8, otherwise over /proc/self/fd/N of the file held open for the stream's life
// (JUCE's stream asks that path for the file's size on every call).
class InputFile : private detail::HeldOpen, public juce::FileInputStream
{
public:
    explicit InputFile (const juce::File& toRead) : detail::HeldOpen (toRead), juce::FileInputStream (path) {}
};

// An InputFile that opened, or nullptr (as File::createInputStream).
std::unique_ptr<juce::InputStream> openInputFile (const juce::File& file);

} // namespace cli
