#include "platform/Descriptors.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace cli::platform
{

int openFile (const juce::File& file, bool update)
{
    return ::open (file.getFullPathName().toRawUTF8(), (update ? O_RDWR : O_RDONLY) | O_CLOEXEC);
}

int closeFile (int fd) { return ::close (fd); }

long long readAt (int fd, juce::int64 at, void* into, size_t bytes) { return ::pread (fd, into, bytes, (off_t) at); }

long long writeAt (int fd, juce::int64 at, const void* from, size_t bytes) { return ::pwrite (fd, from, bytes, (off_t) at); }

juce::int64 fileSize (int fd) { return (juce::int64)::lseek (fd, 0, SEEK_END); }

std::FILE* openStdioFile (const juce::File& file) { return std::fopen (file.getFullPathName().toRawUTF8(), "rb"); }

int seekStdioFile (std::FILE* stream, juce::int64 offset, int whence) { return ::fseeko (stream, (off_t) offset, whence); }

juce::int64 tellStdioFile (std::FILE* stream) { return (juce::int64)::ftello (stream); }

int readAccess (const juce::File& file) { return ::access (file.getFullPathName().toRawUTF8(), R_OK) == 0 ? 0 : errno; }

} // namespace cli::platform
