#include "input/InputWatch.h"

#include "common/FileNames.h"

#include <mutex>
#include <sys/stat.h>

namespace cli
{

namespace
{
    std::mutex observerMutex;
    std::function<void (const juce::File&, int)> readObserver;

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
            if (got < maxBytesToRead && at + std::max (got, 0) < expectedSize)
                shortReads->fetch_add (1, std::memory_order_relaxed);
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
    struct stat st
    {
    };
    if (::stat (nativePath (file).c_str(), &st) != 0)
        return {};
    return { true, (std::uint64_t) st.st_dev, (std::uint64_t) st.st_ino, (juce::int64) st.st_size,
             (juce::int64) st.st_mtim.tv_sec * 1000000000 + (juce::int64) st.st_mtim.tv_nsec };
}

InputWatch::InputWatch (const juce::File& f) : file (f), before (identityOf (f)) {}

std::unique_ptr<juce::InputStream> InputWatch::watch (std::unique_ptr<juce::InputStream> stream)
{
    if (stream == nullptr)
        return stream;
    return std::make_unique<WatchedStream> (std::move (stream), file, before.size, shortReads);
}

juce::String InputWatch::change() const
{
    const auto after = identityOf (file);
    const int shortCount = shortReads->load (std::memory_order_relaxed);
    if (! before.known)
        return {};
    if (! after.known)
        return "it was removed";
    if (after.device != before.device || after.inode != before.inode)
        return "it was replaced by another file";
    if (after.size < before.size)
        return "it shrank from " + juce::String (before.size) + " to " + bytes (after.size);
    if (after.size > before.size)
        return "it grew from " + juce::String (before.size) + " to " + bytes (after.size);
    if (shortCount > 0)
        return juce::String (shortCount) + (shortCount == 1 ? " read" : " reads") + " came up short of its " + bytes (before.size);
    if (after.modifiedNs != before.modifiedNs)
        return "it was written to";
    return {};
}

void setInputReadObserver (std::function<void (const juce::File&, int reads)> observer)
{
    std::lock_guard<std::mutex> lock (observerMutex);
    readObserver = std::move (observer);
}

} // namespace cli
