/*
 * Feeds the input through the DC remover and the processor again, block by block, and queues the
 * output as interleaved frames. A read runs blocks until the queue holds enough, then takes its
 * frames from the front. Both processors carry state from block to block, so an instance replays
 * the audio once, in order.
 */
#include "render/ChainReplay.h"

#include <algorithm>

namespace cli
{

// The buffer is sized from the member s, since setup has already been moved from.
ChainReplay::ChainReplay (Setup setup, std::function<void (const juce::String&)> f)
    : s (std::move (setup)), failed (std::move (f)), buffer (s.channels, s.blockSize)
{
}

bool ChainReplay::read (float* interleaved, int frames)
{
    const auto wanted = (size_t) frames * (size_t) s.channels;
    while (queue.size() - head < wanted && pos < s.length + s.latency)
        if (! step())
            return false;
    // The audio ended before the request was filled: nothing is copied, and the queued frames
    // stay.
    if (queue.size() - head < wanted)
        return false;
    std::copy (queue.begin() + (std::ptrdiff_t) head, queue.begin() + (std::ptrdiff_t) (head + wanted), interleaved);
    head += wanted;
    return true;
}

// One block as the render's chain (Renderer::runChain) makes it: read, DC taken out, processed,
// the lookahead dropped.
bool ChainReplay::step()
{
    const auto total = s.length + s.latency;
    const int n = (int) std::min<juce::int64> (s.blockSize, total - pos);
    buffer.setSize (s.channels, n, false, false, true);
    buffer.clear();
    if (pos < s.length)
    {
        // Beyond the input's end the block stays silent; those extra latency frames push the last
        // samples out of the processor.
        const int fromFile = (int) std::min<juce::int64> (n, s.length - pos);
        if (! s.reader.read (&buffer, 0, fromFile, pos, true, s.channels > 1))
            return false;
    }
    s.dcRemover->process (buffer.getArrayOfWritePointers(), n);
    s.processor->processBlock (buffer, midi);

    queue.erase (queue.begin(), queue.begin() + (std::ptrdiff_t) head);
    head = 0;
    // With a latency of 700 and blocks of 512, the first block is dropped whole; the second (pos
    // 512) is kept from frame 188, which gives 324 frames.
    const auto keepFrom = std::max<juce::int64> (0, s.latency - pos);
    const int count = keepFrom < n ? (int) std::min<juce::int64> (n - keepFrom, s.length - kept) : 0;
    for (int i = 0; i < count; ++i)
        for (int c = 0; c < s.channels; ++c)
            queue.push_back (buffer.getSample (c, (int) keepFrom + i));
    kept += std::max (count, 0);
    pos += n;
    // The input read whole once more: it must still be the file measured.
    if (pos >= total)
        if (const auto changed = s.inputChanged(); changed.isNotEmpty())
        {
            failed (changed);
            return false;
        }
    return true;
}

} // namespace cli
