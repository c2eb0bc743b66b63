#pragma once

// The editor's own colours (ARGB), shared by the window, the word map and the preset bar.

#include <juce_graphics/juce_graphics.h>

// Word knobs, the WORD MAP and WORDS sections, the preset bar and the words-heard count.
inline const juce::Colour kAccent { 0xFFFF8FA3 };
// Neighbouring words on the map alternate between these two.
inline const juce::Colour kWordA { 0xFFFF8FA3 };
inline const juce::Colour kWordB { 0xFFFFB38A };
inline const juce::Colour kS { 0xFF6FD3F5 };
inline const juce::Colour kP { 0xFFFFD166 };
inline const juce::Colour kBreath { 0xFF9AA7B8 };
// The listen lamp and the level-change curve.
inline const juce::Colour kGain { 0xFF7EE0B5 };
