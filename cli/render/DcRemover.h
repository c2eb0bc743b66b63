#pragma once

#include <vector>

namespace cli
{

// Takes a DC offset out of the input before the processing (with a loudness target): left in, it
// would pass through the processing, be modulated by its word gains into low thumps, and its
// peaks would drive the limiter. A first-order high-pass at 5 Hz (0.02 dB down at 80 Hz) follows
// a drifting offset too; started at the offset of the first 100 ms, a steady one leaves no step.
class DcRemover
{
public:
    void prepare (int numChannels, double sampleRate);
    // The offset the filter starts from, from the first frames of the input.
    void startFrom (const float* const* channels, int numSamples);
    void process (float* const* channels, int numSamples) noexcept;

private:
    double pole = 0.0;
    std::vector<double> lastIn, lastOut;
};

} // namespace cli
