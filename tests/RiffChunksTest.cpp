// The RIFF chunk walker over files built byte by byte: each case lists the chunks it must report
// (id, size, '!' when the body runs past the end) and why the walk must stop.
#include "formats/RiffChunks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Lowest byte first, so 40 becomes 28 00 00 00 in hex. The braces build the string from four
// characters, so zero bytes are kept rather than ending it.
std::string le32 (std::uint32_t v) { return { (char) v, (char) (v >> 8), (char) (v >> 16), (char) (v >> 24) }; }
// The low half comes first, which keeps all eight bytes in little-endian order.
std::string le64 (std::uint64_t v) { return le32 ((std::uint32_t) v) + le32 ((std::uint32_t) (v >> 32)); }

// A chunk with the size it claims (its real body by default) and the pad byte an odd size takes.
std::string chunk (const std::string& id, const std::string& body, bool pad = true)
{
    // The size field counts the body without its pad: "abc" claims 3 but takes 8 + 3 + 1 = 12
    // bytes.
    return id + le32 ((std::uint32_t) body.size()) + body + (pad && body.size() % 2 == 1 ? std::string (1, '\0') : "");
}
// The size is written as given, whatever the body holds, and no pad is added; this makes the
// overrunning, streamed and 64-bit cases.
std::string claiming (const std::string& id, std::uint32_t size, const std::string& body) { return id + le32 (size) + body; }

// Takes 24 bytes with its header, so a chunk after it in a plain file starts at 12 + 24 = 36.
const std::string fmt = chunk ("fmt ", std::string (16, '\1'));
const std::string audio (40, '\2');

// The form size covers "WAVE" and the chunks but not the eight bytes before them, hence the 4.
std::string file (const char* form, const std::string& chunks) { return form + le32 ((std::uint32_t) chunks.size() + 4) + "WAVE" + chunks; }
// The body is three 64-bit fields and one 32-bit field, 28 bytes in all, which is why the cases
// expect "ds64:28". The RIFF size of 1000 is unrelated to the real length, so a test can tell that
// it was read from here.
std::string ds64 (std::uint64_t dataSize) { return chunk ("ds64", le64 (1000) + le64 (dataSize) + le64 (0) + le32 (0)); }

class MemorySource final : public cli::RiffSource
{
public:
    explicit MemorySource (std::string b) : bytes (std::move (b)) {}
    juce::int64 size() const override { return (juce::int64) bytes.size(); }
    bool read (juce::int64 at, void* into, size_t n) override
    {
        // A read is all or nothing. The negative check has to come first, as the cast would turn a
        // negative position into a huge one.
        if (at < 0 || (size_t) at + n > bytes.size())
            return false;
        std::memcpy (into, bytes.data() + at, n);
        return true;
    }

private:
    std::string bytes;
};

// Lets a failed comparison print the reason's name instead of a number.
const char* stopName (cli::RiffStop stop)
{
    switch (stop)
    {
    case cli::RiffStop::notWave:
        return "notWave";
    // Also expected when an odd last chunk lacks its pad byte: nothing but the pad is missing.
    case cli::RiffStop::end:
        return "end";
    // Bytes are left over but too few for an eight-byte header, such as the three of "LIS".
    case cli::RiffStop::cutHeader:
        return "cutHeader";
    case cli::RiffStop::readFailed:
        return "readFailed";
    case cli::RiffStop::overrun:
        return "overrun";
    case cli::RiffStop::visitor:
        return "visitor";
    }
    // Reached only by a value outside the listed ones.
    return "?";
}
} // namespace

