// Loads the built VST3 and LV2 plug-ins through JUCE's own hosting classes, as a DAW would.
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

const char* const parameterNames[] = { "Even Words", "Lift Endings", "S", "P", "Breaths", "Consonants",
                                       "Voice", "Listen to Changes", "Mix", "Output", "Gain Match", "Compare (Dry)" };

struct Hosted
{
    std::unique_ptr<juce::AudioPluginFormat> format;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::String error;
};

Hosted loadPlugin (const juce::String& kind)
{
    Hosted h;
    juce::String identifier;

    if (kind == "VST3")
    {
        h.format = std::make_unique<juce::VST3PluginFormat>();
        // The binary lives in Elocita.vst3/Contents/<arch>/; the bundle is three levels up.
        identifier = juce::File (ELOCITA_VST3_BINARY).getParentDirectory().getParentDirectory().getParentDirectory().getFullPathName();
    }
    else
    {
        h.format = std::make_unique<juce::LV2PluginFormat>();
        // JUCE's LV2 host ignores LV2_PATH: point it at the folder holding our bundle.
        h.format->searchPathsForPlugins (juce::FileSearchPath (juce::File (ELOCITA_LV2_DIR).getParentDirectory().getFullPathName()), false);
        identifier = "https://orvex.audio/plugins/elocita";
    }

    juce::OwnedArray<juce::PluginDescription> types;
    h.format->findAllTypesForFile (types, identifier);
    if (types.isEmpty())
    {
        h.error = "no plug-in found at " + identifier;
        return h;
    }

    h.instance = h.format->createInstanceFromDescription (*types[0], rate, blockSize, h.error);
    return h;
}

// Lets messages the plug-in posted to the host (latency changes, parameter updates) arrive.
void settle()
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
}

void process (juce::AudioPluginInstance& p, juce::AudioBuffer<float>& buffer)
{
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
}

class HostedPlugin : public ::testing::TestWithParam<const char*>
{
protected:
    void SetUp() override
    {
        hosted = loadPlugin (GetParam());
        ASSERT_NE (hosted.instance, nullptr) << hosted.error;
    }

    juce::AudioPluginInstance& plugin() { return *hosted.instance; }

    juce::AudioProcessorParameter* parameterNamed (const juce::String& name)
    {
        for (auto* param : plugin().getParameters())
            if (param->getName (100) == name)
                return param;
        return nullptr;
    }

    Hosted hosted;
};
} // namespace

TEST_P (HostedPlugin, IdentityParametersAndLayouts)
{
    auto& p = plugin();
    EXPECT_EQ (p.getPluginDescription().name, "ORVEX Elocita");
    EXPECT_FALSE (p.getPluginDescription().isInstrument);

    const auto& params = p.getParameters();
    ASSERT_GE (params.size(), 12);

    if (juce::String (GetParam()) == "VST3")
    {
        for (int i = 0; i < 12; ++i)
            EXPECT_EQ (params[i]->getName (100), parameterNames[i]) << i;

        EXPECT_EQ (params[0]->getCurrentValueAsText(), "40%");
        EXPECT_EQ (params[0]->getText (0.333f, 100), "33.3%");
        EXPECT_EQ (params[6]->getCurrentValueAsText(), "High Voice");
        EXPECT_EQ (params[9]->getCurrentValueAsText(), "0.0 dB");
        EXPECT_EQ (params[9]->getText (0.0f, 100), "-24.0 dB");
    }
    else
    {
        // JUCE's LV2 host lists control ports by symbol, not in the plug-in's order.
        for (auto* name : parameterNames)
            EXPECT_NE (parameterNamed (name), nullptr) << name;
    }

    using Set = juce::AudioChannelSet;
    auto layout = [] (const Set& in, const Set& out)
    {
        juce::AudioProcessor::BusesLayout l;
        l.inputBuses.add (in);
        l.outputBuses.add (out);
        return l;
    };
    EXPECT_TRUE (p.checkBusesLayoutSupported (layout (Set::stereo(), Set::stereo())));
    // JUCE's LV2 wrapper publishes a fixed set of ports: the default stereo pair only.
    if (juce::String (GetParam()) == "VST3")
    {
        EXPECT_TRUE (p.checkBusesLayoutSupported (layout (Set::mono(), Set::mono())));
        EXPECT_TRUE (p.checkBusesLayoutSupported (layout (Set::mono(), Set::stereo())));
    }
    EXPECT_FALSE (p.checkBusesLayoutSupported (layout (Set::stereo(), Set::mono())));
    EXPECT_FALSE (p.checkBusesLayoutSupported (layout (Set::create5point1(), Set::create5point1())));
}

TEST_P (HostedPlugin, ReportsLatencyAndDelaysAClickByIt)
{
    auto& p = plugin();
    p.setPlayConfigDetails (2, 2, rate, blockSize);
    p.prepareToPlay (rate, blockSize);

    // Transparent processing, so the click comes out unchanged; set after preparing, as some
    // wrappers rebuild their parameter state on prepare.
    for (const char* name : { "Even Words", "Lift Endings", "S", "P", "Breaths", "Consonants" })
    {
        auto* param = parameterNamed (name);
        ASSERT_NE (param, nullptr) << name;
        param->setValueNotifyingHost (0.0f);
    }

    juce::AudioBuffer<float> buffer (2, blockSize);
    const int clickAt = 100;
    const int latencyExpected = 9600;
    int found = -1;
    float foundValue = 0.0f;

    for (int block = 0; block < 40 && found < 0; ++block)
    {
        buffer.clear();
        if (block == 1) // the first block lets an LV2 wrapper settle its latency and parameters
            buffer.setSample (0, clickAt, 0.5f);
        process (p, buffer);

        for (int i = 0; i < blockSize && found < 0; ++i)
        {
            if (std::abs (buffer.getSample (0, i)) > 1e-3f)
            {
                found = block * blockSize + i;
                foundValue = buffer.getSample (0, i);
            }
        }
    }

    settle();
    EXPECT_EQ (p.getLatencySamples(), latencyExpected);
    EXPECT_EQ (found, blockSize + clickAt + latencyExpected);
    EXPECT_NEAR (foundValue, 0.5f, 1e-5f);
    p.releaseResources();
}

INSTANTIATE_TEST_SUITE_P (Formats, HostedPlugin, ::testing::Values ("VST3", "LV2"));

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
