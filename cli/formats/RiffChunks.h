#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <cstring>
#include <functional>

// The chunks of a RIFF, RF64 or BW64 WAVE file, walked in one place for the input's checks, the
// metadata copy and the output's fix-up; each of those decides for itself what to make of a chunk
// and of where the walk stopped.
namespace cli
{

// Bytes at a place of a file, however it is open.
class RiffSource
{
public:
    virtual ~RiffSource() = default;
    virtual juce::int64 size() const = 0;
    virtual bool read (juce::int64 at, void* into, size_t bytes) = 0; // false unless all of them were read
};

class StreamRiffSource final : public RiffSource
{
public:
    explicit StreamRiffSource (juce::InputStream& streamToUse) : stream (streamToUse) {}
    juce::int64 size() const override { return stream.getTotalLength(); }
    bool read (juce::int64 at, void* into, size_t bytes) override;

private:
    juce::InputStream& stream;
};

// Reads `bytes` at `at` from a file descriptor, short reads repeated; false at the end or an error.
bool preadFully (int fd, juce::int64 at, void* into, size_t bytes);

class FdRiffSource final : public RiffSource
{
public:
    FdRiffSource (int fdToUse, juce::int64 sizeOfFile) : fd (fdToUse), fileSize (sizeOfFile) {}
    juce::int64 size() const override { return fileSize; }
    bool read (juce::int64 at, void* into, size_t bytes) override;

private:
    int fd;
    juce::int64 fileSize;
};

struct RiffChunk
{
    std::uint8_t id[4] {};
    juce::int64 at = 0; // where its 8-byte header starts
    std::uint32_t declaredSize = 0; // as its header gives it
    std::uint64_t size = 0; // the same, but an RF64 data chunk's unset size is the ds64 chunk's
    bool overruns = false; // its body runs past the end of the file (the pad byte does not count)

    juce::int64 body() const { return at + 8; }
    juce::int64 next() const { return body() + (juce::int64) size + (juce::int64) (size & 1); }
    bool is (const char* name) const { return std::memcmp (id, name, 4) == 0; }
    bool printable() const;
};

enum class RiffStop
{
    notWave, // no RIFF, RF64 or BW64 WAVE header
    end, // no bytes left after the last chunk (or only its missing pad byte)
    cutHeader, // fewer bytes left than a chunk header takes
    readFailed,
    overrun, // after a chunk that runs past the end of the file
    visitor // the visitor asked to stop
};

struct RiffWalk
{
    RiffStop stop = RiffStop::notWave;
    juce::int64 at = 0; // where the chunk it stopped at, or the header it could not read, starts
    bool rf64 = false, bw64 = false; // BW64 counts as RF64 too
    std::uint32_t riffSize = 0; // the header's
    bool ds64 = false; // a ds64 chunk of 16 bytes or more was met; its sizes are those of the last one
    std::uint64_t ds64RiffSize = 0, ds64DataSize = 0;
    juce::int64 firstDs64Body = -1; // JUCE-7.0.5: JUCE's reader takes a ds64 chunk only as the first one
};

// Each chunk after the header, in order, until the visitor returns false or the chunks run out.
// The visitor also sees the walk so far (the header, the ds64 sizes met).
using RiffVisitor = std::function<bool (const RiffChunk&, const RiffWalk&)>;
RiffWalk walkRiff (RiffSource& source, const RiffVisitor& visit);

} // namespace cli
