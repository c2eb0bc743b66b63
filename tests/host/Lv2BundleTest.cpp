// The LV2 bundle as built: its Turtle description must say what the parameter table says.
#include <gtest/gtest.h>

#include "plugin/ParameterTable.h"

#include <fstream>
#include <sstream>
#include <string>

namespace
{
std::string builtDspTtl()
{
    std::ifstream file (std::string (ELOCITA_LV2_DIR) + "/dsp.ttl");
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

// The range a parameter's description gives ("atom:Float"), or "" when it has none.
std::string rangeOf (const std::string& ttl, const char* id)
{
    const auto start = ttl.find ("plug:" + std::string (id) + "\n\ta lv2:Parameter ;");
    if (start == std::string::npos)
        return {};
    const auto end = ttl.find ("\n\n", start);
    const auto range = ttl.find ("rdfs:range ", start);
    if (range == std::string::npos || range > end)
        return {};
    const auto value = range + std::string ("rdfs:range ").size();
    return ttl.substr (value, ttl.find (' ', value) - value);
}
} // namespace

// cmake/FixLv2Ttl.cmake gives the switches a boolean range by reading the table's source text: a
// row it failed to read would stay a float there and show as a slider in hosts.
TEST (LV2Bundle, ExactlyTheSwitchesHaveABooleanRange)
{
    const auto ttl = builtDspTtl();
    ASSERT_FALSE (ttl.empty()) << ELOCITA_LV2_DIR;

    EXPECT_EQ (occurrences (ttl, "\ta lv2:Parameter ;"), params::count);
    EXPECT_EQ (occurrences (ttl, "rdfs:range atom:Bool"), params::switches.size());
    for (const auto& row : params::table)
        EXPECT_EQ (rangeOf (ttl, row.id), params::isSwitch (row) ? "atom:Bool" : "atom:Float") << row.id;
}
