#include "output/SafeOutput.h"

#include "common/FileNames.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace cli
{

namespace
{
    // The signal handler may only read plain memory and call unlink, so paths live in fixed slots.
    constexpr int slotCount = 1024;
    constexpr size_t pathBytes = 4096;

    enum SlotState : int
    {
        freeSlot = 0,
        claimed = 1,
        live = 2
    };

    struct Slot
    {
        std::atomic<int> state { freeSlot };
        char path[pathBytes] {};
    };

    std::array<Slot, slotCount> slots;

    int registerPath (const juce::String& path)
    {
        const auto utf8 = bytesOf (path);
        if (utf8.size() + 1 > pathBytes)
            return -1;

        for (int i = 0; i < slotCount; ++i)
        {
            int expected = freeSlot;
            if (slots[(size_t) i].state.compare_exchange_strong (expected, claimed))
            {
                std::memcpy (slots[(size_t) i].path, utf8.c_str(), utf8.size() + 1);
                slots[(size_t) i].state.store (live);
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

    // Only a forced end (a second signal) comes here, when the renders did not stop in time.
    void removeTemporariesAndExit (int signalNumber)
    {
        for (auto& s : slots)
            if (s.state.load() == live)
                ::unlink (s.path);
        ::_exit (128 + signalNumber);
    }

    const int stopSignals[] = { SIGINT, SIGTERM, SIGHUP };

    sigset_t stopSet()
    {
        sigset_t set;
        sigemptyset (&set);
        for (auto signalNumber : stopSignals)
            sigaddset (&set, signalNumber);
        return set;
    }

    // Never runs while the signals are blocked; installed so that a signal ignored by the parent
    // (a background job's SIGINT) is still delivered to sigwait.
    void unusedHandler (int) {}

    juce::String systemError (int code) { return juce::String (std::strerror (code)).toLowerCase(); }

    // ".<name>.elocita-tmp-", the name cut short by whole characters when the marker and the six
    // random characters would take it past the folder's limit on a name's bytes.
    juce::String temporaryPrefix (const juce::File& target)
    {
        const auto limit = ::pathconf (nativePath (target.getParentDirectory()).c_str(), _PC_NAME_MAX);
        const auto maxBytes = (size_t) (limit > 0 ? limit : NAME_MAX);
        const juce::String marker (".elocita-tmp-");
        const auto extra = 1 + marker.getNumBytesAsUTF8() + 6;
        auto name = target.getFileName();
        while (name.isNotEmpty() && bytesOf (name).size() + extra > maxBytes)
            name = name.dropLastCharacters (1);
        return "." + name + marker;
    }
} // namespace

struct SafeOutput::Failure
{
    std::atomic<int> code { 0 }; // errno of the first failure

    void set (int errorNumber)
    {
        int expected = 0;
        code.compare_exchange_strong (expected, errorNumber != 0 ? errorNumber : EIO);
    }
};

namespace
{
    // Buffered writes to a file descriptor that never lose a short write: each write is repeated
    // until all of it is written or the system says why not, and that reason is kept.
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
            if (::close (fd) != 0)
                failure->set (errno);
        }

        void flush() override { drain(); } // the sync to the disk comes once, at the commit

        bool setPosition (juce::int64 newPosition) override
        {
            // A failed write or seek is kept as the file's failure, and the file is then lost. The
            // seek is still reported as done: JUCE's writers take a refused one for a stream that
            // cannot seek, which is a fault of the caller's to them.
            if (failure->code.load() == 0 && drain() && ::lseek (fd, (off_t) newPosition, SEEK_SET) < 0)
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
                const auto n = ::write (fd, from, bytes);
                if (n < 0 && errno == EINTR)
                    continue;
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

    // Syncs a file or folder to the disk. Folders on some file systems cannot be synced; only a
    // failure of the disk itself counts there.
    int syncPath (const juce::File& path, bool folder)
    {
        const int fd = ::open (nativePath (path).c_str(), (folder ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
        if (fd < 0)
            return folder ? 0 : errno;
        int code = ::fsync (fd) == 0 ? 0 : errno;
        if (folder && code != EIO)
            code = 0;
        if (::close (fd) != 0 && code == 0 && ! folder)
            code = errno;
        return code;
    }
} // namespace

void installSignalHandling()
{
    std::signal (SIGPIPE, SIG_IGN);
    std::signal (SIGXFSZ, SIG_IGN);

    // Threads inherit the mask: blocked here, before any starts, the signals reach only sigwait.
    // Blocked before the handler is set, so that none is lost to it.
    const auto set = stopSet();
    pthread_sigmask (SIG_BLOCK, &set, nullptr);
    struct sigaction action
    {
    };
    action.sa_handler = unusedHandler;
    sigemptyset (&action.sa_mask);
    for (auto signalNumber : stopSignals)
        sigaction (signalNumber, &action, nullptr);
    std::thread (
        [set]
        {
            for (;;)
            {
                int signalNumber = 0;
                if (sigwait (&set, &signalNumber) != 0)
                    continue;
                int none = 0;
                if (! stopRequest.compare_exchange_strong (none, signalNumber))
                    removeTemporariesAndExit (signalNumber);
            }
        })
        .detach();
}

int stopSignal() { return stopRequest.load(); }

juce::String writeErrorReason (int code)
{
    if (code == 0 || code == ENOSPC || code == EDQUOT)
        return " (disk full?)";
    if (code == EFBIG)
        return ": file size limit exceeded";
    return ": " + systemError (code);
}

void keepStandardDescriptorsOpen()
{
    for (int fd = 0; fd <= 2; ++fd)
    {
        if (::fcntl (fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free number: this one, since those below it are open by now.
        const int opened = ::open ("/dev/null", O_RDWR);
        if (opened >= 0 && opened != fd)
        {
            ::dup2 (opened, fd);
            ::close (opened);
        }
    }
}

namespace
{
    // A folder of descriptors: /proc/<pid>/fd or /proc/<pid>/task/<tid>/fd, which /dev/fd,
    // /dev/stdout and /proc/self/fd lead to.
    bool isDescriptorFolder (const std::string& folder)
    {
        char resolved[PATH_MAX];
        if (::realpath (folder.c_str(), resolved) == nullptr)
            return false;
        const auto path = nameFromBytes (resolved, std::strlen (resolved));
        if (! path.startsWith ("/proc/") || ! path.endsWith ("/fd"))
            return false;
        const auto middle = juce::StringArray::fromTokens (path.substring (6, path.length() - 3), "/", {});
        const auto number = [] (const juce::String& s) { return s.isNotEmpty() && s.containsOnly ("0123456789"); };
        return (middle.size() == 1 && number (middle[0]))
               || (middle.size() == 3 && number (middle[0]) && middle[1] == "task" && number (middle[2]));
    }

    std::string folderOf (const std::string& path)
    {
        const auto slash = path.find_last_of ('/');
        return slash == std::string::npos ? std::string (".") : slash == 0 ? std::string ("/") : path.substr (0, slash);
    }
} // namespace

juce::File followLinks (const juce::File& file, bool* throughDescriptor)
{
    auto path = nativePath (file);
    bool descriptor = false;
    for (int hop = 0; hop < 40; ++hop) // the system's own limit (ELOOP)
    {
        struct stat info
        {
        };
        if (::lstat (path.c_str(), &info) != 0 || ! S_ISLNK (info.st_mode))
            break;
        descriptor = descriptor || isDescriptorFolder (folderOf (path));
        char to[PATH_MAX];
        const auto bytes = ::readlink (path.c_str(), to, sizeof (to) - 1);
        if (bytes <= 0)
            break;
        const std::string next (to, (size_t) bytes);
        path = next[0] == '/' ? next : folderOf (path) + "/" + next;
    }
    if (throughDescriptor != nullptr)
        *throughDescriptor = descriptor;
    // The folder resolved by the system: juce::File drops ".." by the letters, which is wrong
    // after a link to a folder.
    char folder[PATH_MAX];
    if (::realpath (folderOf (path).c_str(), folder) != nullptr)
        path = std::string (folder) + (folder[1] == 0 ? "" : "/") + path.substr (path.find_last_of ('/') + 1);
    return juce::File (nameFromBytes (path));
}

juce::String nonFileKind (const juce::File& file)
{
    struct stat info
    {
    };
    if (::stat (nativePath (file).c_str(), &info) != 0)
        return {};
    if (S_ISDIR (info.st_mode))
        return "a folder";
    if (S_ISCHR (info.st_mode) || S_ISBLK (info.st_mode))
        return "a device";
    if (S_ISFIFO (info.st_mode))
        return "a pipe";
    if (S_ISSOCK (info.st_mode))
        return "a socket";
    return {};
}

bool isFolder (const juce::File& file) { return nonFileKind (file) == "a folder"; }

juce::String checkNotDevice (const juce::File& target, const juce::String& shownName, bool standardOutput)
{
    if (standardOutput)
        return "'-' would be the standard output: writing to a device is not supported: name a file";
    if (inLinkLoop (target)) // the system gives up on it: nothing to write, and -y must not replace a link
        return "'" + shownName + "' " + (isLinkAt (target) ? "is a link loop" : "lies behind a link loop") + ": name a file";
    bool descriptor = false;
    followLinks (target, &descriptor);
    // A descriptor of this process (/dev/stdout) is no file of the user's, whatever it is open on.
    const auto kind = nonFileKind (target).isNotEmpty() ? nonFileKind (target) : descriptor ? juce::String ("a device") : juce::String();
    if (kind.isEmpty())
        return {};
    return "'" + shownName + "' is " + kind + (isLinkAt (target) ? " (through a link)" : "")
           + (kind == "a folder" ? juce::String (": name a file") : ": writing to a device is not supported: name a file");
}

juce::String checkTarget (const juce::File& target, bool overwrite, const juce::String& shownName)
{
    if (isFolder (target))
        return "'" + shownName + "' is a folder";
    if (inLinkLoop (target))
        return "'" + shownName + "' " + (isLinkAt (target) ? "is a link loop" : "lies behind a link loop");
    if (isLinkAt (target) && ! pathExists (target) && ! overwrite)
        return "'" + shownName + "' is a link to '" + linkTargetOf (target)
               + "', which does not exist: pass -y (--overwrite) to replace the link";
    if (pathExists (target) && ! overwrite)
        return "'" + shownName + "' already exists: pass -y (--overwrite) to replace it";
    if (const auto folder = followLinks (target).getParentDirectory(); ! isFolder (folder))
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
    thread_local juce::Random random; // one per thread: a batch names its files from several threads
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        juce::String name = prefix;
        for (int i = 0; i < 6; ++i)
            name << (juce::juce_wchar) ("abcdefghijklmnopqrstuvwxyz0123456789"[random.nextInt (36)]);
        temp = folder.getChildFile (name);

        // Registered before it exists, so that no moment leaves it unknown to the handler.
        slot = registerPath (temp.getFullPathName());
        const int fd = ::open (nativePath (temp).c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
        if (fd >= 0)
        {
            ::close (fd);
            return;
        }
        const int code = errno;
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
        ::unlink (nativePath (temp).c_str());
    unregisterPath (slot);
}

std::unique_ptr<juce::OutputStream> SafeOutput::createStream()
{
    if (temp == juce::File())
        return nullptr;
    const int fd = ::open (nativePath (temp).c_str(), O_WRONLY | O_CLOEXEC);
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
        if (const int code = syncPath (temp, false); code != 0)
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
    // Checked before the render too; a rename would replace a device or pipe made meanwhile.
    if (const auto problem = checkNotDevice (target, shown); problem.isNotEmpty())
    {
        error = problem;
        return false;
    }

    const auto to = target.getFullPathName();
    const auto fromBytes = nativePath (temp), toBytes = nativePath (target);
    const auto* const fromPath = fromBytes.c_str();
    const auto* const toPath = toBytes.c_str();
    bool moved = false;

    if (overwrite)
    {
        moved = ::rename (fromPath, toPath) == 0;
        if (! moved)
            error = "cannot move the result into '" + to + "': " + systemError (errno);
    }
    else if (::link (fromPath, toPath) == 0)
    {
        // A hard link never replaces an existing file, so an output that appeared meanwhile survives.
        ::unlink (fromPath);
        moved = true;
    }
    else if (errno == EEXIST)
        error = "'" + to + "' appeared meanwhile: pass -y (--overwrite) to replace it";
    else if (! pathExists (target))
    {
        moved = ::rename (fromPath, toPath) == 0; // file systems without hard links
        if (! moved)
            error = "cannot move the result into '" + to + "': " + systemError (errno);
    }
    else
        error = "'" + to + "' appeared meanwhile: pass -y (--overwrite) to replace it";

    if (moved)
    {
        temp = juce::File();
        // The new name is on the disk only once the folder is.
        if (const int code = syncPath (target.getParentDirectory(), true); code != 0)
        {
            error = "'" + to + "' was moved into place, but its folder could not be synced: " + systemError (code);
            moved = false;
        }
    }
    unregisterPath (slot);
    slot = -1;
    return moved;
}

} // namespace cli
