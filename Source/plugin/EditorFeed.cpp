/*
 * Writes the feed's ring on the audio thread and reads single entries back by index. publish works
 * out the word marker and hands the entry to push, which stores the fields first and moves the
 * write index last.
 */
#include "EditorFeed.h"

#include "dsp/FrameHistory.h"

#include <cassert>

void EditorFeed::restart() noexcept
{
    decimator = 0;
    wordsHeard.store (0);
}

void EditorFeed::publish (Entry entry, int word, float phraseDb) noexcept
{
    entry.marker = 0;
    if (word >= 0)
    {
        const bool startsWord = (entry.flags & elo::FrameFlag::wordStart) != 0 || word != lastWord;
        // A word's later entries alternate by its number: word 4 gives 1, word 5 gives 2.
        entry.marker = (std::uint8_t) (startsWord ? 3 : 1 + (word & 1));
    }

    // Also stored outside words (-1), so a word resumed after a gap is marked as a start.
    lastWord = word;
    phraseLevelDb.store (phraseDb);
    push (entry);
}

void EditorFeed::push (const Entry& entry) noexcept
{
    const auto i = (size_t) write.load (std::memory_order_relaxed);
    constexpr auto relaxed = std::memory_order_relaxed;
    levelDb[i].store (entry.levelDb, relaxed);
    wordGainDb[i].store (entry.wordGainDb, relaxed);
    sDb[i].store (entry.sDb, relaxed);
    pDb[i].store (entry.pDb, relaxed);
    flags[i].store (entry.flags, relaxed);
    marker[i].store (entry.marker, relaxed);
    decision[i].store (entry.decision, relaxed);

    // Publishes the stores above to any reader that acquires the new index.
    write.store ((int) ((i + 1) % size), std::memory_order_release);
}

EditorFeed::Entry EditorFeed::entryAt (int index) const noexcept
{
    assert (index >= 0 && index < size);
    const auto i = (size_t) index;
    constexpr auto relaxed = std::memory_order_relaxed;
    return { levelDb[i].load (relaxed), wordGainDb[i].load (relaxed), sDb[i].load (relaxed),     pDb[i].load (relaxed),
             flags[i].load (relaxed),   marker[i].load (relaxed),     decision[i].load (relaxed) };
}