TEST (RiffChunks, ReportsEachChunkAndWhyTheWalkStopped)
{
    const struct
    {
        const char* what;
        std::string bytes;
        // Empty where the walk must stop before it reports a chunk, and also for a valid file that
        // has none.
        std::vector<std::string> chunks;
        cli::RiffStop stop;
        // BW64 sets both flags, so rf64 alone does not tell the two forms apart.
        bool rf64 = false, bw64 = false;
        // Set only when ds64 is the very first chunk: its body then starts at 12 + 8 = 20. With a
        // JUNK chunk ahead of it the value stays -1, though its sizes still apply.
        juce::int64 firstDs64Body = -1;
        // Needed for a data chunk of size 0: the next header would be looked for inside the audio
        // that follows.
        bool stopAtData = false; // the visitor's policy: stop at the data chunk
    } cases[] = {
        { "plain", file ("RIFF", fmt + chunk ("data", audio)), { "fmt :16", "data:40" }, cli::RiffStop::end },
        { "odd size with its pad",
          file ("RIFF", fmt + chunk ("LIST", "abc") + chunk ("data", audio)),
          { "fmt :16", "LIST:3", "data:40" },
          cli::RiffStop::end },
        { "odd last chunk without its pad",
          file ("RIFF", fmt + chunk ("data", audio) + chunk ("note", "abc", false)),
          { "fmt :16", "data:40", "note:3" },
          cli::RiffStop::end },
        { "chunk past the end", file ("RIFF", fmt + claiming ("data", 400, audio)), { "fmt :16", "data:400!" }, cli::RiffStop::overrun },
        { "cut header", file ("RIFF", fmt + chunk ("data", audio) + "LIS"), { "fmt :16", "data:40" }, cli::RiffStop::cutHeader },
        { "streamed, size 0",
          file ("RIFF", fmt + claiming ("data", 0, audio)),
          { "fmt :16", "data:0" },
          cli::RiffStop::visitor,
          false,
          false,
          -1,
          true },
        { "streamed, size unset",
          file ("RIFF", fmt + claiming ("data", 0xFFFFFFFF, audio)),
          { "fmt :16", "data:4294967295!" },
          cli::RiffStop::overrun },
        { "RF64, ds64 first",
          file ("RF64", ds64 (40) + fmt + claiming ("data", 0xFFFFFFFF, audio)),
          { "ds64:28", "fmt :16", "data:40" },
          cli::RiffStop::end,
          true,
          false,
          20 },
        { "RF64, ds64 later",
          file ("RF64", chunk ("JUNK", "ab") + ds64 (40) + fmt + claiming ("data", 0xFFFFFFFF, audio)),
          { "JUNK:2", "ds64:28", "fmt :16", "data:40" },
          cli::RiffStop::end,
          true },
        { "RF64 without ds64",
          file ("RF64", fmt + claiming ("data", 0xFFFFFFFF, audio)),
          { "fmt :16", "data:4294967295!" },
          cli::RiffStop::overrun,
          true },
        { "RF64, data size of its own",
          file ("RF64", ds64 (4000) + fmt + chunk ("data", audio)),
          { "ds64:28", "fmt :16", "data:40" },
          cli::RiffStop::end,
          true,
          false,
          20 },
        { "BW64",
          file ("BW64", ds64 (40) + fmt + claiming ("data", 0xFFFFFFFF, audio)),
          { "ds64:28", "fmt :16", "data:40" },
          cli::RiffStop::end,
          true,
          true,
          20 },
        { "unprintable id",
          file ("RIFF", fmt + chunk ("\x01\x02zz", "ab") + chunk ("data", audio)),
          { "fmt :16", "?:2", "data:40" },
          cli::RiffStop::end },
        { "no chunks", file ("RIFF", ""), {}, cli::RiffStop::end },
        { "not WAVE", "RIFF" + le32 (4) + "AVI ", {}, cli::RiffStop::notWave },
        { "not RIFF", "RIFX" + le32 (4) + "WAVE" + fmt, {}, cli::RiffStop::notWave },
        { "shorter than a header", "RIFF" + le32 (4), {}, cli::RiffStop::notWave },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A fresh source for each case, holding its own copy of the bytes.
        MemorySource source (c.bytes);
        std::vector<std::string> seen;
        // The first chunk header follows the form id, the form size and "WAVE", four bytes each.
        juce::int64 expectedAt = 12;
        const auto walk = cli::walkRiff (source,
                                         [&] (const cli::RiffChunk& chunk, const cli::RiffWalk&)
                                         {
                                             // Each chunk must start where the one before said the
                                             // next would, pad included: a LIST of 3 bytes at 36
                                             // puts the following header at 36 + 8 + 4 = 48.
                                             EXPECT_EQ (chunk.at, expectedAt);
                                             expectedAt = chunk.next();
                                             // The id is four bytes with no terminator to rely on,
                                             // so its length is given.
                                             seen.push_back ((chunk.printable() ? std::string ((const char*) chunk.id, 4) : "?") + ":"
                                                             + std::to_string (chunk.size) + (chunk.overruns ? "!" : ""));
                                             // Returning false ends the walk with the reason
                                             // "visitor"; true lets it go on.
                                             return ! (c.stopAtData && chunk.is ("data"));
                                         });
        EXPECT_EQ (seen, c.chunks);
        EXPECT_STREQ (stopName (walk.stop), stopName (c.stop));
        EXPECT_EQ (walk.rf64, c.rf64);
        EXPECT_EQ (walk.bw64, c.bw64);
        EXPECT_EQ (walk.firstDs64Body, c.firstDs64Body);
    }
}

TEST (RiffChunks, TheVisitorSeesTheDs64SizesMetSoFar)
{
    MemorySource source (file ("RF64", ds64 (40) + fmt + claiming ("data", 0xFFFFFFFF, audio)));
    std::vector<std::uint64_t> dataSizes;
    const auto walk = cli::walkRiff (source,
                                     [&] (const cli::RiffChunk& chunk, const cli::RiffWalk& sofar)
                                     {
                                         // A 0 would show that a chunk was visited before the ds64
                                         // sizes were known.
                                         dataSizes.push_back (sofar.ds64 ? sofar.ds64DataSize : 0);
                                         // The data chunk keeps the 32-bit marker as its declared
                                         // size even though its working size comes from ds64; for
                                         // the other chunks the two agree.
                                         EXPECT_EQ (chunk.declaredSize, chunk.is ("data") ? 0xFFFFFFFF : chunk.size);
                                         return true;
                                     });
    // Three visits, and the first is the ds64 chunk itself: its body must be read before the
    // visitor is called for it.
    EXPECT_EQ (dataSizes, (std::vector<std::uint64_t> { 40, 40, 40 }));
    EXPECT_EQ (walk.ds64RiffSize, 1000u);
    // Here that is 12 + 36 + 24 + 48 = 120 bytes: the form header, ds64, fmt and data.
    EXPECT_EQ (walk.at, source.size()); // the end, where no header follows
}
