// The LV2 bundle as built: its Turtle description must say what the parameter table says.
#include <gtest/gtest.h>

#include "plugin/ParameterTable.h"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{
std::string builtPluginTtl()
{
    std::ifstream file (std::string (ELOCITA_LV2_DIR) + "/elocita.ttl");
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

size_t occurrences (const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (auto at = text.find (what); at != std::string::npos; at = text.find (what, at + what.size()))
        ++n;
    return n;
}

// The description of the control port with a symbol, from the `nth` plug-in (0: stereo, 1:
// mono), or "" when there is none.
std::string portOf (const std::string& ttl, const std::string& id, int nth)
{
    auto at = ttl.find ("a lv2:Plugin");
    for (int i = 0; i < nth && at != std::string::npos; ++i)
        at = ttl.find ("a lv2:Plugin", at + 1);
    const auto symbol = at == std::string::npos ? at : ttl.find ("lv2:symbol \"" + id + "\" ;", at);
    if (symbol == std::string::npos)
        return {};
    const auto start = ttl.rfind ("[", symbol);
    return ttl.substr (start, ttl.find ("\t]", symbol) - start);
}
} // namespace

// The bundle's Turtle files are written from the table (Source/lv2/MakeTtl.cpp): every row is a
// control port of both plug-ins, after the fixed ports in the row's order, and exactly the
// switches are toggled, so that hosts show them as on/off and not as sliders.
TEST (LV2Bundle, EveryRowIsAControlPortAndExactlyTheSwitchesAreToggled)
{
    const auto ttl = builtPluginTtl();
    ASSERT_FALSE (ttl.empty()) << ELOCITA_LV2_DIR;

    EXPECT_EQ (occurrences (ttl, "\t\tlv2:portProperty lv2:toggled ;\n"), 2 * params::switches.size());
    for (int plugin = 0; plugin < 2; ++plugin)
    {
        for (size_t i = 0; i < params::count; ++i)
        {
            const auto& row = params::table[i];
            SCOPED_TRACE (std::string (row.id) + (plugin == 0 ? ", stereo" : ", mono"));
            const auto port = portOf (ttl, row.id, plugin);
            ASSERT_FALSE (port.empty());
            EXPECT_NE (port.find ("a lv2:InputPort , lv2:ControlPort ;"), std::string::npos);
            const size_t fixedPorts = plugin == 0 ? 7u : 5u;
            EXPECT_NE (port.find ("lv2:index " + std::to_string (fixedPorts + i) + " ;"), std::string::npos);
            EXPECT_NE (port.find ("lv2:name \"" + std::string (row.name) + "\" ;"), std::string::npos);
            EXPECT_EQ (port.find ("lv2:toggled") != std::string::npos, params::isSwitch (row));
        }
    }
}

// Every port's index and symbol, written out: sessions find ports by symbol, and a host may keep
// indices while the plug-in's minor version stays, so that no change here goes unseen. The fixed
// ports come first, so a new parameter row adds a port at the end and moves none.
TEST (LV2Bundle, EveryPortKeepsItsIndexAndSymbol)
{
    const std::vector<std::string> stereo { "audio_in_1", "audio_in_2", "audio_out_1", "audio_out_2", "latency", "freeWheeling", "enabled",
                                            "even",       "endings",    "s",           "p",           "breaths", "consonants",   "voice",
                                            "listen",     "mix",        "output",      "gain_match",  "compare" };
    const std::vector<std::string> mono { "audio_in_1", "audio_out_1", "latency", "freeWheeling", "enabled",    "even",
                                          "endings",    "s",           "p",       "breaths",      "consonants", "voice",
                                          "listen",     "mix",         "output",  "gain_match",   "compare" };
    const auto ttl = builtPluginTtl();
    ASSERT_FALSE (ttl.empty()) << ELOCITA_LV2_DIR;
    int plugin = 0;
    for (const auto* symbols : { &stereo, &mono })
    {
        for (size_t index = 0; index < symbols->size(); ++index)
        {
            SCOPED_TRACE ((*symbols)[index] + (plugin == 0 ? ", stereo" : ", mono"));
            const auto port = portOf (ttl, (*symbols)[index], plugin);
            ASSERT_FALSE (port.empty());
            EXPECT_NE (port.find ("lv2:index " + std::to_string (index) + " ;"), std::string::npos) << port;
        }
        ++plugin;
    }
    EXPECT_EQ (occurrences (ttl, "lv2:index "), stereo.size() + mono.size());
}

// What the plug-ins declare to hosts: hard real-time capable, urid:map wanted but not required
// (without it they run, stateless), and a minor version that LV2 reads as a release (even).
TEST (LV2Bundle, DeclaresHardRealtimeAndAReleaseVersion)
{
    const auto ttl = builtPluginTtl();
    ASSERT_FALSE (ttl.empty()) << ELOCITA_LV2_DIR;
    EXPECT_EQ (occurrences (ttl, "lv2:optionalFeature lv2:hardRTCapable , urid:map ,"), 2u);
    EXPECT_EQ (occurrences (ttl, "lv2:requiredFeature"), 0u);
    const auto at = ttl.find ("lv2:minorVersion ");
    ASSERT_NE (at, std::string::npos);
    const int minor = std::stoi (ttl.substr (at + 17));
    EXPECT_EQ (minor % 2, 0) << "lv2:minorVersion " << minor;
    EXPECT_EQ (occurrences (ttl, "lv2:minorVersion " + std::to_string (minor) + " ;"), 2u);
}
