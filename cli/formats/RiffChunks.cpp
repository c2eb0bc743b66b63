/*
 * Walks a WAVE file's chunks through a RiffSource, which hides whether a stream or a descriptor is
 * read. walkRiff checks the header, then settles each chunk's size before handing it to the
 * visitor, and the returned RiffWalk tells where and why it stopped.
 */
#include "formats/RiffChunks.h"

#include "formats/ByteOrder.h"
#include "platform/Descriptors.h"

#include <algorithm>
#include <limits>

namespace cli
{

bool StreamRiffSource::read (juce::int64 at, void* into, size_t bytes)
{
    // The stream takes an int count, so a larger request is refused rather than cut down by the
    // cast.
    return bytes <= (size_t) std::numeric_limits<int>::max() && stream.setPosition (at) && stream.read (into, (int) bytes) == (int) bytes;
}

bool FdRiffSource::read (juce::int64 at, void* into, size_t bytes) { return preadFully (fd, at, into, bytes); }

bool preadFully (int fd, juce::int64 at, void* into, size_t bytes)
{
    auto* p = static_cast<std::uint8_t*> (into);
    while (bytes > 0)
    {
        // A read may return fewer bytes than asked for, so the loop goes on from where it ended.
        // On failure, part of the buffer may already be overwritten.
        const auto n = platform::readAt (fd, at, p, bytes);
        if (n <= 0)
            return false;
        p += n;
        at += n;
        bytes -= (size_t) n;
    }
    return true;
}

bool RiffChunk::printable() const
{
    return std::all_of (id, id + 4, [] (std::uint8_t c) { return c >= 32 && c < 127; });
}

RiffWalk walkRiff (RiffSource& source, const RiffVisitor& visit)
{
    RiffWalk walk;
    const auto fileSize = source.size();
    std::uint8_t head[12];
    // These early returns leave stop at notWave, its initial value.
    if (fileSize < 12 || ! source.read (0, head, 12) || std::memcmp (head + 8, "WAVE", 4) != 0)
        return walk;
    walk.bw64 = std::memcmp (head, "BW64", 4) == 0;
    walk.rf64 = std::memcmp (head, "RF64", 4) == 0 || walk.bw64;
    if (! walk.rf64 && std::memcmp (head, "RIFF", 4) != 0)
        return walk;
    walk.riffSize = le32 (head + 4);

    for (juce::int64 pos = 12;;)
    {
        walk.at = pos;
        if (pos + 8 > fileSize)
        {
            // After a last chunk of odd size without its pad byte, pos is one past the file size,
            // which still counts as the end.
            walk.stop = pos >= fileSize ? RiffStop::end : RiffStop::cutHeader;
            return walk;
        }
        std::uint8_t h[8];
        if (! source.read (pos, h, 8))
        {
            walk.stop = RiffStop::readFailed;
            return walk;
        }
        RiffChunk chunk;
        std::memcpy (chunk.id, h, 4);
        chunk.at = pos;
        chunk.declaredSize = le32 (h + 4);
        chunk.size = chunk.declaredSize;

        std::uint8_t d[16];
        // The sizes are the first ds64 chunk's: a later one (JUCE's reader takes none but the first)
        // would give the data another size than the one the audio is read with.
        if (chunk.is ("ds64") && ! walk.ds64 && chunk.size >= 16 && source.read (chunk.body(), d, 16))
        {
            walk.ds64 = true;
            walk.ds64RiffSize = le64 (d);
            walk.ds64DataSize = le64 (d + 8);
            if (pos == 12)
                walk.firstDs64Body = chunk.body();
        }
        // The ds64 size applies only if that chunk came before data; otherwise the declared size
        // stands.
        if (walk.rf64 && walk.ds64 && chunk.is ("data") && chunk.declaredSize == 0xFFFFFFFF)
            chunk.size = walk.ds64DataSize;
        // The header was found to fit, so the difference cannot be negative and the cast keeps its
        // value.
        chunk.overruns = chunk.size > (std::uint64_t) (fileSize - chunk.body());

        if (! visit (chunk, walk))
        {
            walk.stop = RiffStop::visitor;
            return walk;
        }
        // The visitor has seen the overrunning chunk by now. Stopping before next() also keeps a
        // huge 64-bit size out of its signed arithmetic, so pos always moves forward.
        if (chunk.overruns)
        {
            walk.stop = RiffStop::overrun;
            return walk;
        }
        pos = chunk.next();
    }
}

} // namespace cli
