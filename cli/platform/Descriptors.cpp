/*
 * Each function hands its work to a single POSIX or C library call and passes a failure's errno
 * on. Reads and writes carry their own offset, so they neither use nor move the descriptor's
 * position.
 */
#include "platform/Descriptors.h"

#include "common/FileNames.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace cli::platform
{

int openFile (const juce::File& file, bool update) { return ::open (nativePath (file).c_str(), (update ? O_RDWR : O_RDONLY) | O_CLOEXEC); }

int closeFile (int fd) { return ::close (fd); }

long long readAt (int fd, juce::int64 at, void* into, size_t bytes) { return ::pread (fd, into, bytes, (off_t) at); }

long long writeAt (int fd, juce::int64 at, const void* from, size_t bytes) { return ::pwrite (fd, from, bytes, (off_t) at); }

// Leaves the position at the end of the file, which pread and pwrite ignore.
juce::int64 fileSize (int fd) { return (juce::int64)::lseek (fd, 0, SEEK_END); }

std::FILE* openStdioFile (const juce::File& file) { return std::fopen (nativePath (file).c_str(), "rb"); }

int seekStdioFile (std::FILE* stream, juce::int64 offset, int whence) { return ::fseeko (stream, (off_t) offset, whence); }

juce::int64 tellStdioFile (std::FILE* stream) { return (juce::int64)::ftello (stream); }

// errno means something only after a failed call, so success returns a plain 0.
int readAccess (const juce::File& file) { return ::access (nativePath (file).c_str(), R_OK) == 0 ? 0 : errno; }

int truncateFile (const juce::File& file) { return ::truncate (nativePath (file).c_str(), 0); }

} // namespace cli::platform
