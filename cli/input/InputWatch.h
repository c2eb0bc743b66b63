#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>

// An input that changes while it is read (another program rewriting it, a recorder still
// writing, a network mount) would otherwise render as a whole file: JUCE's readers fill what a
// short read leaves with silence. The file's identity is taken before the first read, the reads
// that come up short are counted, and the identity is compared again after the last read.
namespace cli
{

// Where a file lives (device and inode), its size and the time it was last written.
struct FileIdentity
{
    bool known = false;
    std::uint64_t device = 0, inode = 0;
    juce::int64 size = 0;
    juce::int64 modifiedNs = 0;
};

FileIdentity identityOf (const juce::File& file);

class InputWatch
{
public:
    // Before anything of the file is read.
    explicit InputWatch (const juce::File& file);

    // The file's stream, with its short reads counted.
    std::unique_ptr<juce::InputStream> watch (std::unique_ptr<juce::InputStream> stream);

    // After the last read: what changed, as "it shrank from 96044 to 48022 bytes"; empty when
    // nothing did.
    juce::String change() const;

private:
    juce::File file;
    FileIdentity before;
    std::shared_ptr<std::atomic<int>> shortReads = std::make_shared<std::atomic<int>> (0);
};

// For tests: called after every read of a watched input, with the number of reads so far, so
// that a test can change the file at a chosen point of the read. Empty in the renderer.
void setInputReadObserver (std::function<void (const juce::File&, int reads)> observer);

} // namespace cli
