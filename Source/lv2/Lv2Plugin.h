#pragma once

#include "lv2/Lv2Layout.h"
#include "plugin/PluginProcessor.h"

#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <array>
#include <atomic>
#include <memory>

// One instance of the bundle's plug-ins: the processor behind LV2 control and audio ports. The
// host owns the ports; the run reads each control port and sets the parameter it stands for
// when its value moved. The threading class of each call (LV2's terms) is in brackets.
class Lv2Instance
{
public:
    // [Instantiation] Null only for a rate that is not a positive number. Without urid:map the
    // instance runs but has no state.
    static Lv2Instance* create (const lv2layout::Variant&, double sampleRate, const LV2_Feature* const* features);
    ~Lv2Instance();

    void connect (std::uint32_t port, void* data) noexcept; // [Audio]
    void activate(); // [Instantiation]
    void run (std::uint32_t numSamples) noexcept; // [Audio]

    // [save: its own class, concurrent with run] [restore: Instantiation]
    LV2_State_Status save (LV2_State_Store_Function, LV2_State_Handle);
    LV2_State_Status restore (LV2_State_Retrieve_Function, LV2_State_Handle);

    // [the editor's thread, JUCE's message thread while it is open] Tells the parameters'
    // listeners (the editor's controls) of the values the runs took from the ports since the last
    // call. The run sets values without telling anyone: listeners post messages and take locks.
    void tellPortChanges();
    // True while tellPortChanges() or activate() runs: those changes are the host's, not the user's.
    bool tellingPortChanges() const noexcept { return telling.load (std::memory_order_relaxed) > 0; }

    ElocitaProcessor& processor() noexcept { return *elocita; }
    const lv2layout::Variant& variant;
    const int maxBlock;

    // The largest block among the options; lv2layout::defaultMaxBlock when there is none.
    static int maxBlockFromOptions (const LV2_Options_Option* options, const LV2_URID_Map& map) noexcept;

private:
    Lv2Instance (const lv2layout::Variant&, double sampleRate, int maxBlock, const LV2_URID_Map*);

    void applyControls() noexcept;
    // The plain value a port asks for, or NaN when it asks for no change.
    float pendingPortValue (std::uint32_t row) const noexcept;
    void processAliased (std::uint32_t numSamples) noexcept;
    void process (float* const* channels, int numSamples) noexcept;

    struct JuceRuntime;
    std::unique_ptr<JuceRuntime> runtime; // first in, last out
    std::unique_ptr<ElocitaProcessor> elocita;
    const double rate;

    // The last value read from each port: a port counts as moved when it holds another.
    std::array<std::atomic<const float*>, lv2layout::numParameters> controls {};
    std::array<std::atomic<float>, lv2layout::numParameters> lastRead {};
    std::array<juce::RangedAudioParameter*, lv2layout::numParameters> parameters {};
    std::array<std::atomic<float>*, lv2layout::numParameters> rawValues {};
    static_assert (lv2layout::numParameters <= 64);
    std::atomic<std::uint64_t> untold { 0 }; // rows moved by a run that no listener heard of yet
    std::atomic<int> telling { 0 };

    float* latency = nullptr;
    const float* freeWheeling = nullptr;
    const float* enabled = nullptr;
    bool processing = true; // the enabled port's last finite value was above 0
    std::array<const float*, 2> inputs {};
    std::array<float*, 2> outputs {};
    juce::AudioBuffer<float> aliasCopy; // the inputs, where one shares an output's buffer
    juce::MidiBuffer noMidi;

    bool hasState = false;
    LV2_URID stateKey = 0, programKey = 0, atomString = 0, atomInt = 0, atomLong = 0;
};
