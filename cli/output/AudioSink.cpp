/*
 * Takes blocks of rendered float samples to the output writer and gathers the peak, the count of
 * clipped samples and the meter's figures on the way. hold() measures a block and prepares it in
 * scratch buffers; put() then meters and writes what they hold, so it must follow hold() with the
 * same n, as write() does. A separate function patches the format tag of an already written WAV
 * file.
 */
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
    // The callback returns true to pass over other chunks and false at the first fmt chunk, even
    // an unusable one, which leaves tagAt at -1 and the file untouched.
    walkRiff (source,
              [&] (const RiffChunk& chunk, const RiffWalk&)
              {
                  std::uint8_t tag[2];
                  if (! chunk.is ("fmt "))
                      return true;
                  if (chunk.size >= 16 && ! chunk.overruns && source.read (chunk.body(), tag, 2))
                  {
                      tagAt = chunk.body();
                      // 0xFFFE marks the extensible layout, where the real format code opens the
                      // SubFormat GUID, 24 bytes into a body of at least 40.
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
        // The GUID's first field is 32 bits wide, so four bytes are written here, against two for
        // the plain tag.
        out->writeInt (1);
    }
    // Closing the stream drains its buffer and can still record a failure, so it has to happen
    // before written() is asked.
    out.reset();
    return output.written();
}

const float* const* Sink::hold (const float* const* samples, int n, bool metered)
{
    assert (n >= 0 && channels >= 1 && channels <= 2);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i)
        {
            const auto a = std::abs (samples[c][i]);
            peak = std::max (peak, a);
            if (a > 1.0f)
                ++stats.clippedSamples;
        }
    const bool integers = writer != nullptr && (int32Pcm || ! writer->isFloatingPoint());
    if (! integers)
    {
        heldPointers[0] = samples[0];
        heldPointers[1] = samples[channels - 1];
        return heldPointers;
    }

    // AudioFormatWriter::writeFromFloatArrays's conversion, and each format keeps the top bits.
    const int bits = int32Pcm ? 32 : std::clamp (writer->getBitsPerSample(), 8, 32);
    // At 16 bits the shift is 16 and the scale 1/32768: a sample of 1.0 becomes 2147483647, shifts
    // down to 32767 and is metered as about 0.99997.
    const int shift = 32 - bits;
    const float scale = 1.0f / (float) (1u << (bits - 1));
    ints.resize ((size_t) channels);
    held.resize ((size_t) channels);
    for (int c = 0; c < channels; ++c)
    {
        auto& v = ints[(size_t) c];
        auto& h = held[(size_t) c];
        v.resize ((size_t) n);
        h.resize ((size_t) n);
        for (int i = 0; i < n; ++i)
        {
            const double x = samples[c][i];
            v[(size_t) i] = x >= 1.0    ? std::numeric_limits<int>::max()
                            : x <= -1.0 ? std::numeric_limits<int>::min()
                                        : juce::roundToInt (x * std::numeric_limits<int>::max());
        }
        for (int i = 0; metered && i < n; ++i)
            h[(size_t) i] = (float) (v[(size_t) i] >> shift) * scale;
        heldPointers[c] = h.data();
    }
    heldPointers[1] = heldPointers[channels - 1];
    return heldPointers;
}

bool Sink::put (int n)
{
    if (meter != nullptr)
        meter->add (heldPointers, channels, n);
    if (writer == nullptr)
        return true;
    if (int32Pcm || ! writer->isFloatingPoint())
    {
        // JUCE's integer write takes a channel list that ends in a null pointer: with one channel
        // the null replaces the second entry.
        const int* pointers[3] = { ints[0].data(), ints[(size_t) channels - 1].data(), nullptr };
        pointers[channels] = nullptr;
        return writer->write (pointers, n);
    }
    return writer->writeFromFloatArrays (heldPointers, channels, n);
}

bool Sink::write (const float* const* samples, int numChannels, int n)
{
    assert (numChannels == channels);
    juce::ignoreUnused (numChannels);
    hold (samples, n, meter != nullptr);
    return put (n);
}

} // namespace cli
