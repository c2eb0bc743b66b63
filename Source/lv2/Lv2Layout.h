#pragma once

#include "plugin/ParameterTable.h"

#include <cstdint>
#include <iterator>

// The LV2 bundle's plug-ins and their ports, shared by the plug-in library, its editor, the
// Turtle generator and the tests. Sessions connect ports by symbol and find the plug-in by URI,
// so none of these ever changes once released.
namespace lv2layout
{
inline constexpr char stereoUri[] = "https://orvex.audio/plugins/elocita";
inline constexpr char monoUri[] = "https://orvex.audio/plugins/elocita-mono";
// Not the earlier LV2's ":UI": with both bundles installed, a host must not take that one's
// library for this editor (it would be handed an instance it does not know).
inline constexpr char uiUri[] = "https://orvex.audio/plugins/elocita:Editor";

// The keys the earlier, JUCE-made LV2 stored its state and its presets' program number under:
// sessions saved with it keep restoring.
inline constexpr char stateKey[] = "https://orvex.audio/plugins/elocita:StateString";
inline constexpr char programKey[] = "https://orvex.audio/plugins/elocita:Program";

struct Variant
{
    const char* uri;
    const char* name;
    int channels;
};

// The descriptor's index is the variant's place here.
inline constexpr Variant variants[] = {
    { stereoUri, "ORVEX Elocita", 2 },
    { monoUri, "ORVEX Elocita (Mono)", 1 },
};
inline constexpr std::uint32_t numVariants = (std::uint32_t) std::size (variants);

// Ports: the parameters in table order, then the three designated ports, then the audio ports.
inline constexpr std::uint32_t numParameters = (std::uint32_t) params::count;
inline constexpr std::uint32_t latencyPort = numParameters;
inline constexpr std::uint32_t freeWheelingPort = numParameters + 1;
inline constexpr std::uint32_t enabledPort = numParameters + 2;
inline constexpr std::uint32_t firstAudioPort = numParameters + 3;

constexpr std::uint32_t audioInPort (int channel) { return firstAudioPort + (std::uint32_t) channel; }
constexpr std::uint32_t audioOutPort (const Variant& v, int channel) { return firstAudioPort + (std::uint32_t) (v.channels + channel); }
constexpr std::uint32_t numPorts (const Variant& v) { return firstAudioPort + (std::uint32_t) (2 * v.channels); }

// The block length assumed when a host states none; longer blocks run in pieces.
inline constexpr int defaultMaxBlock = 8192;
} // namespace lv2layout
