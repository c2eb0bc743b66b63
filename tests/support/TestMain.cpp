// The main of every test binary: GoogleTest over JUCE's GUI, with X errors handled the way a
// host handles them (XErrors.h), so that editors and popup menus can open under xvfb.
#include "XErrors.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

namespace
{
struct HostXErrors : ::testing::Environment
{
    void SetUp() override { ignoreXErrors(); }
};
} // namespace

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    ::testing::AddGlobalTestEnvironment (new HostXErrors);
    return RUN_ALL_TESTS();
}
