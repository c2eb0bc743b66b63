/*
 * Detects that an input changed while it was being read. An InputWatch takes the file's identity
 * when it is made, and watch wraps the stream so that reads falling short of the original size add
 * to a counter the two share. After the last read, change takes the identity again and names the
 * first difference it finds. A process-wide observer, guarded by a mutex, can follow the reads.
 */
#include "input/InputWatch.h"

#include "common/FileNames.h"

#include <mutex>

#if JUCE_WINDOWS
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace cli
{

namespace
{
    std::mutex observerMutex;
    std::function<void (const juce::File&, int)> readObserver;

    // Returns a copy, so the lock is not held while the observer runs.
    std::function<void (const juce::File&, int)> currentObserver()
    {
        std::lock_guard<std::mutex> lock (observerMutex);
        return readObserver;
    }

    // Counts the reads that deliver less than asked before the end the file had when opened.
    class WatchedStream final : public juce::InputStream
    {
    public:
        WatchedStream (std::unique_ptr<juce::InputStream> s, const juce::File& f, juce::int64 size,
                       std::shared_ptr<std::atomic<int>> counter)
            : source (std::move (s)), file (f), expectedSize (size), shortReads (std::move (counter)), observer (currentObserver())
        {
        }

        juce::int64 getTotalLength() override { return source->getTotalLength(); }
        bool isExhausted() override { return source->isExhausted(); }
        juce::int64 getPosition() override { return source->getPosition(); }
        bool setPosition (juce::int64 p) override { return source->setPosition (p); }

        int read (void* destBuffer, int maxBytesToRead) override
        {
            const auto at = source->getPosition();
            const int got = source->read (destBuffer, maxBytesToRead);
            // A read that stops at the original end is normal. Of 96044 bytes, a read at 96000 may
            // ask for 4096 and get 44; getting 20 ends at 96020 and counts. A failed read's
            // negative result counts as 0 bytes.
            if (got < maxBytesToRead && at + std::max (got, 0) < expectedSize)
                shortReads->fetch_add (1, std::memory_order_relaxed);
            // Called once the bytes are delivered, so a change the observer makes to the file
            // shows from the next read on.
            if (observer)
                observer (file, ++reads);
            return got;
        }

    private:
        std::unique_ptr<juce::InputStream> source;
        juce::File file;
        juce::int64 expectedSize;
        std::shared_ptr<std::atomic<int>> shortReads;
        std::function<void (const juce::File&, int)> observer;
        int reads = 0;
    };

    juce::String bytes (juce::int64 n) { return juce::String (n) + " bytes"; }
} // namespace

FileIdentity identityOf (const juce::File& file)
{
#if JUCE_WINDOWS
    // The volume's serial number and the file's index stand for the device and the inode.
    const auto handle =
        CreateFileW (file.getFullPathName().toWideCharPointer(), FILE_READ_ATTRIBUTES,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return {};
    BY_HANDLE_FILE_INFORMATION info {};
    const bool known = GetFileInformationByHandle (handle, &info) != 0;
    // Closed before the result is looked at, so that both ways out release the handle.
    CloseHandle (handle);
    if (! known)
        return {};
    // Windows splits 64-bit values in two: high 1 and low 0 make 4294967296.
    const auto join = [] (DWORD high, DWORD low) { return ((std::uint64_t) high << 32) | (std::uint64_t) low; };
    // FILETIME counts 100 ns steps.
    const auto written = (juce::int64) join (info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime);
    // Times 100 gives nanoseconds, but counted from 1601 and not from 1970 as on the other
    // platforms. That does no harm as long as such times are only compared with one another.
    return { true, (std::uint64_t) info.dwVolumeSerialNumber, join (info.nFileIndexHigh, info.nFileIndexLow),
             (juce::int64) join (info.nFileSizeHigh, info.nFileSizeLow), written * 100 };
#else
    struct stat st
    {
    };
    if (::stat (nativePath (file).c_str(), &st) != 0)
        return {};
    return { true, (std::uint64_t) st.st_dev, (std::uint64_t) st.st_ino, (juce::int64) st.st_size,
             (juce::int64) st.st_mtim.tv_sec * 1000000000 + (juce::int64) st.st_mtim.tv_nsec };
#endif
}

InputWatch::InputWatch (const juce::File& f) : file (f), before (identityOf (f)) {}

std::unique_ptr<juce::InputStream> InputWatch::watch (std::unique_ptr<juce::InputStream> stream)
{
    if (stream == nullptr)
        return stream;
    // The counter is shared, not borrowed, so the stream may outlive the watch. When the file's
    // identity was not known, the size is 0 and no read counts as short.
    return std::make_unique<WatchedStream> (std::move (stream), file, before.size, shortReads);
}

juce::String InputWatch::change() const
{
    const auto after = identityOf (file);
    const int shortCount = shortReads->load (std::memory_order_relaxed);
    // Without a first identity there is nothing to compare with, so no change is claimed.
    if (! before.known)
        return {};
    if (! after.known)
        return "it was removed";
    // Asked before the sizes, since another file's size says nothing about this one growing or
    // shrinking.
    if (after.device != before.device || after.inode != before.inode)
        return "it was replaced by another file";
    if (after.size < before.size)
        return "it shrank from " + juce::String (before.size) + " to " + bytes (after.size);
    if (after.size > before.size)
        return "it grew from " + juce::String (before.size) + " to " + bytes (after.size);
    // Reached only when the size is the same as before: the file may have been cut and filled
    // again in between.
    if (shortCount > 0)
        return juce::String (shortCount) + (shortCount == 1 ? " read" : " reads") + " came up short of its " + bytes (before.size);
    // Last, because it is the least specific: a file that grew or shrank has usually a new time as
    // well. It catches a rewrite in place at the same size.
    if (after.modifiedNs != before.modifiedNs)
        return "it was written to";
    return {};
}

void setInputReadObserver (std::function<void (const juce::File&, int reads)> observer)
{
    // The same lock as in currentObserver, as streams may be opened on other threads meanwhile.
    std::lock_guard<std::mutex> lock (observerMutex);
    readObserver = std::move (observer);
}

} // namespace cli
