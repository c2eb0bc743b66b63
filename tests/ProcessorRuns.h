#pragma once

// What the tests of the whole processor on speech-like fixtures share: the rate they run at, a
// mono run and a phrase that lets the phrase level settle.
#include "TestSignals.h"

namespace proctest
{

constexpr double rate = 48000.0;

inline testsig::Signal processMono (ElocitaProcessor& p, const testsig::Signal& in, int blockSize = 512)
{
    testsig::setLayout (p, 1, 1);
    p.prepareToPlay (rate, blockSize);
    return testsig::run (p, { in }, blockSize)[0];
}

// Three seconds of steady voiced sound that lets the phrase level settle near -16 dB.
inline testsig::Signal settlePhrase() { return testsig::vowel (150, 3.0, rate, 0.3f); }

} // namespace proctest
