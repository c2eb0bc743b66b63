#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class ElocitaProcessor;

// The screen of the last 1024 feed entries: level bars coloured by word, the phrase level, S and P
// marks, the lane of level changes, the legend and the count of words heard. Every paint reads the
// feed afresh; the editor's timer repaints it.
class WordMap : public juce::Component
{
public:
    explicit WordMap (ElocitaProcessor& processor);

    void paint (juce::Graphics&) override;

    ElocitaProcessor& processorRef;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WordMap)
};
