#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <utility>
#include <vector>

// A file read with stretches of it left out, as if the bytes on either side were adjacent: how
// --salvage reads an MP3 on from the next good frame after damage in the middle, rather than
// leaving libmpg123 to search through the damage (where it may take junk for a frame).
namespace cli
{

using Stretch = std::pair<juce::int64, juce::int64>; // [from, to) in the source's bytes

class CutStream final : public juce::InputStream
{
public:
    // `cuts` in order, apart from one another, inside the source.
    CutStream (std::unique_ptr<juce::InputStream> source, std::vector<Stretch> cuts);

    juce::int64 getTotalLength() override { return total; }
    bool isExhausted() override { return position >= total; }
    juce::int64 getPosition() override { return position; }
    bool setPosition (juce::int64 newPosition) override;
    int read (void* destBuffer, int maxBytesToRead) override;

private:
    std::unique_ptr<juce::InputStream> source;
    std::vector<Stretch> cuts;
    juce::int64 total = 0, position = 0;

    // The source's byte for the stream's byte `at`, and how many follow it before the next cut.
    std::pair<juce::int64, juce::int64> place (juce::int64 at) const;
};

} // namespace cli
