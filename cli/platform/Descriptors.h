#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdio>

// Files read and patched in place through descriptors, as the system offers them: POSIX
// descriptors on Linux (Descriptors.cpp), the C runtime's binary-mode descriptors over wide
// names on Windows (DescriptorsWindows.cpp), both with 64-bit offsets. A failed call returns -1
// and leaves the reason in errno.
namespace cli::platform
{

// A descriptor for reading (`update`: for reading and writing), not inherited by children.
int openFile (const juce::File& file, bool update);
int closeFile (int fd);

// As pread and pwrite: at most `bytes` at the offset. Only these move data through such a
// descriptor (on Windows they move its position too).
long long readAt (int fd, juce::int64 at, void* into, size_t bytes);
long long writeAt (int fd, juce::int64 at, const void* from, size_t bytes);

// The file's size in bytes, -1 when it cannot be told.
juce::int64 fileSize (int fd);

// A C stream for reading in binary mode (what libvorbisfile reads through), nullptr on failure.
std::FILE* openStdioFile (const juce::File& file);
// fseek and ftell with 64-bit offsets.
int seekStdioFile (std::FILE* stream, juce::int64 offset, int whence);
juce::int64 tellStdioFile (std::FILE* stream);

// 0 when the file may be opened for reading, else the reason (EACCES, ...).
int readAccess (const juce::File& file);

// Cuts the file to nothing: 0, or -1.
int truncateFile (const juce::File& file);

} // namespace cli::platform
