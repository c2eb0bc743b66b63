#pragma once

#include "plugin/ParameterTable.h"

#include <cstdint>
#include <iterator>
#include <string_view>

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

// Ports: the fixed ones first (audio inputs, audio outputs, then the three designated ports),
// then one per parameter row in table order, so that a new row adds a port at the end and moves
// no other. Sessions connect ports by symbol; the indices are the plug-in's own.
inline constexpr std::uint32_t numParameters = (std::uint32_t) params::count;

constexpr std::uint32_t audioInPort (int channel) { return (std::uint32_t) channel; }
constexpr std::uint32_t audioOutPort (const Variant& v, int channel) { return (std::uint32_t) (v.channels + channel); }
constexpr std::uint32_t latencyPort (const Variant& v) { return (std::uint32_t) (2 * v.channels); }
constexpr std::uint32_t freeWheelingPort (const Variant& v) { return latencyPort (v) + 1; }
constexpr std::uint32_t enabledPort (const Variant& v) { return latencyPort (v) + 2; }
constexpr std::uint32_t firstParameterPort (const Variant& v) { return latencyPort (v) + 3; }
constexpr std::uint32_t parameterPort (const Variant& v, std::uint32_t row) { return firstParameterPort (v) + row; }
constexpr std::uint32_t numPorts (const Variant& v) { return firstParameterPort (v) + numParameters; }

// The variant a plug-in URI names, null for any other.
inline const Variant* variantOf (const char* uri) noexcept
{
    for (const auto& v : variants)
        if (uri != nullptr && std::string_view (uri) == v.uri)
            return &v;
    return nullptr;
}

// The block length assumed when a host states none; longer blocks run in pieces.
inline constexpr int defaultMaxBlock = 8192;
} // namespace lv2layout
