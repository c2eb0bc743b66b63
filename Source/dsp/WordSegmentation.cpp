#include "dsp/WordSegmentation.h"

#include <cassert>

namespace elo
{

namespace
{
    // A pause of up to 25 silent frames (33 ms at 48 kHz) stays inside the word. A dip splits a
    // word only when it lies at least 46 frames (61 ms) after the word's start.
    constexpr int pauseBridgeFrames = 25;
    constexpr int minFramesBeforeSplit = 46;

    // A word that sounds for fewer than 8 frames (10.7 ms) between two pauses is no word: in a room
    // floor just under the silence gate, single frames of noise cross it now and then.
    constexpr int minSoundFrames = 8;
} // namespace

void WordSegmentation::prepare (int lookaheadFrames) noexcept
{
    // A split relabels up to the lookahead back, inside the history.
    assert (lookaheadFrames > 0 && lookaheadFrames < historySize);
    lookahead = lookaheadFrames;
    wordOf.fill (-1);
    spans.fill (WordSpan {});
    counter = 0;
    current = -1;
    silentRun = 0;
    wordPeakDb = -120.0f;
    dipDb = 0.0f;
    inDip = false;
    dipFrame = 0;
    soundFrames = 0;
}

void WordSegmentation::segment (std::int64_t f, FrameHistory& history) noexcept
{
    const auto& r = history.record (f);
    auto& word = wordOf[FrameHistory::ringIndex (f)];

    if ((r.flags & FrameFlag::silent) != 0)
    {
        word = -1;

        // The first silent frames of a pause still belong to the word.
        if (silentRun < pauseBridgeFrames)
        {
            if (current >= 0)
            {
                word = current;
                spans[(size_t) current & historyMask].last = f;
            }
        }
        else
        {
            if (current >= 0 && soundFrames < minSoundFrames && f - startFrame < lookahead)
                dropWord (f, history);
            current = -1;
        }

        ++silentRun;
        return;
    }

    silentRun = 0;
    ++soundFrames;

    if (current < 0)
    {
        current = ++counter;
        soundFrames = 1;
        wordPeakDb = r.fullDb;
        inDip = false;
        startFrame = f;
        history.markWordStart (f);
        spans[(size_t) current & historyMask].first = f;
    }

    word = current;
    spans[(size_t) current & historyMask].last = f;

    const auto level8 = (float) history.meanLevelDb (f, levelWindowFrames);

    if (level8 > wordPeakDb)
        wordPeakDb = level8;

    if (inDip)
    {
        if (level8 < dipDb)
        {
            dipDb = level8;
            dipFrame = f;
        }
        else if (f - dipFrame >= lookahead / 2)
        {
            // The rise came too late to split, and the level is back near the word's peak: the dip
            // is over. Left open, it would never split again (f - dipFrame only grows), and one
            // late rise would make the rest of a word deaf, to the end of the file where a room
            // floor keeps every pause above the silence gate.
            if (level8 >= wordPeakDb - 8.0f)
            {
                inDip = false;
                return;
            }

            // Still low: a pause over a room floor. The dip starts again here, so that the rise
            // at the pause's end, within 75 frames of its lowest point since, splits the word.
            dipDb = level8;
            dipFrame = f;
        }
    }
    else
    {
        if (! (level8 < wordPeakDb - 8.0f))
            return;

        inDip = true;
        dipDb = level8;
        dipFrame = f;
    }

    // The rise must come within half the lookahead (75 frames, 100 ms) of the dip's lowest point,
    // so that relabelling stays inside frames not yet played.
    const bool splits = level8 > dipDb + 6.0f && (r.flags & FrameFlag::voiced) != 0 && f - dipFrame < lookahead / 2
                        && dipFrame - startFrame >= minFramesBeforeSplit;

    if (! splits)
        return;

    const int oldId = current;
    const int newId = ++counter;

    for (auto k = dipFrame; k <= f; ++k)
        if (wordOf[FrameHistory::ringIndex (k)] == oldId)
            wordOf[FrameHistory::ringIndex (k)] = newId;

    history.markWordStart (dipFrame);
    spans[(size_t) oldId & historyMask].last = dipFrame - 1;
    spans[(size_t) newId & historyMask] = { dipFrame, f };
    current = newId;
    wordPeakDb = level8;
    inDip = false;
    startFrame = dipFrame;
    soundFrames = minSoundFrames; // it rose on a voiced frame: a word, however short
}

// The word being built, begun after a pause and now ended by one, was a few frames of noise: its
// frames, none of them decided yet, go back to the pause, and its id to the next word.
void WordSegmentation::dropWord (std::int64_t f, FrameHistory& history) noexcept
{
    for (auto k = startFrame; k < f; ++k)
        wordOf[FrameHistory::ringIndex (k)] = -1;

    history.clearWordStart (startFrame);
    spans[(size_t) current & historyMask] = WordSpan {};
    --counter;
}

void WordSegmentation::rebuildSpans (std::int64_t oldest, std::int64_t newest) noexcept
{
    for (auto k = oldest; k <= newest; ++k)
    {
        const int id = wordAt (k);
        if (id < 0)
            continue;

        auto& s = spans[(size_t) id & historyMask];
        if (k == oldest || wordAt (k - 1) != id)
            s.first = k;
        s.last = k;
    }
}

} // namespace elo
