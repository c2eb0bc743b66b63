#include "output/WavMetadata.h"

#include "common/FileNames.h"
#include "formats/ByteOrder.h"
#include "formats/RiffChunks.h"
#include "output/SafeOutput.h"
#include "platform/Descriptors.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

namespace cli
{

namespace
{
    void putLe (std::uint8_t* p, std::uint64_t value, int bytes)
    {
        for (int i = 0; i < bytes; ++i)
            p[i] = (std::uint8_t) (value >> (8 * i));
    }

    bool writeFully (int fd, juce::int64 at, const void* from, size_t bytes)
    {
        const auto* p = static_cast<const std::uint8_t*> (from);
        while (bytes > 0)
        {
            const auto n = platform::writeAt (fd, at, p, bytes);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
            {
                if (n == 0)
                    errno = ENOSPC;
                return false;
            }
            p += n;
            at += n;
            bytes -= (size_t) n;
        }
        return true;
    }

    struct Descriptor
    {
        int fd = -1;
        explicit Descriptor (const juce::File& file, bool update) : fd (platform::openFile (file, update)) {}
        ~Descriptor()
        {
            if (fd >= 0)
                platform::closeFile (fd);
        }
        juce::int64 size() const { return fd >= 0 ? platform::fileSize (fd) : -1; }
    };

    struct Chunk
    {
        char id[4];
        juce::int64 at; // where its 8-byte header starts
        std::uint64_t size;
    };

    struct Layout
    {
        bool rf64 = false;
        juce::int64 ds64Body = -1;
        std::vector<Chunk> chunks;
    };

    // The chunks of a RIFF, RF64 or BW64 WAVE file, as far as they can be followed: a chunk that
    // runs past the end (a streamed or cut data chunk, damage) ends the list, and so does an id
    // that is no name (what follows is no chunk).
    bool readLayout (int fd, juce::int64 fileSize, Layout& layout)
    {
        FdRiffSource source (fd, fileSize);
        const auto walk = walkRiff (
            source,
            [&layout] (const RiffChunk& found, const RiffWalk&)
            {
                if (! found.printable())
                    return false;
                Chunk chunk { { (char) found.id[0], (char) found.id[1], (char) found.id[2], (char) found.id[3] }, found.at, found.size };
                layout.chunks.push_back (chunk);
                // A streamed data chunk (size 0 or unset) runs to the end of the file.
                return ! (found.is ("data") && (chunk.size == 0 || chunk.size == 0xFFFFFFFF));
            });
        layout.rf64 = walk.rf64;
        layout.ds64Body = walk.firstDs64Body;
        return walk.stop != RiffStop::notWave;
    }

    // The chunks that describe the recording rather than its samples, and stay true of an output
    // that lines up with the input sample for sample.
    bool carried (const int fd, const Chunk& chunk)
    {
        // An empty chunk carries nothing, and one JUCE's reader does not know ends its walk: the
        // output would read as empty there.
        if (chunk.size == 0)
            return false;
        for (const char* id : { "bext", "iXML", "axml", "cart", "cue ", "smpl", "inst", "acid", "Trkn", "id3 ", "ID3 ", "_PMX" })
            if (std::memcmp (chunk.id, id, 4) == 0)
                return true;
        if (std::memcmp (chunk.id, "LIST", 4) != 0 || chunk.size < 4)
            return false;
        char type[4];
        return preadFully (fd, chunk.at + 8, type, 4) && (std::memcmp (type, "INFO", 4) == 0 || std::memcmp (type, "adtl", 4) == 0);
    }

    // Where a bext body keeps its version and its loudness fields (EBU Tech 3285 v2): five
    // 16-bit values in hundredths, after the UMID.
    constexpr size_t bextVersionAt = 346, bextLoudnessAt = 412, bextLoudnessEnd = 422;
    static_assert (bextVersionAt + 2 <= bextLoudnessAt && bextLoudnessEnd == bextLoudnessAt + 5 * 2,
                   "five 16-bit values after the version");

    bool isBextWithLoudness (const std::uint8_t* body, std::uint64_t size)
    {
        return size >= bextLoudnessEnd && (body[bextVersionAt] | (body[bextVersionAt + 1] << 8)) >= 2;
    }

