#pragma once

#include "plugin/Presets.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace presets
{
// The recessed strip in the header that shows the current factory preset (category over name,
// marked when edited) and changes it: the ends step through the list, the middle opens a menu
// of all presets grouped by category. Loading goes through the bank only.
class PresetBar : public juce::Component, public juce::SettableTooltipClient, public juce::Timer
{
public:
    PresetBar (Bank& bank, juce::Colour accent);
    ~PresetBar() override;

    void paint (juce::Graphics&) override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void timerCallback() override;

    // The menu the middle of the bar opens: one section per category, the current preset ticked.
    juce::PopupMenu presetMenu() const;

    Bank& bank;
    juce::Colour accent;
    bool hovering = false;
    bool edited = false;
    bool menuShowing = false;
    // -2 is no value of current(), so the first tick always repaints.
    int lastIndex = -2;

private:
    // Closes the menu this bar opened, and no other: another window of the process (another
    // instance of the plug-in in the same host) may have a menu of its own open.
    void closeOwnMenu();

    juce::Component::SafePointer<juce::Component> menuWindow;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetBar)
};
} // namespace presets
