/*
 * Turns the bytes of file names into juce::String and back, and asks the system about files and
 * folders by those bytes. Names enter through nameFromBytes, from the working folder, folder
 * entries and link targets, and leave through nativePath just before a system call. The two
 * directions have to stay exact inverses, or a file that was listed could not be opened again.
 * Where JUCE itself opens the file, HeldOpen gives it a path through a descriptor instead.
 */
#include "common/FileNames.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#if ! JUCE_WINDOWS
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace cli
{

namespace
{
    // ASCII bytes are valid on their own, so only 0x80 to 0xFF are ever kept raw: 0xDC00 + 0xFF is
    // U+DCFF, the last of the range.
    constexpr juce::juce_wchar rawBase = 0xDC00, rawFirst = 0xDC80, rawLast = 0xDCFF;

    bool isRaw (juce::juce_wchar c) { return c >= rawFirst && c <= rawLast; }

    // The length of the well-formed UTF-8 sequence at s (no overlong forms, no surrogates, nothing
    // past U+10FFFF), 0 when the byte there starts none.
    size_t sequenceAt (const unsigned char* s, size_t left)
    {
        // Needs at least one byte at s. The test against left makes a sequence cut off by the end
        // of the name malformed, without reading past it.
        const auto follows = [s, left] (size_t i, unsigned low = 0x80, unsigned high = 0xBF)
        { return i < left && s[i] >= low && s[i] <= high; };
        const auto c = s[0];
        if (c < 0x80)
            return 1;
        // 0xC0 and 0xC1 could only start overlong forms of ASCII, so they fall through to 0.
        if (c >= 0xC2 && c <= 0xDF)
            return follows (1) ? 2 : 0;
        if (c == 0xE0)
            return follows (1, 0xA0) && follows (2) ? 3 : 0;
        // A second byte of 0xA0 or more would encode a surrogate. Refusing it keeps U+DC80 to
        // U+DCFF free for raw bytes.
        if (c == 0xED)
            return follows (1, 0x80, 0x9F) && follows (2) ? 3 : 0;
        if (c >= 0xE1 && c <= 0xEF)
            return follows (1) && follows (2) ? 3 : 0;
        if (c == 0xF0)
            return follows (1, 0x90) && follows (2) && follows (3) ? 4 : 0;
        if (c >= 0xF1 && c <= 0xF3)
            return follows (1) && follows (2) && follows (3) ? 4 : 0;
        if (c == 0xF4)
            return follows (1, 0x80, 0x8F) && follows (2) && follows (3) ? 4 : 0;
        return 0;
    }

    juce::juce_wchar decode (const unsigned char* s, size_t length)
    {
        if (length == 1)
            return s[0];
        // The mask drops the length bits of the first byte: 0x1F for two bytes, 0x0F for three,
        // 0x07 for four. C3 A9 gives 3, then (3 << 6) | 0x29 = U+00E9. The length must come from
        // sequenceAt.
        juce::juce_wchar c = s[0] & (0x7F >> length);
        for (size_t i = 1; i < length; ++i)
            c = (c << 6) | (s[i] & 0x3F);
        return c;
    }

    void appendUtf8 (std::string& out, juce::juce_wchar c)
    {
        // Zeroed, so that the bytes written are followed by the NUL that += looks for.
        char bytes[8] {};
        juce::CharPointer_UTF8 (bytes).write (c);
        out += bytes;
    }

#if ! JUCE_WINDOWS // FileNamesWindows.cpp: names there are UTF-16, and the system calls take them
    juce::String systemError (int code) { return juce::String (std::strerror (code)).toLowerCase(); }

    using FolderId = std::pair<dev_t, ino_t>;

    void listInto (const std::string& folder, Listing& listing, std::set<FolderId>& seen)
    {
        // All names are read and the folder closed before going deeper, so the recursion holds no
        // more than one folder open at a time.
        std::vector<std::string> names;
        if (DIR* d = ::opendir (folder.c_str()))
        {
            // readdir returns null both at the end and on an error; only errno tells them apart.
            errno = 0;
            while (const auto* entry = ::readdir (d))
                if (std::strcmp (entry->d_name, ".") != 0 && std::strcmp (entry->d_name, "..") != 0)
                    names.emplace_back (entry->d_name);
            // Saved at once, as closedir may change errno. The names read before an error are
            // still used.
            const int code = errno;
            ::closedir (d);
            if (code != 0)
                listing.problems.add ("cannot list all of '" + nameFromBytes (folder) + "': " + systemError (code));
        }
        else
        {
            listing.problems.add ("cannot list '" + nameFromBytes (folder) + "': " + systemError (errno));
            return;
        }

        for (const auto& name : names)
        {
            const auto path = folder + (folder.back() == '/' ? "" : "/") + name;
            struct stat info
            {
            };
            // Hidden folders are no one's inputs; what cannot be looked at is an entry to be read,
            // and its reading says what is wrong with it.
            if (::stat (path.c_str(), &info) == 0 && S_ISDIR (info.st_mode))
            {
                // A folder is known by device and inode, whatever path led to it. The hidden test
                // comes first, so a hidden folder is not marked as seen and can still be reached
                // through a link with a visible name.
                if (name[0] != '.' && seen.insert ({ info.st_dev, info.st_ino }).second)
                    listInto (path, listing, seen);
            }
            else
                listing.files.add (juce::File (nameFromBytes (path)));
        }
    }
#endif
} // namespace

juce::String nameFromBytes (const char* bytes, size_t size)
{
    const auto* s = reinterpret_cast<const unsigned char*> (bytes);
    std::vector<juce::juce_wchar> text;
    text.reserve (size + 1);
    bool raw = false;
    size_t i = 0;
    // Stops at a NUL even when size reaches further.
    while (i < size && s[i] != 0)
    {
        const auto length = sequenceAt (s + i, size - i);
        raw = raw || length == 0;
        text.push_back (length == 0 ? rawBase + s[i] : decode (s + i, length));
        // A bad byte moves on by just one, so the next may start a character: C3 41 becomes U+DCC3
        // and then "A".
        i += length == 0 ? 1 : length;
    }
    // With no raw byte the input is valid UTF-8 up to i and is taken as it stands; only other
    // names need the UTF-32 detour.
    if (! raw)
        return juce::String::fromUTF8 (bytes, (int) i);
    text.push_back (0);
    return juce::String (juce::CharPointer_UTF32 (reinterpret_cast<const juce::CharPointer_UTF32::CharType*> (text.data())));
}

juce::String nameFromBytes (const std::string& bytes) { return nameFromBytes (bytes.data(), bytes.size()); }

bool holdsRawBytes (const juce::String& name)
{
    for (auto p = name.getCharPointer(); ! p.isEmpty();)
        if (isRaw (p.getAndAdvance()))
            return true;
    return false;
}

std::string bytesOf (const juce::String& name)
{
    if (! holdsRawBytes (name))
        return name.toStdString();
    std::string bytes;
    for (auto p = name.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        // The reverse of nameFromBytes: U+DCFF - U+DC00 is the byte 0xFF again.
        if (isRaw (c))
            bytes += (char) (c - rawBase);
        else
            appendUtf8 (bytes, c);
    }
    return bytes;
}

std::string nativePath (const juce::File& file) { return bytesOf (file.getFullPathName()); }

juce::String shown (const juce::String& text)
{
    if (! holdsRawBytes (text))
        return text;
    juce::String result;
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        // For display only: a backslash already in the name is not escaped, so the result cannot
        // be turned back into the name.
        if (isRaw (c))
            result << "\\x" << juce::String::toHexString ((int) (c - rawBase)).paddedLeft ('0', 2);
        else
            result << juce::String::charToString (c);
    }
    return result;
}

