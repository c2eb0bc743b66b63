/*
 * Formats byte counts and durations as short text for display; both functions keep no state and
 * cut or round to one decimal.
 */
#include "common/Text.h"

#include <algorithm>
#include <cmath>

namespace cli
{

juce::String describeSize (juce::int64 bytes)
{
    if (bytes < 1024)
        return juce::String (bytes) + " bytes";
    const char* units[] = { "kB", "MB", "GB", "TB" };
    auto value = (double) bytes / 1024.0;
    int unit = 0;
    while (value >= 1024.0 && unit < 3)
    {
        value /= 1024.0;
        ++unit;
    }
    return juce::String (value, 1) + " " + units[unit];
}

juce::String describeTime (double seconds)
{
    // Cutting to whole tenths before splitting keeps the seconds under 60: 59.97 becomes 599
    // tenths and shows 0:59.9.
    const auto tenths = (juce::int64) std::floor (std::max (0.0, seconds) * 10.0);
    const auto minutes = tenths / 600;
    const auto rest = tenths - minutes * 600;
    return juce::String (minutes) + ":" + juce::String (rest / 10).paddedLeft ('0', 2) + "." + juce::String (rest % 10);
}

} // namespace cli
