#include "MessageLoopHold.h"

#include <condition_variable>
#include <mutex>
#include <thread>

MessageLoopHold::MessageLoopHold (std::chrono::milliseconds patience)
{
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    if (messageManager == nullptr || messageManager->currentThreadHasLockedMessageManager())
        return;

    // JUCE's lock waits until the loop takes its message or until abort() is called: a watchdog
    // calls abort() once the patience has run out.
    std::mutex waiting;
    std::condition_variable answered;
    bool done = false;
    std::thread watchdog (
        [&]
        {
            std::unique_lock<std::mutex> guard (waiting);
            if (! answered.wait_for (guard, patience, [&] { return done; }))
                lock.abort();
        });

    locked = lock.tryEnter();
    {
        const std::lock_guard<std::mutex> guard (waiting);
        done = true;
    }
    answered.notify_one();
    watchdog.join();
    holding = locked;
}

MessageLoopHold::~MessageLoopHold()
{
    if (locked)
        lock.exit();
}
