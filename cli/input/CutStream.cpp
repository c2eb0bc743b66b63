/*
 * Presents a source stream with stretches removed: positions count only the kept bytes, and each
 * read maps its position to the source, seeks there and copies up to the next cut, repeating until
 * the request is filled.
 */
#include "input/CutStream.h"

#include <algorithm>

namespace cli
{

CutStream::CutStream (std::unique_ptr<juce::InputStream> sourceToUse, std::vector<Stretch> cutsToUse)
    : source (std::move (sourceToUse)), cuts (std::move (cutsToUse))
{
    total = source->getTotalLength();
    for (const auto& [from, to] : cuts)
        total -= to - from;
}

// With cuts [10, 20) and [30, 35), byte 12 passes the first cut, becomes 22 and has 8 bytes before
// the next. One forward pass is enough because the cuts are in order.
std::pair<juce::int64, juce::int64> CutStream::place (juce::int64 at) const
{
    auto from = at;
    for (const auto& cut : cuts)
    {
        if (from < cut.first)
            return { from, cut.first - from };
        from += cut.second - cut.first;
    }
    return { from, source->getTotalLength() - from };
}

bool CutStream::setPosition (juce::int64 newPosition)
{
    position = std::clamp<juce::int64> (newPosition, 0, total);
    return true;
}

int CutStream::read (void* destBuffer, int maxBytesToRead)
{
    int done = 0;
    while (done < maxBytesToRead && position < total)
    {
        const auto [at, run] = place (position);
        const auto bytes = (int) std::min<juce::int64> (run, maxBytesToRead - done);
        if (bytes <= 0 || ! source->setPosition (at))
            break;
        const auto n = source->read (static_cast<char*> (destBuffer) + done, bytes);
        if (n <= 0)
            break;
        done += n;
        position += n;
    }
    return done;
}

} // namespace cli
