#include "Lv2StateText.h"

#include <array>
#include <cstring>

namespace lv2state
{
namespace
{
    // JUCE's alphabet, in the order of the six-bit values.
    constexpr char alphabet[] = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";

    constexpr std::array<int, 256> valueTable()
    {
        std::array<int, 256> table {};
        for (auto& v : table)
            v = -1;
        for (int i = 0; i < 64; ++i)
            table[(unsigned char) alphabet[i]] = i;
        return table;
    }
    constexpr auto values = valueTable();
} // namespace

juce::String encode (const juce::MemoryBlock& block) { return block.toBase64Encoding(); }

// JUCE-7.0.5: MemoryBlock::fromBase64Encoding allocates whatever count the text starts with (a
// negative one or one past 2^31 throws std::bad_alloc out of the host's call) and walks the text
// as UTF-8, past the end of a character cut short. This reads the bytes themselves.
std::optional<juce::MemoryBlock> decode (const char* text, std::size_t size)
{
    if (text == nullptr)
        return {};
    const auto length = strnlen (text, size);

    std::size_t pos = 0, count = 0;
    for (; pos < length && text[pos] >= '0' && text[pos] <= '9'; ++pos)
    {
        count = count * 10 + (std::size_t) (text[pos] - '0');
        if (count > maxStateBytes)
            return {};
    }
    if (pos == 0 || pos >= length || text[pos] != '.')
        return {};
    ++pos;

    const auto characters = (count * 8 + 5) / 6;
    if (length - pos != characters)
        return {};

    juce::MemoryBlock block (count, true);
    for (std::size_t i = 0; i < characters; ++i)
    {
        const int v = values[(unsigned char) text[pos + i]];
        if (v < 0)
            return {};
        block.setBitRange (i * 6, 6, v);
    }
    return block;
}
} // namespace lv2state
