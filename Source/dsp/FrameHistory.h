#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace elo
{

enum FrameFlag : std::uint8_t
{
    silent = 1,
    sibilant = 2,
    plosive = 4,
    soft = 8,
    voiced = 16,
    wordStart = 32
};

struct FrameRecord
{
    float fullDb = -120.0f;
    float lowDb = -120.0f;
    float voiceDb = -120.0f;
    float sibDb = -120.0f;
    float periodicity = 0.0f;
    std::uint8_t flags = FrameFlag::silent;
};

// Running sums over the history up to and including one frame, so that the statistics of any
// stretch of frames cost the same whatever its length. The counts are prefix counts modulo 2^16
// (stretches are far shorter); the full-band power of the non-silent frames is a compensated
// prefix sum (sum plus the rounding error it has dropped) that restarts every sumEpoch frames, so
// that its size, and with it its rounding, stays that of a few seconds of sound.
struct FrameSums
{
    double energy = 0.0, energyError = 0.0;
    std::uint16_t nonSilent = 0, voiced = 0, soft = 0, sibilant = 0;
};

// What the decisions need to know of a stretch of frames; voiced, soft and the peak count only
// non-silent frames.
struct StretchStatistics
{
    int count = 0, voicedCount = 0, softCount = 0;
    double energy = 0.0;
    float peak = -120.0f;
};

// The frame records of the last few seconds, one per hop, with what makes the statistics of a
// stretch of them cost the same whatever its length.
class FrameHistory
{
public:
    // The frames of history kept: 5.46 s at 48 kHz.
    static constexpr int historySize = 4096;
    static constexpr int historyMask = historySize - 1;

    // Running sums of the history (see FrameSums), and for each frame the peaks of the
    // stretches of 1, 2, 4 ... 1024 frames that end there, so that the peak of any stretch of up
    // to 2047 frames (2.73 s at 48 kHz) is the larger of two overlapping ones. The power sum
    // restarts every 2048 frames (2.73 s).
    static constexpr int sumEpoch = 2048;
    static constexpr int peakLevels = 11;
    static constexpr int peakSpan = (1 << peakLevels) - 1;

    // The ring is indexed by masking; a stretch the peak table covers, and the frame before it
    // that the running sums start from, lie inside the history and cross at most one restart of
    // the power sum; the prefix counts do not wrap within a stretch.
    static_assert (historySize > 0 && (historySize & historyMask) == 0, "the history is a power of two");
    static_assert (peakSpan + 1 <= historySize, "the peak table's stretches fit the history");
    static_assert ((1 << (peakLevels - 1)) <= historySize, "the peak table's widest row reads inside the history");
    static_assert ((sumEpoch & (sumEpoch - 1)) == 0 && peakSpan <= sumEpoch, "a stretch crosses at most one restart");
    static_assert (peakSpan < 65536, "the 16-bit prefix counts cover a stretch");

    FrameHistory() noexcept { reset(); }

    // [message thread] Every frame silent, at the level floor.
    void reset() noexcept;

    const FrameRecord& record (std::int64_t frame) const noexcept { return records[ringIndex (frame)]; }

    // [audio thread] Stores a frame record together with its full-band linear power and its
    // running sums, which build on those of the frame before.
    void writeRecord (std::int64_t frame, const FrameRecord& r) noexcept;

    // Marks the frame where a word begins (which no running sum counts).
    void markWordStart (std::int64_t frame) noexcept { records[ringIndex (frame)].flags |= FrameFlag::wordStart; }
    void clearWordStart (std::int64_t frame) noexcept { records[ringIndex (frame)].flags &= (std::uint8_t) ~FrameFlag::wordStart; }

    // Count, power sum, peak, voiced and soft counts of the frames [first, last] (at most
    // peakSpan frames, all inside the history), in constant time from the running sums.
    StretchStatistics statistics (std::int64_t first, std::int64_t last) const noexcept;
    int sibilantCount (std::int64_t first, std::int64_t last) const noexcept;

    // 10 log10 of the mean power of the frames [last - count + 1, last], with the level floor.
    double meanLevelDb (std::int64_t last, int count) const noexcept;

    // Derives the running sums anew from the records, for history that was written directly
    // rather than frame by frame in order, newest being the newest frame. Costs a pass over the
    // whole ring.
    void rebuildRunningSums (std::int64_t newest) noexcept;

    static std::size_t ringIndex (std::int64_t frame) noexcept { return (std::size_t) (frame & historyMask); }
    static double levelDb (double meanSquare) noexcept { return 10.0 * std::log10 (meanSquare + 1e-14); }

private:
    void accumulate (std::int64_t frame) noexcept;
    double energyBetween (std::int64_t first, std::int64_t last) const noexcept;
    float peakBetween (std::int64_t first, std::int64_t last) const noexcept;

    std::array<FrameRecord, historySize> records {};
    // Linear power of each record's full band, kept beside it so word statistics need no exp10.
    std::array<double, historySize> fullPower {};
    std::array<FrameSums, historySize> sums {};
    // peaks[frame][k]: the peak of the 2^k frames that end at frame.
    std::array<std::array<float, peakLevels>, historySize> peaks {};
};

} // namespace elo
