// libFuzzer target: a host hands any bytes to setStateInformation, then saves the state again and
// processes a block. Nothing may crash, every parameter stays in its range, the output stays
// finite, and whatever was accepted restores to the same values.
#include "plugin/PluginProcessor.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace
{
constexpr int blockSize = 256;

struct Fixture
{
    juce::ScopedJuceInitialiser_GUI juce;
    ElocitaProcessor processor, check;
    juce::AudioBuffer<float> buffer { 2, blockSize };
    juce::MidiBuffer midi;

    Fixture() { processor.prepareToPlay (48000.0, blockSize); }
};

Fixture& fixture()
{
    static auto* f = new Fixture(); // kept for the whole run: state carried between inputs is part of the test
    return *f;
}

[[noreturn]] void fail (const char* what)
{
    std::fprintf (stderr, "state fuzz: %s\n", what);
    std::abort();
}

std::vector<float> values (ElocitaProcessor& p)
{
    std::vector<float> v;
    for (auto* parameter : p.getParameters())
        v.push_back (parameter->getValue());
    return v;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    auto& f = fixture();
    auto& p = f.processor;

    p.setStateInformation (data, (int) std::min<std::size_t> (size, 1 << 20));

    juce::MemoryBlock saved;
    p.getStateInformation (saved);

    for (auto* parameter : p.getParameters())
        if (! (parameter->getValue() >= 0.0f && parameter->getValue() <= 1.0f))
            fail ("parameter out of range");

    f.check.setStateInformation (saved.getData(), (int) saved.getSize());
    if (values (f.check) != values (p))
        fail ("a saved state does not restore to the same values");

    f.buffer.clear();
    f.buffer.setSample (0, 3, 0.5f);
    f.buffer.setSample (1, 100, -0.25f);
    p.processBlock (f.buffer, f.midi);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < blockSize; ++i)
            if (! std::isfinite (f.buffer.getSample (ch, i)))
                fail ("non-finite output");

    return 0;
}