std::string printable (const juce::String& text) { return shown (text).toStdString(); }

#if ! JUCE_WINDOWS
juce::File workingFolder()
{
    // With a null buffer getcwd allocates the path itself, which is why it is released with free.
    const std::unique_ptr<char, decltype (&std::free)> path (::getcwd (nullptr, 0), &std::free);
    return path != nullptr ? juce::File (nameFromBytes (path.get(), std::strlen (path.get()))) : juce::File::getCurrentWorkingDirectory();
}

// "." and ".." by the letters, as JUCE's getChildFile takes them (a link is resolved later, where
// it matters: followLinks).
juce::File childOf (const juce::File& folder, const juce::String& relativePath)
{
    const auto whole = relativePath.startsWithChar ('/') ? relativePath : folder.getFullPathName() + "/" + relativePath;
    juce::StringArray parts;
    // The empty quote set keeps quotation marks as ordinary letters of a name. Empty parts and "."
    // are dropped and ".." takes away the part before it, so "../c.wav" from "/a/b" is "/a/c.wav";
    // at the root ".." has nothing to remove.
    for (const auto& part : juce::StringArray::fromTokens (whole, "/", {}))
    {
        if (part == "..")
            parts.remove (parts.size() - 1);
        else if (part.isNotEmpty() && part != ".")
            parts.add (part);
    }
    return juce::File ("/" + parts.joinIntoString ("/"));
}

