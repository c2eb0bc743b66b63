#pragma once

#include "dsp/FrameHistory.h"

#include <array>
#include <cstdint>

namespace elo
{

// The first and the last frame that carry one word id.
struct WordSpan
{
    std::int64_t first = 0, last = -1;
};

// Splits the analysed frames into words: a word runs from its first non-silent frame through
// pauses of a few frames, and splits in two where its level dips and rises again. Keeps the word
// id of every frame in the history and the span of every word still in it.
class WordSegmentation
{
public:
    static constexpr int historySize = FrameHistory::historySize;
    static constexpr int historyMask = FrameHistory::historyMask;

    // Segmentation and the word gain compare levels averaged over 8 frames (10.7 ms at 48 kHz).
    static constexpr int levelWindowFrames = 8;

    WordSegmentation() noexcept { prepare (lookahead); }

    // [message thread] No words; lookaheadFrames limits how far back a split may relabel.
    void prepare (int lookaheadFrames) noexcept;

    // [audio thread] Gives frame f, just analysed, its word id; may mark word starts in the history.
    void segment (std::int64_t f, FrameHistory& history) noexcept;

    // The word id of a frame, -1 outside words.
    int wordAt (std::int64_t frame) const noexcept { return wordOf[FrameHistory::ringIndex (frame)]; }
    const WordSpan& span (int id) const noexcept { return spans[(std::size_t) id & historyMask]; }

    // The ids handed out so far, the word being built (-1 in a pause) and the frame it began at.
    int wordCounter() const noexcept { return counter; }
    int currentWord() const noexcept { return current; }
    std::int64_t wordStartFrame() const noexcept { return startFrame; }

    // For word ids written directly rather than segmented frame by frame: assignWord sets one
    // frame's id, and rebuildSpans then derives the spans of the frames [oldest, newest].
    void assignWord (std::int64_t frame, int id) noexcept { wordOf[FrameHistory::ringIndex (frame)] = id; }
    void rebuildSpans (std::int64_t oldest, std::int64_t newest) noexcept;

private:
    void dropWord (std::int64_t f, FrameHistory& history) noexcept;

    int lookahead = 150;
    std::array<std::int32_t, historySize> wordOf {};
    int counter = 0;
    int current = -1;
    int silentRun = 0;
    float wordPeakDb = -120.0f;
    float dipDb = 0.0f;
    bool inDip = false;
    std::int64_t dipFrame = 0;
    std::int64_t startFrame = 0;
    int soundFrames = 0; // non-silent frames of the current word
    // The frames of each word id still in the history (a word's frames follow each other), by
    // id & historyMask: no two ids that can be in view at once share an entry.
    std::array<WordSpan, historySize> spans {};
};

} // namespace elo
