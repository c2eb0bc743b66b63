#pragma once

#include "lv2/Lv2Layout.h"
#include "plugin/PluginProcessor.h"

#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <array>
#include <memory>

// One instance of the bundle's plug-ins: the processor behind LV2 control and audio ports. The
// host owns the ports; the run reads each control port and sets the parameter it stands for
// when its value moved.
class Lv2Instance
{
public:
    // Null when the host lacks urid:map.
    static Lv2Instance* create (const lv2layout::Variant&, double sampleRate, const LV2_Feature* const* features);
    ~Lv2Instance();

    void connect (std::uint32_t port, void* data) noexcept;
    void activate();
    void run (std::uint32_t numSamples) noexcept;

    LV2_State_Status save (LV2_State_Store_Function, LV2_State_Handle);
    LV2_State_Status restore (LV2_State_Retrieve_Function, LV2_State_Handle);

    ElocitaProcessor& processor() noexcept { return *elocita; }
    const lv2layout::Variant& variant;
    const int maxBlock;

    // The largest block among the options; lv2layout::defaultMaxBlock when there is none.
    static int maxBlockFromOptions (const LV2_Options_Option* options, const LV2_URID_Map& map) noexcept;

private:
    Lv2Instance (const lv2layout::Variant&, double sampleRate, int maxBlock, const LV2_URID_Map&);

    // Takes the ports' values as they stand as the ones already read (after a restore).
    void adoptPortValues() noexcept;
    void applyControls() noexcept;

    struct JuceRuntime;
    std::unique_ptr<JuceRuntime> runtime; // first in, last out
    std::unique_ptr<ElocitaProcessor> elocita;
    const double rate;

    std::array<const float*, lv2layout::numParameters> controls {};
    std::array<float, lv2layout::numParameters> lastRead {};
    std::array<bool, lv2layout::numParameters> adoptNext {};
    std::array<juce::RangedAudioParameter*, lv2layout::numParameters> parameters {};
    float* latency = nullptr;
    const float* freeWheeling = nullptr;
    const float* enabled = nullptr;
    std::array<const float*, 2> inputs {};
    std::array<float*, 2> outputs {};
    juce::MidiBuffer noMidi;

    LV2_URID stateKey = 0, programKey = 0, atomString = 0, atomInt = 0, atomLong = 0;
};
