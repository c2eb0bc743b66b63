// The Windows side of output/SafeOutput.h (the POSIX side is output/SafeOutput.cpp): the same
// promises and messages, through the Win32 calls that keep them. Ctrl+C, Ctrl+Break and a
// closed console window ask for a stop as SIGINT does on Linux; the result is moved into place
// with MoveFileExW, which replaces a file atomically and writes the move through to the disk.
#include "output/SafeOutput.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <vector>
#include <windows.h>

namespace cli
{

namespace
{
    // The console handler may run while a render is between its steps: paths live in fixed slots.
    constexpr int slotCount = 1024;
    constexpr size_t pathChars = 32768; // the longest path Windows knows, in UTF-16 units

    enum SlotState : int
    {
        freeSlot = 0,
        claimed = 1,
        live = 2
    };

    struct Slot
    {
        std::atomic<int> state { freeSlot };
        std::vector<wchar_t> path;
    };

    std::array<Slot, slotCount> slots;

    int registerPath (const juce::String& path)
    {
        const std::wstring wide (path.toWideCharPointer());
        if (wide.size() + 1 > pathChars)
            return -1;
        for (int i = 0; i < slotCount; ++i)
        {
            int expected = freeSlot;
            auto& s = slots[(size_t) i];
            if (s.state.compare_exchange_strong (expected, claimed))
            {
                s.path.assign (wide.c_str(), wide.c_str() + wide.size() + 1);
                s.state.store (live);
                return i;
            }
        }
        return -1;
    }

    void unregisterPath (int slot)
    {
        if (slot >= 0)
            slots[(size_t) slot].state.store (freeSlot);
    }

    std::atomic<int> stopRequest { 0 };

    void removeTemporariesAndExit (int signalNumber)
    {
        for (auto& s : slots)
            if (s.state.load() == live)
                DeleteFileW (s.path.data());
        ExitProcess ((UINT) (128 + signalNumber));
    }

    // Runs on a thread of its own that Windows starts for each event.
    BOOL WINAPI onConsoleEvent (DWORD event)
    {
        int none = 0;
        if (! stopRequest.compare_exchange_strong (none, SIGINT))
            removeTemporariesAndExit (SIGINT); // a second Ctrl+C: the renders did not stop in time
        if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT)
            return TRUE;
        // A closed window, a logoff or a shutdown ends the process when this returns (after
        // five seconds at the latest): the renders get most of that to stop by themselves.
        Sleep (4000);
        removeTemporariesAndExit (SIGINT);
        return TRUE;
    }

    juce::String systemError (int code) { return juce::String (std::strerror (code)).toLowerCase(); }

    // Windows' reasons as the error numbers the messages are made from.
    int errnoFor (DWORD code)
    {
        switch (code)
        {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_WRITE_PROTECT:
            return EACCES;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_FILE_TOO_LARGE:
            return EFBIG;
        default:
            return EIO;
        }
    }

    const wchar_t* wide (const juce::File& f) { return f.getFullPathName().toWideCharPointer(); }

    // ".<name>.elocita-tmp-", the name cut short when the marker and the six random characters
    // would pass the 255 UTF-16 units a name may have.
    juce::String temporaryPrefix (const juce::File& target)
    {
        const juce::String marker (".elocita-tmp-");
        const auto units = [] (const juce::String& s) { return (int) std::wcslen (s.toWideCharPointer()); };
        auto name = target.getFileName();
        while (name.isNotEmpty() && 1 + units (name) + units (marker) + 6 > 255)
            name = name.dropLastCharacters (1);
        return "." + name + marker;
    }

    // CON, PRN, AUX, NUL, COM1-9 and LPT1-9, with any extension, and CONIN$ / CONOUT$: names
    // that open a device in every folder. A path in the device namespace (\\.\, \\?\GLOBALROOT)
    // is one too, and so is a named pipe.
    juce::String deviceKind (const juce::File& file)
    {
        const auto path = file.getFullPathName();
        if (path.startsWithIgnoreCase ("\\\\.\\pipe\\"))
            return "a pipe";
        if (path.startsWith ("\\\\.\\") || path.startsWithIgnoreCase ("\\\\?\\GLOBALROOT"))
            return "a device";
        const auto stem = file.getFileName().upToFirstOccurrenceOf (".", false, false).trimEnd().toUpperCase();
        static const juce::StringArray names { "CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$" };
        const bool numbered = stem.length() == 4 && (stem.startsWith ("COM") || stem.startsWith ("LPT")) && stem.getLastCharacter() >= '1'
                              && stem.getLastCharacter() <= '9';
        return names.contains (stem) || numbered ? juce::String ("a device") : juce::String();
    }

