#pragma once

#include <memory>

// JUCE's runtime inside the LV2 library, as JUCE's own plug-in clients keep it on Linux: the
// message manager, and the message loop on a thread of its own while no editor is open. Kept
// apart because JUCE's loop classes need the X11 headers, which nothing else should see.
namespace lv2runtime
{
// Held by every plug-in instance.
class MessageLoop
{
public:
    MessageLoop();
    ~MessageLoop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

// Held by every open editor: the host's UI thread runs the loop, in processPendingEvents().
class HostDrivenLoop
{
public:
    HostDrivenLoop();
    ~HostDrivenLoop();
    void processPendingEvents();

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
} // namespace lv2runtime
