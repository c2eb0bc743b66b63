#pragma once

#include <array>
#include <atomic>
#include <cstdint>

// The word map's feed: a ring of one entry per four playback frames, the phrase level and the
// count of words heard. Written by the audio thread only, read by the editor and the renderer
// without locks: an entry's fields are relaxed atomics stored before `write` moves past them
// with release, and readers acquire `write` before they load the entries behind it.
class EditorFeed
{
public:
    static constexpr int size = 1024;

    // One entry as plain values.
    struct Entry
    {
        float levelDb = 0.0f, wordGainDb = 0.0f, sDb = 0.0f, pDb = 0.0f;
        std::uint8_t flags = 0; // the frame's elo::FrameFlag bits
        std::uint8_t marker = 0; // 0 outside words, 3 on a word's first entry, else 1 or 2 by word
        std::uint8_t decision = 0; // Decision bits
    };

    // What the decision of the entry's frame made of it; not drawn by the editor: the
    // renderer's reports read it.
    enum Decision : std::uint8_t
    {
        breathCut = 1 // the frame lies in a word the engine took as a breath
    };

    //==========================================================================
    // [audio thread] At preparation: the next entry comes at the fourth decision, and no word
    // has been heard yet.
    void restart() noexcept;

    // [audio thread] Called once per decision: true on every fourth call, the one whose frame
    // gets an entry.
    bool entryDue() noexcept
    {
        if (decimator++ < 3)
            return false;

        decimator = 0;
        return true;
    }

    // [audio thread] Publishes the entry of a frame in word `word` (-1 outside words), its
    // marker worked out here, and the phrase level it was heard against.
    void publish (Entry entry, int word, float phraseDb) noexcept;

    // [audio thread, or a thread that owns the feed] Writes one entry as it is and moves past it.
    void push (const Entry& entry) noexcept;

    //==========================================================================
    // [any thread] The index the next entry will be written at; entries before it are complete.
    int writeIndex() const noexcept { return write.load (std::memory_order_acquire); }

    // [any thread] The entry at a ring index, as it stands.
    Entry entryAt (int index) const noexcept;

    // [any thread] Calls back with every entry from index `from` up to the write index, oldest
    // first, and returns that write index: the `from` of the next call. A reader that falls a
    // whole ring behind loses the entries written over.
    template <typename Callback>
    int readSince (int from, Callback&& callback) const
    {
        const int end = writeIndex();
        for (int i = from; i != end; i = (i + 1) % size)
            callback (entryAt (i));
        return end;
    }

    // [any thread] Calls back with the whole ring, oldest entry first. The oldest few may
    // already belong to the next pass if the writer is busy meanwhile.
    template <typename Callback>
    void readRing (Callback&& callback) const
    {
        const int start = writeIndex();
        for (int k = 0; k < size; ++k)
            callback (entryAt ((start + k) % size));
    }

    //==========================================================================
    std::array<std::atomic<float>, size> levelDb {}, wordGainDb {}, sDb {}, pDb {};
    std::array<std::atomic<std::uint8_t>, size> flags {}, marker {}, decision {};
    std::atomic<int> write { 0 };
    std::atomic<int> wordsHeard { 0 };
    std::atomic<float> phraseLevelDb { -30.0f };

    // [audio thread] Decisions since the last entry, and the word of the last entry (it decides
    // whether the next one starts a word).
    int decimator = 0;
    int lastWord = -1;
};
