#pragma once

#include <juce_events/juce_events.h>

#include <chrono>

// Holds JUCE's message loop for the length of a scope, for a thread that is not the loop's own:
// nothing the loop runs (the parameter tree's timer, the editor and its timers) can then meet a
// change half made. On the loop's own thread, on one that holds it already, or with no loop at
// all, it does nothing.
//
// The wait for the loop has a limit. A host may block the loop's thread on the very thread that
// asks for it (its GUI thread, which a VST3 editor makes the loop's, waiting for a worker that
// restores a session): JUCE's MessageManagerLock would wait for ever there. After `patience`
// the wait is given up and the caller goes on without the hold; a loop that is stuck runs
// nothing meanwhile, and what it would have read stays guarded by the parameter tree's own lock
// and the bank's atomic index.
class MessageLoopHold
{
public:
    // A loop that runs answers within a few milliseconds, a busy editor within a frame or two.
    static constexpr std::chrono::milliseconds defaultPatience { 2000 };

    explicit MessageLoopHold (std::chrono::milliseconds patience = defaultPatience);
    ~MessageLoopHold();

    // False only when the loop did not answer within the patience.
    bool held() const noexcept { return holding; }

private:
    juce::MessageManager::Lock lock;
    bool locked = false, holding = true;

    JUCE_DECLARE_NON_COPYABLE (MessageLoopHold)
    JUCE_DECLARE_NON_MOVEABLE (MessageLoopHold)
};