#endif

juce::File siblingOf (const juce::File& file, const juce::String& name) { return childOf (file.getParentDirectory(), name); }

juce::File withExtension (const juce::File& file, const juce::String& extension)
{
    // Only the last extension is replaced, and the new one brings its own dot: "a.b.wav" with
    // ".json" becomes "a.b.json".
    return siblingOf (file, file.getFileNameWithoutExtension() + extension);
}

juce::File fileFromArgument (const juce::String& path) { return childOf (workingFolder(), path); }

#if ! JUCE_WINDOWS

// access follows links, so a link whose target is gone does not exist here, though isLinkAt still
// finds it.
bool pathExists (const juce::File& file) { return file != juce::File() && ::access (nativePath (file).c_str(), F_OK) == 0; }

bool isLinkAt (const juce::File& file)
{
    struct stat info
    {
    };
    return ::lstat (nativePath (file).c_str(), &info) == 0 && S_ISLNK (info.st_mode);
}

juce::String linkTargetOf (const juce::File& file)
{
    std::vector<char> to (PATH_MAX + 1);
    // readlink adds no NUL, so the length it returns marks the end of the name. A relative target
    // is returned as it is, not resolved.
    const auto bytes = ::readlink (nativePath (file).c_str(), to.data(), to.size() - 1);
    return bytes > 0 ? nameFromBytes (to.data(), (size_t) bytes) : juce::String();
}

juce::int64 sizeOf (const juce::File& file)
{
    struct stat info
    {
    };
    return ::stat (nativePath (file).c_str(), &info) == 0 ? (juce::int64) info.st_size : 0;
}

bool makeFolders (const juce::File& folder)
{
    std::error_code error;
    const std::filesystem::path path (nativePath (folder));
    // create_directories returns false for a folder that was already there, so the answer is taken
    // from is_directory instead. The error_code forms report failures without throwing.
    std::filesystem::create_directories (path, error);
    return std::filesystem::is_directory (path, error);
}

bool inLinkLoop (const juce::File& file)
{
    struct stat info
    {
    };
    return ::stat (nativePath (file).c_str(), &info) != 0 && errno == ELOOP;
}

Listing filesBelow (const juce::File& folder)
{
    Listing listing;
    std::set<FolderId> seen;
    const auto path = nativePath (folder);
    struct stat info
    {
    };
    // The starting folder counts as seen, so a link below that leads back to it is not searched
    // again. If stat fails here, listInto still tries the folder and reports what it cannot list.
    if (::stat (path.c_str(), &info) == 0)
        seen.insert ({ info.st_dev, info.st_ino });
    listInto (path, listing, seen);
    return listing;
}

namespace detail
{
    HeldOpen::HeldOpen (const juce::File& file) : path (file)
    {
        // A plain UTF-8 name needs no descriptor: path stays the file itself and descriptor stays
        // -1.
        if (! holdsRawBytes (file.getFullPathName()))
            return;
        descriptor = ::open (nativePath (file).c_str(), O_RDONLY | O_CLOEXEC);
        if (descriptor >= 0)
            path = juce::File ("/proc/self/fd/" + juce::String (descriptor));
    }

    HeldOpen::~HeldOpen()
    {
        // HeldOpen is the first base of InputFile, so this runs after the FileInputStream is
        // destroyed and the /proc path stays valid for as long as the stream uses it.
        if (descriptor >= 0)
            ::close (descriptor);
    }
} // namespace detail
#endif

std::unique_ptr<juce::InputStream> openInputFile (const juce::File& file)
{
    auto stream = std::make_unique<InputFile> (file);
    if (stream->failedToOpen())
        return nullptr;
    return stream;
}

} // namespace cli
