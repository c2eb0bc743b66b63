// JUCE-7.0.5: A plug-in's windows live in a host that handles X errors itself (JUCE only installs its own
// handler in stand-alone apps). The test runner is no such host, and a bare X server without a
// window manager lacks atoms such as WM_PROTOCOLS, so the first popup menu would end the process
// through Xlib's default handler. Do what a host does: ignore protocol errors.

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#if JUCE_LINUX
namespace
{
    int ignoreError (::Display*, XErrorEvent*) { return 0; }

    struct HostXErrors : ::testing::Environment
    {
        void SetUp() override
        {
            auto* symbols = juce::X11Symbols::getInstance();
            if (symbols->loadAllSymbols())
                symbols->xSetErrorHandler (ignoreError);
        }
    };

    [[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment (new HostXErrors);
} // namespace
#endif
