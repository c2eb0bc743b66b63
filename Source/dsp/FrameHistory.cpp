/*
 * Keeps a ring of frame records and answers questions about stretches of them by subtracting
 * running sums and comparing two stored peaks. writeRecord stores a frame and accumulate extends
 * the sums and peaks from earlier slots, so frames must arrive in order without gaps. A query
 * needs the frame before its stretch to be still in the ring.
 */
#include "dsp/FrameHistory.h"

#include <algorithm>
#include <cassert>

namespace elo
{

namespace
{
    double dbToPower (float db) noexcept { return std::pow (10.0, (double) db / 10.0); }
} // namespace

void FrameHistory::reset() noexcept
{
    records.fill (FrameRecord {});
    fullPower.fill (dbToPower (FrameRecord {}.fullDb));
    sums.fill (FrameSums {});
    for (auto& level : peaks)
        level.fill (FrameRecord {}.fullDb);
}

// Adds the powers one by one, so the cost grows with count. Silent frames take part here, while
// the energy in statistics leaves them out.
double FrameHistory::meanLevelDb (std::int64_t last, int count) const noexcept
{
    assert (count > 0 && count <= historySize);
    double sum = 0.0;
    for (int i = 0; i < count; ++i)
        sum += fullPower[ringIndex (last - i)];

    return levelDb (sum * (1.0 / count));
}

void FrameHistory::writeRecord (std::int64_t frame, const FrameRecord& r) noexcept
{
    records[ringIndex (frame)] = r;
    // Stored before accumulate, which reads it back for the energy sum.
    fullPower[ringIndex (frame)] = dbToPower (r.fullDb);
    accumulate (frame);
}

void FrameHistory::accumulate (std::int64_t frame) noexcept
{
    const auto& r = records[ringIndex (frame)];
    const auto& before = sums[ringIndex (frame - 1)];
    auto& now = sums[ringIndex (frame)];
    const bool live = (r.flags & FrameFlag::silent) == 0;
    auto counted = [live, &r] (std::uint8_t flag) { return live && (r.flags & flag) != 0 ? 1 : 0; };

    now.nonSilent = (std::uint16_t) (before.nonSilent + (live ? 1 : 0));
    now.voiced = (std::uint16_t) (before.voiced + counted (FrameFlag::voiced));
    now.soft = (std::uint16_t) (before.soft + counted (FrameFlag::soft));
    now.sibilant = (std::uint16_t) (before.sibilant + ((r.flags & FrameFlag::sibilant) != 0 ? 1 : 0));

    double sum = 0.0, error = 0.0;
    // At a multiple of 2048 the sum starts from zero instead of the previous frame's total.
    if ((frame & (sumEpoch - 1)) != 0)
    {
        sum = before.energy;
        error = before.energyError;
    }

    if (live)
    {
        // Knuth's two-sum: error collects exactly what the rounded sum leaves out.
        const double x = fullPower[ringIndex (frame)];
        const double total = sum + x;
        const double xPart = total - sum;
        error += (sum - (total - xPart)) + (x - xPart);
        sum = total;
    }

    now.energy = sum;
    now.energyError = error;

    // Silent frames take the peak's starting value, which no non-silent frame is below.
    auto& level = peaks[ringIndex (frame)];
    level[0] = live ? std::max (r.fullDb, -120.0f) : -120.0f;
    // Each row joins two halves from the row below: for k = 3, the 4 frames ending here and the 4
    // ending 4 frames earlier.
    for (int k = 1; k < peakLevels; ++k)
        level[(size_t) k] = std::max (level[(size_t) k - 1], peaks[ringIndex (frame - (1 << (k - 1)))][(size_t) k - 1]);
}

double FrameHistory::energyBetween (std::int64_t first, std::int64_t last) const noexcept
{
    // The sums of the epoch of `first` up to the frame before it, none at the epoch's start.
    FrameSums none;
    const auto& before = (first & (sumEpoch - 1)) == 0 ? none : sums[ringIndex (first - 1)];
    const auto& end = sums[ringIndex (last)];
    const std::int64_t epochStart = last & ~(std::int64_t) (sumEpoch - 1);

    if (first >= epochStart)
        return (end.energy - before.energy) + (end.energyError - before.energyError);

    // The stretch crosses into the epoch of `last`: the rest of the earlier epoch, then this one.
    const auto& total = sums[ringIndex (epochStart - 1)];
    // For frames 2000 to 2100 the epoch starts at 2048: the sum at 2047 less that at 1999 covers
    // the first part, and the sum at 2100 covers the rest.
    return ((total.energy - before.energy) + (total.energyError - before.energyError)) + (end.energy + end.energyError);
}

float FrameHistory::peakBetween (std::int64_t first, std::int64_t last) const noexcept
{
    // Longer stretches would need a row the table does not have.
    assert (first <= last && last - first + 1 <= peakSpan);

    auto length = (unsigned) (last - first + 1);
    int k = 0;
    while (length >>= 1)
        ++k;

    // k is the largest power of two that fits the length. For frames 10 to 15 it is 2, and the
    // 4-frame peaks ending at 15 and 13 cover all six; counting 12 and 13 twice does not matter to
    // a maximum.
    return std::max (peaks[ringIndex (last)][(size_t) k], peaks[ringIndex (first + (1 << k) - 1)][(size_t) k]);
}

StretchStatistics FrameHistory::statistics (std::int64_t first, std::int64_t last) const noexcept
{
    StretchStatistics s;
    if (first > last)
        return s;

    assert (last - first + 1 <= peakSpan);

    const auto& before = sums[ringIndex (first - 1)];
    const auto& end = sums[ringIndex (last)];
    // The cast undoes a wrap of the 16-bit counters: from 65530 to 3 the difference is -65527,
    // which becomes 9.
    s.count = (std::uint16_t) (end.nonSilent - before.nonSilent);
    s.voicedCount = (std::uint16_t) (end.voiced - before.voiced);
    s.softCount = (std::uint16_t) (end.soft - before.soft);
    s.energy = energyBetween (first, last);
    s.peak = peakBetween (first, last);
    return s;
}

int FrameHistory::sibilantCount (std::int64_t first, std::int64_t last) const noexcept
{
    if (first > last)
        return 0;

    // Strictly less, because the frame before first must not share a slot with last.
    assert (last - first + 1 < historySize);
    return (std::uint16_t) (sums[ringIndex (last)].sibilant - sums[ringIndex (first - 1)].sibilant);
}

void FrameHistory::rebuildRunningSums (std::int64_t newest) noexcept
{
    // Runs from oldest to newest, as each sum builds on the one before. The oldest starts from a
    // leftover value in the newest frame's slot; for the counts that offset cancels when two of
    // them are subtracted.
    for (auto k = newest - historyMask; k <= newest; ++k)
        accumulate (k);
}

} // namespace elo
