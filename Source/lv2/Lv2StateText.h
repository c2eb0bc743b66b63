#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <optional>

// The text the LV2 state is stored as: the processor's state block in JUCE's base64 form, its
// byte count, a dot, then six bits a character. The earlier, JUCE-made LV2 stored it so too.
namespace lv2state
{
// A saved state of ours is a few kilobytes: a count above this is damage, not a state.
inline constexpr std::size_t maxStateBytes = 1 << 20;

juce::String encode (const juce::MemoryBlock& block);

// The block a text holds, read from at most `size` bytes (a zero byte ends it). Nothing but
// exactly what encode() writes is taken: digits, a dot and as many characters of the alphabet as
// the count needs, with the count at most maxStateBytes.
std::optional<juce::MemoryBlock> decode (const char* text, std::size_t size);
} // namespace lv2state
