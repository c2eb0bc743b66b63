#pragma once

#include "PresetBar.h"
#include "UiKit.h"
#include "WordMap.h"
#include "plugin/PluginProcessor.h"

#include <memory>

// The plug-in window: a fixed 1192 x 640 rack plate with the word map, the word and sound knobs,
// the master section and the preset bar. Its timer moves the meters and the monitoring captions.
class ElocitaEditor : public juce::AudioProcessorEditor, public juce::Timer
{
public:
    explicit ElocitaEditor (ElocitaProcessor&);
    ~ElocitaEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

    // The plate behind the controls, painted straight away; paint() keeps it in a cache.
    void paintPlate (juce::Graphics&);

    ElocitaProcessor& processorRef;

    ui::TandemLook look;
    juce::TooltipWindow tooltipWindow { this, 600 };

    juce::ToggleButton compareButton { "COMPARE" };
    juce::ToggleButton gainMatchButton { "GAIN MATCH" };
    juce::AudioProcessorValueTreeState::ButtonAttachment compareAttachment;
    juce::AudioProcessorValueTreeState::ButtonAttachment gainMatchAttachment;

    WordMap wordMap;

    ui::Knob evenKnob, endingsKnob, consonantsKnob;
    ui::Knob sKnob, pKnob, breathsKnob;
    ui::Segmented voiceSwitch;

    juce::ToggleButton listenButton { "LISTEN TO CHANGES" };
    juce::AudioProcessorValueTreeState::ButtonAttachment listenAttachment;
    ui::Knob mixKnob, outputKnob;
    ui::LevelMeter inMeter { "IN" };
    ui::LevelMeter outMeter { "OUT" };

    std::unique_ptr<presets::PresetBar> presetBar;

    // Set by resized, outlined by paint.
    juce::Rectangle<int> mapArea, wordsArea, soundsArea, masterArea;

private:
    ui::PaintCache plateCache;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ElocitaEditor)
};
