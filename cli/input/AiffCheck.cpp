#include "common/Text.h"
#include "formats/ByteOrder.h"
#include "input/FormatChecks.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace cli
{

namespace
{
    // What the COMM chunk declares and where the SSND chunk lies.
    struct AiffHeader
    {
        bool aifc = false;
        int channels = -1, bits = 0;
        std::uint32_t frames = 0;
        juce::int64 ssndBody = -1;
        std::uint64_t ssndSize = 0;
    };

    // The 80-bit extended rate of a whole number of hertz, as a writer that gets it exactly right
    // stores it.
    std::array<std::uint8_t, 10> extendedRate (std::uint64_t hertz)
    {
        int top = 63;
        while (((hertz >> top) & 1) == 0)
            --top;
        const auto exponent = (std::uint16_t) (16383 + top);
        const auto mantissa = hertz << (63 - top);
        std::array<std::uint8_t, 10> bytes {};
        bytes[0] = (std::uint8_t) (exponent >> 8);
        bytes[1] = (std::uint8_t) exponent;
        for (int i = 0; i < 8; ++i)
            bytes[(size_t) (2 + i)] = (std::uint8_t) (mantissa >> (56 - 8 * i));
        return bytes;
    }

    // JUCE-7.0.5: JUCE's reader truncates the 80-bit rate, so one a rounding step under 44100 Hz
    // (as some writers store it) is read as 44099. A rate within 0.01 Hz of a whole number is that
    // number, as sox and ffprobe read it.
    void fixNearlyWholeRate (const std::uint8_t* rate, juce::int64 at, InputCheck& result)
    {
        const int exponent = be16 (rate) & 0x7fff;
        std::uint64_t mantissa = 0;
        for (int i = 0; i < 8; ++i)
            mantissa = mantissa << 8 | rate[2 + i];
        if ((rate[0] & 0x80) != 0 || mantissa == 0 || exponent < 16383 || exponent > 16383 + 30)
            return;
        const auto hertz = std::ldexp ((double) mantissa, exponent - 16383 - 63);
        const auto whole = std::round (hertz);
        if (whole < 1.0 || std::abs (hertz - whole) > 0.01)
            return;
        const auto exact = extendedRate ((std::uint64_t) whole);
        if (std::memcmp (exact.data(), rate, exact.size()) != 0)
            result.headerFixes.push_back ({ at, std::vector<std::uint8_t> (exact.begin(), exact.end()) });
    }

    bool readComm (juce::FileInputStream& in, juce::int64 body, std::uint64_t size, AiffHeader& h, InputCheck& result)
    {
        std::uint8_t c[22] {};
        if (size < 18 || ! readAt (in, body, c, (int) std::min<std::uint64_t> (size, 22)))
        {
            result.error = "the COMM chunk is cut short";
            return false;
        }
        h.channels = be16 (c);
        h.frames = be32 (c + 2);
        h.bits = be16 (c + 6);
        if (std::all_of (c, c + 18, [] (std::uint8_t b) { return b == 0; }))
        {
            result.error = "the COMM chunk is zeroed (no channels, sample rate or sample size)";
            return false;
        }
        if (h.aifc && size >= 22)
        {
            const auto compression = chunkName (c + 18);
            if (! juce::StringArray { "NONE", "twos", "sowt", "fl32", "FL32" }.contains (compression))
            {
                result.error = "its AIFF-C compression '" + compression + "' is not supported (uncompressed and 32-bit float are)";
                return false;
            }
        }
        if (h.channels == 0 || h.bits == 0 || h.bits > 32)
        {
            result.error =
                "the COMM chunk is damaged (" + juce::String (h.channels) + " channels, " + juce::String (h.bits) + "-bit samples)";
            return false;
        }
        fixNearlyWholeRate (c + 8, body + 8, result);
        return true;
    }

    // Walks the chunks until COMM and SSND are both found or the file ends; false when the
    // file cannot be used.
    bool findChunks (juce::FileInputStream& in, juce::int64 fileSize, AiffHeader& h, InputCheck& result)
    {
        juce::int64 pos = 12;
        while (h.channels < 0 || h.ssndBody < 0)
        {
            std::uint8_t ch[8];
            if (pos + 8 > fileSize || ! readAt (in, pos, ch, 8))
                break;
            const auto name = chunkName (ch);
            const std::uint64_t size = be32 (ch + 4);
            const auto body = pos + 8;

            if (name == "COMM")
            {
                if (! readComm (in, body, size, h, result))
                    return false;
            }
            else if (name == "SSND")
            {
                h.ssndBody = body;
                h.ssndSize = size;
            }

            const auto next = body + (juce::int64) size + (juce::int64) (size & 1);
            if (next > fileSize)
            {
                if (name == "SSND" || (h.channels >= 0 && h.ssndBody >= 0))
                    break; // a cut SSND: how much of it is there is worked out below
                result.error = "the '" + name + "' chunk claims " + describeSize ((juce::int64) size) + ", the file ends after "
                               + describeSize (fileSize);
                return false;
            }
            pos = next;
        }
        return true;
    }

    // JUCE-7.0.5: JUCE's reader trusts the counts of markers and comments, and reads on past the chunk
    // for as many as a count claims, up to 65535 (seconds of work for a few bytes, each such chunk).
    // Each takes at least 8 bytes.
    bool countFits (juce::FileInputStream& in, juce::int64 body, std::uint64_t size)
    {
        std::uint8_t count[2];
        return size >= 2 && readAt (in, body, count, 2) && 2 + 8 * (std::uint64_t) be16 (count) <= size;
    }

    // JUCE-7.0.5: JUCE's reader walks every chunk and trusts their sizes: an INST chunk running past the
    // end of the file has it allocate the gigabytes it claims. The FORM chunk it is shown ends
    // before the first chunk that runs past the end (a cut SSND aside); markers or comments that
    // do not fit their chunk are shown to it under another name, and skipped.
    void guardJuceWalk (juce::FileInputStream& in, juce::int64 fileSize, InputCheck& result)
    {
        std::uint8_t head[8];
        if (! readAt (in, 0, head, 8))
            return;
        const auto formEnd = (juce::int64) be32 (head + 4) + 8;
        juce::int64 pos = 12;
        for (std::uint8_t ch[8]; pos < formEnd && pos + 8 <= fileSize && readAt (in, pos, ch, 8);)
        {
            const auto name = chunkName (ch);
            const std::uint64_t size = be32 (ch + 4);
            const auto next = pos + 8 + (juce::int64) size + (juce::int64) (size & 1);
            if (next > fileSize && name != "SSND")
            {
                const auto formSize = (std::uint32_t) (pos - 8);
                result.headerFixes.push_back ({ 4,
                                                { (std::uint8_t) (formSize >> 24), (std::uint8_t) (formSize >> 16),
                                                  (std::uint8_t) (formSize >> 8), (std::uint8_t) formSize } });
                return;
            }
            if ((name == "MARK" || name == "COMT") && ! countFits (in, pos + 8, size))
                result.headerFixes.push_back ({ pos, { 'J', 'U', 'N', 'K' } });
            pos = next;
        }
    }

    // The audio the header declares against what the SSND chunk and the file hold.
    void checkSsnd (juce::FileInputStream& in, juce::int64 fileSize, const AiffHeader& h, InputCheck& result)
    {
        std::uint8_t s[8];
        if (! readAt (in, h.ssndBody, s, 8))
        {
            result.error = "the SSND chunk is cut short";
            return;
        }
        const auto start = h.ssndBody + 8 + be32 (s);
        const auto frameBytes = (std::uint64_t) h.channels * (std::uint64_t) ((h.bits + 7) / 8);
        const auto needed = (std::uint64_t) h.frames * frameBytes;
        const auto available = (std::uint64_t) std::max<juce::int64> (0, fileSize - start);
        const auto chunkHolds = h.ssndSize >= 8 ? h.ssndSize - 8 : 0;
        result.declaredFrames = h.frames;
        if (needed > available || chunkHolds > available)
        {
            result.decodableFrames = (juce::int64) (available / frameBytes);
            result.damage = "the header declares " + describeSize ((juce::int64) std::max (needed, chunkHolds))
                            + " of audio, the file holds " + describeSize ((juce::int64) available);
        }
        else if (chunkHolds < needed)
        {
            // JUCE-7.0.5: JUCE's reader stops at the end of SSND when COMM came first; so does the render
            // when SSND did.
            result.decodableFrames = (juce::int64) (chunkHolds / frameBytes);
        }
    }
} // namespace

void checkAiff (juce::FileInputStream& in, juce::int64 fileSize, InputCheck& result)
{
    std::uint8_t head[12];
    if (! readAt (in, 0, head, 12))
    {
        result.error = "the file ends inside its FORM header";
        return;
    }
    AiffHeader h;
    h.aifc = std::memcmp (head + 8, "AIFC", 4) == 0;
    if (! h.aifc && std::memcmp (head + 8, "AIFF", 4) != 0)
        return;

    if (! findChunks (in, fileSize, h, result))
        return;
    if (h.channels < 0)
    {
        result.error = "the file has no COMM chunk";
        return;
    }
    if (h.ssndBody < 0)
    {
        result.error = "the file has no SSND chunk (no audio)";
        return;
    }
    checkSsnd (in, fileSize, h, result);
    guardJuceWalk (in, fileSize, result);
}

} // namespace cli
