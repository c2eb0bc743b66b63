// Non-finite samples in the input: they cost only themselves.
#include "ProcessorRuns.h"

#include <gtest/gtest.h>

#include <limits>

using namespace testsig;
using namespace proctest;

//==============================================================================
TEST (NonFiniteInput, CostsOnlyTheBadSamples)
{
    const auto clean = concat ({ vowel (150, 1.0, rate, 0.3f), sibilant (0.2, rate, 0.3f, 2), vowel (140, 1.0, rate, 0.3f) });
    auto broken = clean;
    auto zeroed = clean;
    const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity() };
    for (size_t i = 60000; i < 60300; ++i)
    {
        broken[i] = bad[i % 3];
        zeroed[i] = 0.0f;
    }

    ElocitaProcessor a, b;
    setParameter (a, paramid::gainMatch, 1.0f);
    setParameter (b, paramid::gainMatch, 1.0f);
    const auto outBroken = processMono (a, broken);
    const auto outZeroed = processMono (b, zeroed);

    // A non-finite sample enters as silence: the result is that of the same take with zeros there.
    for (size_t i = 0; i < clean.size(); ++i)
    {
        ASSERT_TRUE (std::isfinite (outBroken[i])) << i;
        ASSERT_EQ (outBroken[i], outZeroed[i]) << i;
    }
    EXPECT_GT (rmsDb (outBroken, 60300 + 9600, clean.size()), -20.0);
}
