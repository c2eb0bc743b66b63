// A bare X server has no window manager and lacks atoms such as WM_PROTOCOLS; a host ignores the
// resulting protocol errors (JUCE installs its own handler only in stand-alone apps), and so does
// the editor harness, which stands in for one.

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#if JUCE_LINUX
namespace
{
    int ignoreError (::Display*, XErrorEvent*) { return 0; }
} // namespace
#endif

void ignoreXErrors()
{
   #if JUCE_LINUX
    auto* symbols = juce::X11Symbols::getInstance();
    if (symbols->loadAllSymbols())
        symbols->xSetErrorHandler (ignoreError);
   #endif
}