    int syncFile (const juce::File& file)
    {
        const auto handle = CreateFileW (wide (file), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                         FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE)
            return errnoFor (GetLastError());
        const int code = FlushFileBuffers (handle) ? 0 : errnoFor (GetLastError());
        CloseHandle (handle);
        return code;
    }
} // namespace

struct SafeOutput::Failure
{
    std::atomic<int> code { 0 };

    void set (int errorNumber)
    {
        int expected = 0;
        code.compare_exchange_strong (expected, errorNumber != 0 ? errorNumber : EIO);
    }
};

namespace
{
    // Buffered writes to a binary-mode descriptor that never lose a short write.
    class CheckedStream final : public juce::OutputStream
    {
    public:
        CheckedStream (int descriptor, std::shared_ptr<SafeOutput::Failure> sharedFailure)
            : fd (descriptor), failure (std::move (sharedFailure))
        {
        }

        ~CheckedStream() override
        {
            drain();
            if (::_close (fd) != 0)
                failure->set (errno);
        }

        void flush() override { drain(); }

        bool setPosition (juce::int64 newPosition) override
        {
            // A failed write or seek is kept as the file's failure, and the file is then lost. The
            // seek is still reported as done: JUCE's writers take a refused one for a stream that
            // cannot seek, which is a fault of the caller's to them.
            if (failure->code.load() == 0 && drain() && ::_lseeki64 (fd, newPosition, SEEK_SET) < 0)
                failure->set (errno);
            used = 0;
            position = newPosition;
            return true;
        }

        juce::int64 getPosition() override { return position; }

        bool write (const void* data, size_t bytes) override
        {
            if (failure->code.load() != 0)
                return false;
            if (used + bytes > buffer.size())
            {
                if (! drain())
                    return false;
                if (bytes >= buffer.size())
                {
                    if (! writeAll (data, bytes))
                        return false;
                    position += (juce::int64) bytes;
                    return true;
                }
            }
            std::memcpy (buffer.data() + used, data, bytes);
            used += bytes;
            position += (juce::int64) bytes;
            return true;
        }

    private:
        bool drain()
        {
            const auto bytes = used;
            used = 0;
            return bytes == 0 || writeAll (buffer.data(), bytes);
        }

        bool writeAll (const void* data, size_t bytes)
        {
            if (failure->code.load() != 0)
                return false;
            auto* from = static_cast<const char*> (data);
            while (bytes > 0)
            {
                const auto chunk = (unsigned) juce::jmin (bytes, (size_t) (1u << 30));
                const auto n = ::_write (fd, from, chunk);
                if (n <= 0)
                {
                    failure->set (n < 0 ? errno : ENOSPC);
                    return false;
                }
                from += n;
                bytes -= (size_t) n;
            }
            return true;
        }

        int fd;
        std::shared_ptr<SafeOutput::Failure> failure;
        std::vector<char> buffer = std::vector<char> (1 << 16);
        size_t used = 0;
        juce::int64 position = 0;
    };
} // namespace

void installSignalHandling() { SetConsoleCtrlHandler (onConsoleEvent, TRUE); }

int stopSignal() { return stopRequest.load(); }

juce::String writeErrorReason (int code)
{
    if (code == 0 || code == ENOSPC)
        return " (disk full?)";
    if (code == EFBIG)
        return ": file size limit exceeded";
    return ": " + systemError (code);
}

void keepStandardDescriptorsOpen()
{
    for (int fd = 0; fd <= 2; ++fd)
    {
        if (::_get_osfhandle (fd) != -1)
            continue;
        const int opened = ::_wopen (L"NUL", _O_RDWR | _O_BINARY);
        if (opened >= 0 && opened != fd)
        {
            ::_dup2 (opened, fd);
            ::_close (opened);
        }
    }
}

juce::File followLinks (const juce::File& file, bool* throughDescriptor)
{
    // Windows has no paths through a process's descriptors; a symbolic link or junction is
    // written through by the system, and the move replaces the entry at the path itself.
    if (throughDescriptor != nullptr)
        *throughDescriptor = false;
    return file;
}

juce::String nonFileKind (const juce::File& file)
{
    if (const auto kind = deviceKind (file); kind.isNotEmpty())
        return kind;
    const auto attributes = GetFileAttributesW (wide (file));
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return "a folder";
    return {};
}

