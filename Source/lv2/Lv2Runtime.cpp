/*
 * Ties JUCE's lifetime to two kinds of holder; on Linux and BSD the holders of a kind share one
 * loop object, and elsewhere pumping events does nothing.
 */
#include "Lv2Runtime.h"

// Must stand before the JUCE include, which reads it.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>
#if JUCE_LINUX || JUCE_BSD
#include <juce_audio_plugin_client/utility/juce_LinuxMessageThread.h>
#endif

namespace lv2runtime
{
struct MessageLoop::Impl
{
    juce::ScopedJuceInitialiser_GUI initialiser;
#if JUCE_LINUX || JUCE_BSD
    // Declared after the initialiser, so it is released first, while JUCE is still up.
    juce::SharedResourcePointer<juce::MessageThread> thread;
#endif
};

MessageLoop::MessageLoop() : impl (std::make_unique<Impl>()) {}
MessageLoop::~MessageLoop() = default;

struct HostDrivenLoop::Impl
{
    juce::ScopedJuceInitialiser_GUI initialiser;
#if JUCE_LINUX || JUCE_BSD
    juce::SharedResourcePointer<juce::HostDrivenEventLoop> loop;
#endif
};

HostDrivenLoop::HostDrivenLoop() : impl (std::make_unique<Impl>()) {}
HostDrivenLoop::~HostDrivenLoop() = default;

void HostDrivenLoop::processPendingEvents()
{
#if JUCE_LINUX || JUCE_BSD
    impl->loop->processPendingEvents();
#endif
}
} // namespace lv2runtime
