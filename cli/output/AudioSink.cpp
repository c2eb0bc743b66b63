#include "output/AudioSink.h"

#include "common/FileNames.h"
#include "formats/ByteOrder.h"
#include "formats/RiffChunks.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <limits>

namespace cli
{

bool markWavAsIntegerPcm (SafeOutput& output)
{
    InputFile in (output.temporary());
    if (in.failedToOpen())
        return false;
    // JUCE's own file, but a tag is written only where the fmt chunk really holds one.
    juce::int64 tagAt = -1, subFormatAt = -1;
    StreamRiffSource source (in);
    walkRiff (source,
              [&] (const RiffChunk& chunk, const RiffWalk&)
              {
                  std::uint8_t tag[2];
                  if (! chunk.is ("fmt "))
                      return true;
                  if (chunk.size >= 16 && ! chunk.overruns && source.read (chunk.body(), tag, 2))
                  {
                      tagAt = chunk.body();
                      if (le16 (tag) == 0xFFFE && chunk.size >= 40)
                          subFormatAt = chunk.body() + 24;
                  }
                  return false;
              });
    if (tagAt < 0)
        return false;

    auto out = output.createStream();
    if (out == nullptr)
        return false;
    if (subFormatAt < 0)
    {
        out->setPosition (tagAt);
        out->writeShort (1);
    }
    else
    {
        out->setPosition (subFormatAt);
        out->writeInt (1);
    }
    out.reset();
    return output.written();
}

bool Sink::write (const float* const* channels, int numChannels, int n)
{
    assert (numChannels == writer.getNumChannels() && n >= 0);
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < n; ++i)
        {
            const auto a = std::abs (channels[c][i]);
            peak = std::max (peak, a);
            if (a > 1.0f)
                ++stats.clippedSamples;
        }

    if (meter != nullptr)
        meter->add (channels, numChannels, n);

    if (! int32Pcm)
        return writer.writeFromFloatArrays (channels, numChannels, n);

    ints.resize ((size_t) numChannels);
    std::vector<const int*> pointers ((size_t) numChannels + 1, nullptr);
    for (int c = 0; c < numChannels; ++c)
    {
        auto& v = ints[(size_t) c];
        v.resize ((size_t) n);
        for (int i = 0; i < n; ++i)
        {
            const double s = channels[c][i];
            v[(size_t) i] = s >= 1.0    ? std::numeric_limits<int>::max()
                            : s <= -1.0 ? std::numeric_limits<int>::min()
                                        : juce::roundToInt (s * std::numeric_limits<int>::max());
        }
        pointers[(size_t) c] = v.data();
    }
    return writer.write (pointers.data(), n);
}

} // namespace cli
