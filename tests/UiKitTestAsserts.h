#pragma once

// Assertions on rendered pictures, shared by the UI kit's test files.

#include <gtest/gtest.h>

#include <juce_graphics/juce_graphics.h>

namespace uitest
{
// Whether `holds (x, y)` is true at every pixel of a width x height area; if not, how many fail
// and where the first is, so that a picture reports each broken property once rather than
// stopping at its first pixel or naming every one.
template <typename Holds>
inline testing::AssertionResult everyPixel (int width, int height, Holds&& holds)
{
    int failures = 0;
    juce::Point<int> first;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (! holds (x, y) && failures++ == 0)
                first = { x, y };
    if (failures == 0)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << failures << " pixels fail, the first at " << first.x << "," << first.y;
}
} // namespace uitest
