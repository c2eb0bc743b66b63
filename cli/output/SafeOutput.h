#pragma once

#include <juce_core/juce_core.h>

#include <memory>

// Outputs are written to a temporary file beside the target, named ".<name>.elocita-tmp-XXXXXX"
// (the name cut short when it would pass the folder's name limit) so that one left behind by a
// hard kill can be recognised, and moved into place only when complete and on the disk.
// A render that is stopped removes its own temporary files.
namespace cli
{

// Call first in main, before any thread starts. SIGINT, SIGTERM and SIGHUP are blocked in every
// thread and taken by one thread of their own, which only records the first: renders notice it
// between blocks, remove their own temporary files and return (see stopSignal), so that nothing
// is removed under a render that is still writing. A second signal ends the process at once,
// removing the temporary files in progress. SIGPIPE and SIGXFSZ are ignored: a closed pipe on
// stdout loses only messages, and a file past the size limit fails its write like a full disk.
void installSignalHandling();

// Opens /dev/null on whichever of descriptors 0, 1 and 2 is closed (`2>&-`), so that no file the
// renderer opens takes one of their numbers and receives the messages meant for them.
void keepStandardDescriptorsOpen();

// The signal that asked for a stop, 0 while none has.
int stopSignal();

// "(disk full?)", ": file size limit exceeded" or ": " and the system's words, for what ended a
// write with the error number `code`.
juce::String writeErrorReason (int code);

// Where a write to `file` lands: every link followed to the path it finally names, which need not
// exist. `throughDescriptor` (when given) tells whether the way passed a descriptor of this
// process (/dev/stdout, /dev/fd/1, /proc/self/fd/1).
juce::File followLinks (const juce::File& file, bool* throughDescriptor = nullptr);

// "a device", "a pipe", "a socket" or "a folder" for what stands at `file` (a link followed), ""
// for a regular file or nothing at all.
juce::String nonFileKind (const juce::File& file);

// JUCE-7.0.5: File::isDirectory() holds a socket for a folder (it tests one bit of the mode).
bool isFolder (const juce::File& file);

// The refusal of a target that is not a regular file, "" for one that is or does not exist yet.
// A path through a descriptor of this process counts as a device, whatever it is open on.
// `standardOutput`: the path was "-", which elocita does not take for stdout.
juce::String checkNotDevice (const juce::File& target, const juce::String& shownName, bool standardOutput = false);

class SafeOutput
{
public:
    // Creates the temporary file; check ok() and error. shownName names the target in messages
    // (its full path when empty). A link is followed: the temporary file is made beside the file
    // it names, which is replaced, and the link stays.
    SafeOutput (const juce::File& target, bool overwrite, const juce::String& shownName = {});
    ~SafeOutput(); // removes the temporary file unless committed

    bool ok() const { return error.isEmpty(); }
    const juce::File& temporary() const { return temp; }

    // JUCE-7.0.5: A stream into the temporary file, from its start, or nullptr with error set. An audio
    // writer may own and delete it: whatever fails in it, up to its last flush and its close, is
    // kept here, because JUCE's writers write their last bytes from their destructors and do not
    // all report failed writes.
    std::unique_ptr<juce::OutputStream> createStream();

    // False once a write into the temporary file has failed.
    bool written() const;
    int failureCode() const; // the system's error number of that failure, 0 while none

    // "writing 'x' failed (disk full?)", or the system's words when it said something else.
    juce::String writeFailure() const;

    // Checks every write and syncs the temporary file to the disk; false with error set when
    // either failed. Several outputs of one render are all synced before any is moved into place.
    bool sync();

    // Syncs (when not done yet), moves the temporary file into place and syncs the folder; false
    // with error set when any of it failed (for example when the target appeared meanwhile and
    // overwriting is not allowed).
    bool commit();

    juce::String error;

    struct Failure; // the first system error of any stream, shared with the streams

private:
    juce::File target, temp;
    juce::String shown;
    bool overwrite = false, synced = false;
    int slot = -1;
    std::shared_ptr<Failure> failure;

    JUCE_DECLARE_NON_COPYABLE (SafeOutput)
};

// "'x' already exists: pass -y (--overwrite) to replace it", or "" when the target may be written.
// With -y the file a link names is replaced, never the link; a link to nothing is refused without
// -y like any other existing entry.
juce::String checkTarget (const juce::File& target, bool overwrite, const juce::String& shownName);

} // namespace cli
