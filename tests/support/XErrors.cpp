/*
 * Swaps Xlib's error handler for one that drops each error, provided JUCE could load the X11
 * symbols.
 */
#include "XErrors.h"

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
