// The word map's feed on its own: what its readers get back across the ring's wrap, and that a
// reader on another thread only ever sees whole entries, in order.

#include <gtest/gtest.h>

#include "EditorFeed.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace
{
    // Every field of entry n is a function of n, so a reader can tell a torn entry from a whole one.
    EditorFeed::Entry entryNumber (int n)
    {
        EditorFeed::Entry e;
        e.levelDb = (float) n;
        e.wordGainDb = -(float) n;
        e.sDb = (float) n + 0.5f;
        e.pDb = (float) n * 2.0f;
        e.flags = (std::uint8_t) (n & 0xff);
        e.marker = (std::uint8_t) ((n >> 8) & 0xff);
        e.decision = (std::uint8_t) ((n * 7) & 0xff);
        return e;
    }

    bool isEntryNumber (const EditorFeed::Entry& e, int n)
    {
        const auto want = entryNumber (n);
        return e.levelDb == want.levelDb && e.wordGainDb == want.wordGainDb && e.sDb == want.sDb && e.pDb == want.pDb
               && e.flags == want.flags && e.marker == want.marker && e.decision == want.decision;
    }
} // namespace

TEST (EditorFeedRing, ReadersGetEveryEntryInOrderAcrossTheWrap)
{
    constexpr int size = EditorFeed::size;

    struct Case
    {
        const char* what;
        int before, since; // entries pushed before the reader's index is taken, then after it
    };
    const Case cases[] = { { "from the start", 0, 10 }, { "up to the wrap", size - 10, 10 }, { "across the wrap", size - 10, 20 },
                           { "one whole ring", 5, size - 1 }, { "nothing new", 300, 0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto feed = std::make_unique<EditorFeed>();
        int n = 0;
        for (; n < c.before; ++n)
            feed->push (entryNumber (n));

        const int from = feed->writeIndex();
        for (; n < c.before + c.since; ++n)
            feed->push (entryNumber (n));

        std::vector<int> got;
        int k = c.before;
        const int next = feed->readSince (from, [&] (const EditorFeed::Entry& e) { got.push_back (isEntryNumber (e, k++) ? 1 : 0); });
        EXPECT_EQ (next, (c.before + c.since) % size);
        EXPECT_EQ ((int) got.size(), c.since);
        EXPECT_EQ (std::count (got.begin(), got.end(), 0), 0);

        // The whole ring, oldest first: the last `size` entries pushed, the unwritten ones before them.
        int oldest = n - size, wrong = 0;
        feed->readRing ([&] (const EditorFeed::Entry& e)
        {
            const bool whole = oldest < 0 ? e.levelDb == 0.0f : isEntryNumber (e, oldest);
            wrong += whole ? 0 : 1;
            ++oldest;
        });
        EXPECT_EQ (wrong, 0);
    }
}

TEST (EditorFeedRing, AReaderOnAnotherThreadSeesOnlyWholeEntriesInOrder)
{
    const auto feed = std::make_unique<EditorFeed>();
    constexpr int total = 200000;

    // The writer stays within half a ring of the reader, so no entry is written over unread.
    std::atomic<int> readUpTo { 0 };
    int next = 0, from = feed->writeIndex(), torn = 0, batches = 0;
    std::thread writer ([&]
    {
        for (int n = 0; n < total; ++n)
        {
            while (n - readUpTo.load (std::memory_order_acquire) >= EditorFeed::size / 2)
                std::this_thread::yield();
            feed->push (entryNumber (n));
        }
    });

    while (next < total)
    {
        const int before = next;
        from = feed->readSince (from, [&] (const EditorFeed::Entry& e)
        {
            torn += isEntryNumber (e, next) ? 0 : 1;
            ++next;
        });
        readUpTo.store (next, std::memory_order_release);
        if (next == before)
            std::this_thread::yield();
        else
            ++batches;
    }
    writer.join();

    EXPECT_EQ (torn, 0);
    EXPECT_EQ (next, total);
    EXPECT_GT (batches, total / EditorFeed::size); // read while the writer ran, not after it
}
