#pragma once

// The editor's colour names, shared by the window, the word map and the preset bar. The values
// live with the kit's palette in ui::colours; these names refer to them.

#include "UiKit.h"

inline const juce::Colour& kAccent = ui::colours::accent;
inline const juce::Colour& kWordA = ui::colours::wordA;
inline const juce::Colour& kWordB = ui::colours::wordB;
inline const juce::Colour& kS = ui::colours::sibilance;
inline const juce::Colour& kP = ui::colours::plosive;
inline const juce::Colour& kBreath = ui::colours::breath;
inline const juce::Colour& kGain = ui::colours::gain;
