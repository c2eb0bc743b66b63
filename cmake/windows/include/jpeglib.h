// JUCE-7.0.5: JUCE includes jpeglib.h inside a namespace of its own and then names that
// namespace's `boolean`. libjpeg-turbo's Windows jconfig.h declares `boolean` (unsigned char,
// as <rpcndr.h> does) only when <rpcndr.h> has not been read, and JUCE has read it by then:
// the type is declared here inside JUCE's namespace all the same. The Windows build puts this
// folder ahead of the library's own headers (cmake/windows/Windows.cmake).
#pragma push_macro("__RPCNDR_H__")
#undef __RPCNDR_H__
#include_next <jpeglib.h>
#pragma pop_macro("__RPCNDR_H__")