    // 0x7FFF stands for a value not measured (silence has no loudness).
    void putBextLoudness (std::uint8_t* body, const BextLoudness& l)
    {
        const double values[] = { l.integratedLufs, l.rangeLu, l.maxTruePeakDbtp, l.maxMomentaryLufs, l.maxShortTermLufs };
        for (size_t i = 0; i < 5; ++i)
        {
            const auto hundredths = std::isfinite (values[i]) ? std::clamp (std::lround (values[i] * 100.0), -32768L, 32766L) : 0x7FFFL;
            putLe (body + bextLoudnessAt + 2 * i, (std::uint64_t) (std::uint16_t) (std::int16_t) hundredths, 2);
        }
    }
} // namespace

bool hasBextLoudness (const juce::File& input)
{
    Descriptor in (input, false);
    const auto size = in.size();
    Layout layout;
    if (in.fd < 0 || ! readLayout (in.fd, size, layout))
        return false;
    for (const auto& chunk : layout.chunks)
    {
        std::uint8_t body[bextLoudnessEnd];
        if (std::memcmp (chunk.id, "bext", 4) == 0 && chunk.size >= bextLoudnessEnd
            && preadFully (in.fd, chunk.at + 8, body, sizeof (body)))
            return isBextWithLoudness (body, chunk.size);
    }
    return false;
}

juce::String copyWavMetadata (const juce::File& input, const juce::File& output, const BextLoudness* loudness)
{
    const auto failed = juce::String ("copying the input's WAV metadata failed");

    std::vector<std::uint8_t> metadata;
    {
        Descriptor in (input, false);
        const auto inputSize = in.size();
        Layout layout;
        if (in.fd < 0 || ! readLayout (in.fd, inputSize, layout))
            return {};
        for (const auto& chunk : layout.chunks)
        {
            const auto bytes = 8 + chunk.size;
            if (! carried (in.fd, chunk) || chunk.at + (juce::int64) bytes > inputSize)
                continue;
            const auto start = metadata.size();
            metadata.resize (start + bytes + (bytes & 1), 0); // the pad byte may be missing at the end
            if (! preadFully (in.fd, chunk.at, metadata.data() + start, bytes))
                return failed;
            auto* body = metadata.data() + start + 8;
            if (loudness != nullptr && std::memcmp (chunk.id, "bext", 4) == 0 && isBextWithLoudness (body, chunk.size))
                putBextLoudness (body, *loudness);
        }
    }
    if (metadata.empty())
        return {};

    Descriptor out (output, true);
    const auto length = out.size();
    Layout layout;
    if (out.fd < 0 || ! readLayout (out.fd, length, layout))
        return failed;
    // The output is read back and rewritten in place: a full disk or the file size limit ends it.
    const auto writeFailed = [&failed] { return failed + writeErrorReason (errno); };
    const auto data =
        std::find_if (layout.chunks.begin(), layout.chunks.end(), [] (const Chunk& c) { return std::memcmp (c.id, "data", 4) == 0; });
    if (data == layout.chunks.end())
        return failed;

    const auto added = (juce::int64) metadata.size();
    if (! layout.rf64 && length + added - 8 > 0xFFFFFFFF)
        return "the output with the input's WAV metadata would be larger than a WAV file can be";

    // The data chunk and what follows move up, from the end down, to make room before it.
    std::vector<std::uint8_t> buffer (1 << 20);
    for (auto end = length; end > data->at;)
    {
        const auto n = std::min<juce::int64> ((juce::int64) buffer.size(), end - data->at);
        end -= n;
        if (! preadFully (out.fd, end, buffer.data(), (size_t) n))
            return failed;
        if (! writeFully (out.fd, end + added, buffer.data(), (size_t) n))
            return writeFailed();
    }
    if (! writeFully (out.fd, data->at, metadata.data(), metadata.size()))
        return writeFailed();

    std::uint8_t size[8];
    if (layout.rf64)
    {
        if (layout.ds64Body < 0 || ! preadFully (out.fd, layout.ds64Body, size, 8))
            return failed;
        putLe (size, le64 (size) + (std::uint64_t) added, 8);
        if (! writeFully (out.fd, layout.ds64Body, size, 8))
            return writeFailed();
    }
    else
    {
        putLe (size, (std::uint64_t) (length + added - 8), 4);
        if (! writeFully (out.fd, 4, size, 4))
            return writeFailed();
    }
    return {};
}

} // namespace cli
