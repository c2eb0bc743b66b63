/*
 * Reads and writes share one routine that takes the descriptor's Win32 handle, passes the offset
 * with the call and turns Win32 errors into errno values. The other functions go through the C
 * runtime, which sets errno itself. Binary mode throughout keeps line ends and offsets exact.
 */
#include "platform/Descriptors.h"

#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace cli::platform
{

namespace
{
    // Positioned reads and writes through the descriptor's handle.
    long long transferAt (int fd, juce::int64 at, void* data, size_t bytes, bool write)
    {
        const auto handle = (HANDLE) _get_osfhandle (fd);
        if (handle == INVALID_HANDLE_VALUE)
        {
            errno = EBADF;
            return -1;
        }
        // The 64-bit offset goes in as two halves: 5 GiB (0x140000000) gives Offset 0x40000000 and
        // OffsetHigh 1.
        OVERLAPPED where {};
        where.Offset = (DWORD) ((std::uint64_t) at & 0xffffffffu);
        where.OffsetHigh = (DWORD) ((std::uint64_t) at >> 32);
        // The Win32 count has 32 bits, so one call moves 1 GiB at most; a larger request comes
        // back short and the caller has to go on from there.
        const auto chunk = (DWORD) juce::jmin (bytes, (size_t) (1u << 30));
        DWORD done = 0;
        const bool ok = write ? WriteFile (handle, data, chunk, &done, &where) != 0 : ReadFile (handle, data, chunk, &done, &where) != 0;
        if (ok)
            return (long long) done;
        const auto code = GetLastError();
        // ReadFile reports a positioned read at the end of the file as an error, where pread
        // returns 0.
        if (! write && code == ERROR_HANDLE_EOF)
            return 0;
        errno = code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL ? ENOSPC : code == ERROR_ACCESS_DENIED ? EACCES : EIO;
        return -1;
    }
} // namespace

int openFile (const juce::File& file, bool update)
{
    return ::_wopen (file.getFullPathName().toWideCharPointer(), (update ? _O_RDWR : _O_RDONLY) | _O_BINARY | _O_NOINHERIT);
}

int closeFile (int fd) { return ::_close (fd); }

long long readAt (int fd, juce::int64 at, void* into, size_t bytes) { return transferAt (fd, at, into, bytes, false); }

long long writeAt (int fd, juce::int64 at, const void* from, size_t bytes)
{
    return transferAt (fd, at, const_cast<void*> (from), bytes, true);
}

juce::int64 fileSize (int fd) { return (juce::int64)::_lseeki64 (fd, 0, SEEK_END); }

std::FILE* openStdioFile (const juce::File& file) { return ::_wfopen (file.getFullPathName().toWideCharPointer(), L"rb"); }

int seekStdioFile (std::FILE* stream, juce::int64 offset, int whence) { return ::_fseeki64 (stream, offset, whence); }

juce::int64 tellStdioFile (std::FILE* stream) { return (juce::int64)::_ftelli64 (stream); }

int readAccess (const juce::File& file) { return ::_waccess (file.getFullPathName().toWideCharPointer(), 4) == 0 ? 0 : errno; }

int truncateFile (const juce::File& file)
{
    // Without _O_CREAT a missing file is an error and is not created.
    const int fd = ::_wopen (file.getFullPathName().toWideCharPointer(), _O_WRONLY | _O_BINARY | _O_NOINHERIT);
    if (fd < 0)
        return -1;
    const bool cut = ::_chsize_s (fd, 0) == 0;
    // The close stands first so that it runs even when the cut failed; 0 needs both to succeed.
    return ::_close (fd) == 0 && cut ? 0 : -1;
}

} // namespace cli::platform