bool isFolder (const juce::File& file) { return nonFileKind (file) == "a folder"; }

juce::String checkNotDevice (const juce::File& target, const juce::String& shownName, bool standardOutput)
{
    if (standardOutput)
        return "'-' would be the standard output: writing to a device is not supported: name a file";
    const auto kind = nonFileKind (target);
    if (kind.isEmpty())
        return {};
    return "'" + shownName + "' is " + kind
           + (kind == "a folder" ? juce::String (": name a file") : ": writing to a device is not supported: name a file");
}

juce::String checkTarget (const juce::File& target, bool overwrite, const juce::String& shownName)
{
    if (target.isDirectory())
        return "'" + shownName + "' is a folder";
    if (target.exists() && ! overwrite)
        return "'" + shownName + "' already exists: pass -y (--overwrite) to replace it";
    if (const auto folder = target.getParentDirectory(); ! folder.isDirectory())
        return "output folder '" + folder.getFullPathName() + "' does not exist";
    return {};
}

SafeOutput::SafeOutput (const juce::File& targetFile, bool overwriteTarget, const juce::String& shownName)
    : target (followLinks (targetFile)),
      shown (shownName.isNotEmpty() ? shownName : targetFile.getFullPathName()),
      overwrite (overwriteTarget),
      failure (std::make_shared<Failure>())
{
    const auto folder = target.getParentDirectory();
    const auto prefix = temporaryPrefix (target);
    thread_local juce::Random random;
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        juce::String name = prefix;
        for (int i = 0; i < 6; ++i)
            name << (juce::juce_wchar) ("abcdefghijklmnopqrstuvwxyz0123456789"[random.nextInt (36)]);
        temp = folder.getChildFile (name);

        slot = registerPath (temp.getFullPathName());
        const auto handle = CreateFileW (wide (temp), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE)
        {
            CloseHandle (handle);
            return;
        }
        const int code = errnoFor (GetLastError());
        unregisterPath (slot);
        slot = -1;
        if (code != EEXIST)
        {
            error = "cannot write in '" + folder.getFullPathName() + "': " + systemError (code);
            temp = juce::File();
            return;
        }
    }
    error = "cannot create a temporary file in '" + folder.getFullPathName() + "'";
    temp = juce::File();
}

SafeOutput::~SafeOutput()
{
    if (temp != juce::File())
        DeleteFileW (wide (temp));
    unregisterPath (slot);
}

std::unique_ptr<juce::OutputStream> SafeOutput::createStream()
{
    if (temp == juce::File())
        return nullptr;
    const int fd = ::_wopen (wide (temp), _O_WRONLY | _O_BINARY | _O_NOINHERIT);
    if (fd < 0)
    {
        failure->set (errno);
        error = writeFailure();
        return nullptr;
    }
    return std::make_unique<CheckedStream> (fd, failure);
}

bool SafeOutput::written() const { return failure->code.load() == 0; }

int SafeOutput::failureCode() const { return failure->code.load(); }

juce::String SafeOutput::writeFailure() const { return "writing '" + shown + "' failed" + writeErrorReason (failure->code.load()); }

bool SafeOutput::sync()
{
    if (temp == juce::File())
        return false;
    if (written() && ! synced)
        if (const int code = syncFile (temp); code != 0)
            failure->set (code);
    synced = written();
    if (! synced)
        error = writeFailure();
    return synced;
}

bool SafeOutput::commit()
{
    if (! sync())
        return false;
    if (const auto problem = checkNotDevice (target, shown); problem.isNotEmpty())
    {
        error = problem;
        return false;
    }

    const auto to = target.getFullPathName();
    // Without MOVEFILE_REPLACE_EXISTING the move fails on an existing file, so an output that
    // appeared meanwhile survives; write-through returns only once the move is on the disk.
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (overwrite ? MOVEFILE_REPLACE_EXISTING : 0);
    const bool moved = MoveFileExW (wide (temp), wide (target), flags) != 0;
    if (moved)
        temp = juce::File();
    else if (const auto code = GetLastError(); ! overwrite && (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS))
        error = "'" + to + "' appeared meanwhile: pass -y (--overwrite) to replace it";
    else
        error = "cannot move the result into '" + to + "': " + systemError (errnoFor (code));
    unregisterPath (slot);
    slot = -1;
    return moved;
}

} // namespace cli
