// The LV2 wrapper tells a host only about values that changed since its last block; the plug-in
// makes it tell every value at the moments a host cannot otherwise know them.
#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace
{
// Stands in for JUCE's LV2 wrapper, which marks a parameter for its next block when it hears this.
struct AnnouncedValues : juce::AudioProcessorListener
{
    std::map<int, float> last;
    int count = 0;

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        last[index] = value;
        ++count;
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
};

std::unique_ptr<ElocitaProcessor> makeProcessor (juce::AudioProcessor::WrapperType type)
{
    juce::AudioProcessor::setTypeOfNextNewPlugin (type);
    auto p = std::make_unique<ElocitaProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    return p;
}

std::vector<float> normalisedValues (ElocitaProcessor& p)
{
    std::vector<float> values;
    for (auto* parameter : p.getParameters())
        values.push_back (parameter->getValue());
    return values;
}

juce::MemoryBlock editedState()
{
    ElocitaProcessor source;
    source.setCurrentProgram (11);
    source.parameters.getParameter (paramid::mix)->setValueNotifyingHost (0.75f);
    source.parameters.getParameter (paramid::compare)->setValueNotifyingHost (1.0f);
    juce::MemoryBlock block;
    source.getStateInformation (block);
    return block;
}
} // namespace

TEST (LV2Announcement, EveryValueOnceAfterPrepareRestoreAndProgramChange)
{
    auto p = makeProcessor (juce::AudioProcessor::wrapperType_LV2);
    AnnouncedValues heard;
    p->addListener (&heard);
    const auto state = editedState();

    const std::pair<const char*, std::function<void()>> moments[] = {
        { "instantiation (first prepare)", [&] { p->prepareToPlay (48000.0, 512); } },
        { "state restore", [&] { p->setStateInformation (state.getData(), (int) state.getSize()); } },
        { "host program change", [&] { p->setCurrentProgram (3); } },
    };

    for (const auto& [moment, action] : moments)
    {
        SCOPED_TRACE (moment);
        heard.last.clear();
        action();
        const auto values = normalisedValues (*p);

        EXPECT_EQ (heard.last.size(), values.size());
        for (size_t i = 0; i < values.size(); ++i)
            EXPECT_EQ (heard.last[(int) i], values[i]) << p->getParameters()[(int) i]->getName (100);
    }

    // Announcing changes nothing: a restore of the same state again leaves every value as it was.
    const auto before = normalisedValues (*p);
    juce::MemoryBlock same;
    p->getStateInformation (same);
    p->setStateInformation (same.getData(), (int) same.getSize());
    p->prepareToPlay (48000.0, 512);
    EXPECT_EQ (normalisedValues (*p), before);
    p->removeListener (&heard);
}

// Other formats let the host read values itself; a VST3 host would take a notification from a
// preparing thread as an edit.
TEST (LV2Announcement, OtherFormatsHearNothingOnPrepare)
{
    auto p = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
    AnnouncedValues heard;
    p->addListener (&heard);
    p->prepareToPlay (48000.0, 512);
    EXPECT_EQ (heard.count, 0);
    p->removeListener (&heard);
}
