#pragma once

// JUCE-7.0.5: A plug-in's windows live in a host that handles X errors itself (JUCE only installs its own
// handler in stand-alone apps). The test runners and the editor harness are no such host, and a
// bare X server without a window manager lacks atoms such as WM_PROTOCOLS, so the first popup
// menu would end the process through Xlib's default handler. Do what a host does: ignore protocol
// errors. Call it once JUCE's GUI is initialised; it does nothing away from X11.
//
// Declared without the X headers, which clash with the DSP module's names.
void ignoreXErrors();
