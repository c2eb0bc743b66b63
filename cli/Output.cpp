/*
 * Creates a uniquely named temporary file beside a target, then moves it into place or deletes it.
 * Each path is entered in a process-wide table before its file exists, and the signal handler
 * walks that table to unlink what is still in progress. Threads share the table through atomic
 * slot states, without a mutex. Writing comes between a successful constructor and commit; without
 * a successful commit the destructor removes the file.
 */
#include "Output.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace cli
{

namespace
{
    // The signal handler may only read plain memory and call unlink, so paths live in fixed slots.
    constexpr int slotCount = 1024;
    constexpr size_t pathBytes = 4096;

    // A slot is claimed while its path is copied, then live; the handler reads live slots only.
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

    // Returns the slot's index, or -1, which unregisterPath ignores, when the path is too long or
    // no slot is free.
    int registerPath (const juce::String& path)
    {
        const auto utf8 = path.toStdString();
        // The terminating null counts too, so the longest path that fits has 4095 bytes.
        if (utf8.size() + 1 > pathBytes)
            return -1;

        for (int i = 0; i < slotCount; ++i)
        {
            // Set anew for each slot, since a failed exchange overwrites it with the state found.
            int expected = freeSlot;
            if (slots[(size_t) i].state.compare_exchange_strong (expected, claimed))
            {
                std::memcpy (slots[(size_t) i].path, utf8.c_str(), utf8.size() + 1);
                // Stored after the copy, so that the handler never reads a half-written path.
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

    // Leaves through _exit, which runs no destructors or atexit handlers; SIGINT, which is 2,
    // gives 130.
    void onTerminatingSignal (int signalNumber)
    {
        for (auto& s : slots)
            if (s.state.load() == live)
                ::unlink (s.path);
        ::_exit (128 + signalNumber);
    }

    juce::String systemError (int code) { return juce::String (std::strerror (code)).toLowerCase(); }
} // namespace

void installSignalCleanup()
{
    struct sigaction action
    {
    };
    action.sa_handler = onTerminatingSignal;
    sigemptyset (&action.sa_mask);
    // Each signal blocks the other two while the handler runs, so that none interrupts the sweep.
    for (auto signalNumber : { SIGINT, SIGTERM, SIGHUP })
        sigaddset (&action.sa_mask, signalNumber);
    for (auto signalNumber : { SIGINT, SIGTERM, SIGHUP })
        sigaction (signalNumber, &action, nullptr);
}

juce::String checkTarget (const juce::File& target, bool overwrite, const juce::String& shownName)
{
    if (target.isDirectory())
        return "'" + shownName + "' is a folder";
    if (target.exists() && ! overwrite)
        return "'" + shownName + "' already exists: pass -y (--overwrite) to replace it";
    if (! target.getParentDirectory().isDirectory())
        return "output folder '" + target.getParentDirectory().getFullPathName() + "' does not exist";
    return {};
}

SafeOutput::SafeOutput (const juce::File& targetFile, bool overwriteTarget) : target (targetFile), overwrite (overwriteTarget)
{
    const auto folder = target.getParentDirectory();
    thread_local juce::Random random; // one per thread: a batch names its files from several threads
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        juce::String name = "." + target.getFileName() + ".elocita-tmp-";
        for (int i = 0; i < 6; ++i)
            name << (juce::juce_wchar) ("abcdefghijklmnopqrstuvwxyz0123456789"[random.nextInt (36)]);
        temp = folder.getChildFile (name);

        // Registered before it exists, so that no moment leaves it unknown to the handler.
        slot = registerPath (temp.getFullPathName());
        // O_EXCL fails on a name already taken instead of opening that file, and the loop then
        // tries another name.
        const int fd = ::open (temp.getFullPathName().toRawUTF8(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
        if (fd >= 0)
        {
            ::close (fd);
            return;
        }
        // Saved first, because later calls may change errno.
        const int code = errno;
        unregisterPath (slot);
        slot = -1;
        if (code != EEXIST)
        {
            error = "cannot write in '" + folder.getFullPathName() + "': " + systemError (code);
            // Emptied so that the destructor has nothing to unlink.
            temp = juce::File();
            return;
        }
    }
    error = "cannot create a temporary file in '" + folder.getFullPathName() + "'";
    temp = juce::File();
}

SafeOutput::~SafeOutput()
{
    // Unlinked while the slot is still live, so that a signal in between finds the path
    // registered.
    if (temp != juce::File())
        ::unlink (temp.getFullPathName().toRawUTF8());
    unregisterPath (slot);
}

bool SafeOutput::commit()
{
    const auto from = temp.getFullPathName(), to = target.getFullPathName();
    bool moved = false;

    if (overwrite)
    {
        // Both paths share a folder, so rename replaces the target in one step.
        moved = ::rename (from.toRawUTF8(), to.toRawUTF8()) == 0;
        if (! moved)
            error = "cannot move the result into '" + to + "': " + systemError (errno);
    }
    else if (::link (from.toRawUTF8(), to.toRawUTF8()) == 0)
    {
        // A hard link never replaces an existing file, so an output that appeared meanwhile survives.
        ::unlink (from.toRawUTF8());
        moved = true;
    }
    else if (errno == EEXIST)
        error = "'" + to + "' appeared meanwhile: pass -y (--overwrite) to replace it";
    else if (! target.exists())
    {
        moved = ::rename (from.toRawUTF8(), to.toRawUTF8()) == 0; // file systems without hard links
        if (! moved)
            error = "cannot move the result into '" + to + "': " + systemError (errno);
    }
    else
        error = "'" + to + "' appeared meanwhile: pass -y (--overwrite) to replace it";

    // After a failed move temp stays set, and the destructor deletes the file.
    if (moved)
        temp = juce::File();
    unregisterPath (slot);
    // Keeps the destructor from freeing a slot that another output may have claimed since.
    slot = -1;
    return moved;
}

} // namespace cli
