/*
 * Builds integers from single bytes by shifting, so the result is the same on any host and the
 * pointer needs no alignment. readAt fetches such bytes from a file and counts a short read as
 * failure.
 */
#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

// Reading the headers of audio files: numbers of either byte order, chunk names, reads at a place.
namespace cli
{

inline std::uint32_t le32 (const std::uint8_t* p)
{
    // Each byte is widened before its shift: as an int, a top byte of 0x80 or more would overflow
    // when shifted by 24.
    return (std::uint32_t) p[0] | (std::uint32_t) p[1] << 8 | (std::uint32_t) p[2] << 16 | (std::uint32_t) p[3] << 24;
}
inline std::uint16_t le16 (const std::uint8_t* p) { return (std::uint16_t) (p[0] | p[1] << 8); }
inline std::uint32_t be32 (const std::uint8_t* p)
{
    return (std::uint32_t) p[0] << 24 | (std::uint32_t) p[1] << 16 | (std::uint32_t) p[2] << 8 | (std::uint32_t) p[3];
}
inline std::uint16_t be16 (const std::uint8_t* p) { return (std::uint16_t) (p[0] << 8 | p[1]); }
inline std::uint64_t le64 (const std::uint8_t* p) { return (std::uint64_t) le32 (p) | (std::uint64_t) le32 (p + 4) << 32; }

inline bool readAt (juce::FileInputStream& in, juce::int64 position, void* into, int bytes)
{
    return in.setPosition (position) && in.read (into, bytes) == bytes;
}

inline juce::String chunkName (const std::uint8_t* p)
{
    juce::String name;
    // Unprintable bytes become '?', so the name keeps its four characters even when a byte is
    // zero.
    for (int i = 0; i < 4; ++i)
        name << (p[i] >= 32 && p[i] < 127 ? (juce::juce_wchar) p[i] : (juce::juce_wchar) '?');
    return name;
}

} // namespace cli
