#pragma once

// JUCE-7.0.5: The one place that bridges Debian's JUCE 7.0.5 and JUCE 8. Everything else asks here for fonts
// and text widths, so both versions give the same fonts and the same measurements.

#include <juce_graphics/juce_graphics.h>

namespace compat
{
// The default typeface at a height with the given Font style flags; never a named typeface.
inline juce::Font font (float height, int styleFlags)
{
#if JUCE_MAJOR_VERSION >= 8
    return juce::Font (juce::FontOptions (height, styleFlags));
#else
    return juce::Font (height, styleFlags);
#endif
}

// Bounds of the glyphs of one unwrapped line laid out from the left end of its baseline.
inline juce::Rectangle<float> stringBounds (const juce::Font& f, const juce::String& text)
{
#if JUCE_MAJOR_VERSION >= 8
    return juce::GlyphArrangement::getStringBounds (f, text);
#else
    juce::GlyphArrangement arrangement;
    arrangement.addLineOfText (f, text, 0.0f, 0.0f);
    return arrangement.getBoundingBox (0, arrangement.getNumGlyphs(), true);
#endif
}

inline float stringWidth (const juce::Font& f, const juce::String& text) { return stringBounds (f, text).getWidth(); }
} // namespace compat
