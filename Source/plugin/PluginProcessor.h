#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <optional>

#include "EditorFeed.h"
#include "FiniteParameters.h"
#include "MessageLoopHold.h"
#include "OutputStage.h"
#include "ParameterTable.h"
#include "Presets.h"
#include "dsp/Engine.h"

// The plug-in as the host sees it: buses, parameters, programs and state, the block pipeline
// around the engine, the output stage and the values published for the editor.
class ElocitaProcessor : public juce::AudioProcessor
{
public:
    ElocitaProcessor();
    ~ElocitaProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    // [audio thread] The host's bypass (JUCE's VST3 bypass, LV2's enabled port off): the engine
    // keeps running and the output fades over bypassFadeSeconds to the input delayed by the
    // reported latency; the next processBlock fades back. A wrapper calls one or the other per
    // block, so the plug-in needs no bypass parameter of its own.
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    static constexpr double bypassFadeSeconds = 0.01;
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

    // The sample rates the plug-in prepares for: every rate a host runs, with room on both
    // sides (8 kHz to 768 kHz in practice). Outside, prepareToPlay refuses: the output is
    // silent and the latency 0 until a preparation at a usable rate. A wrapper that can refuse
    // a rate to its host (VST3's setupProcessing, LV2's instantiate) asks this first.
    static constexpr double minSampleRate = 1000.0;
    static constexpr double maxSampleRate = 1536000.0;
    static bool isUsableSampleRate (double sampleRate) noexcept;

    //==========================================================================
private:
    // Taken by the destructor and declared before every member, so that it is let go only once
    // they are all gone: the parameter tree's timer and its listeners run on the message loop
    // until the tree is destroyed, and a Linux host destroys the plug-in from a thread of its own.
    std::optional<MessageLoopHold> holdWhileDestroyed;

public:
    juce::AudioProcessorValueTreeState parameters;
    presets::Bank bank;

    elo::Engine engine;

    juce::AudioBuffer<float> delayedDry, work;
    OutputStage outputStage;

    //==========================================================================
    // The word map's feed, and the meters: written by the audio thread only, read by the editor
    // without locks.
    EditorFeed feed;
    std::atomic<float> inputPeakDb { -100.0f };
    std::atomic<float> outputPeakDb { -100.0f };
    std::atomic<float> gainMatchDb { 0.0f };

    // [audio thread] The parameters as the engine and the output stage take them: the block's
    // amounts with the smoothing coefficients of the prepared rate, and the output controls.
    elo::BlockSettings blockSettings() const noexcept;
    OutputSettings outputSettings() const noexcept;

    // [audio thread] Gives the feed an entry for the playback frame on every fourth call.
    void publishMapEntry (double wordGainDb, double sDb, double pDb, bool breath = false) noexcept;

private:
    // [audio thread] One piece of at most the prepared block size (larger only for a host with
    // more than maxSplitChannels channels).
    void processPiece (juce::AudioBuffer<float>&, bool bypassed);
    // [audio thread] Splits a block longer than prepared into pieces.
    void processWhole (juce::AudioBuffer<float>&, bool bypassed);
    // [audio thread] Fades work toward delayedDry while bypassed, back while not.
    void applyBypass (int numSamples, bool bypassed) noexcept;
    juce::SmoothedValue<float> bypassFade;
    // Channels a piece can refer to without allocating (below AudioBuffer's 32 preallocated ones).
    static constexpr int maxSplitChannels = 31;
    // The piece size for a host that announces none (0 or negative), and the largest prepared.
    static constexpr int defaultPieceSamples = 1024;
    static constexpr int maxPieceSamples = 65536;
    bool rateRefused = false;
    // [message thread, or the host thread that prepares] Tells the LV2 host every value once.
    void announceAllParameters();

    // [audio thread] After a VST3 state restore or a program change made off the message
    // thread, tells the host every value once more.
    void retellValues() noexcept;
    std::atomic<bool> valuesToRetell { false };

    // True where a host calls from a thread that is not the message loop's while that loop
    // runs the parameter tree's timer and the editor: the Linux VST3 and LV2 wrappers.
    bool holdsMessageLoopForChanges() const noexcept;

    // [audio thread]
    void runHop (const elo::BlockSettings& block) noexcept;

    // Raw parameter values in table order, looked up once.
    std::array<std::atomic<float>*, params::count> raw {};
    std::optional<FiniteParameters> finite;

    // [audio thread] A parameter's value in the processing's units.
    template <const char* id, typename T = double>
    T dspValue() const noexcept
    {
        constexpr auto index = params::indexOf (id);
        return params::toDsp<T> (params::table[index], finite->plainValue (index));
    }

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ElocitaProcessor)
};
