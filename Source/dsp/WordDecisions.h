#pragma once

#include "dsp/BlockSettings.h"
#include "dsp/FrameHistory.h"
#include "dsp/WordSegmentation.h"

#include <cstdint>

namespace elo
{

// What one decision hands on to the editor feed.
struct Decision
{
    double wordGainDb = 0.0; // J, before the target's -24/+12 dB limit
    double sDb = 0.0;
    double pDb = 0.0;
    bool wordHeard = false; // a new word reached the output at this frame
    bool breath = false; // the frame lies in a word taken as a breath: its gain is the Breaths cut
};

// The linear gains that the applied gains move toward sample by sample.
struct GainTargets
{
    double word = 1.0, s = 1.0, p = 1.0;
};

// The frames of a word that one decision measures, [start, end]: from the word's first frame, or
// from the lookback limit when it began earlier, to its last frame when that is already analysed
// (endFound), otherwise to the newest analysed frame.
struct WordInView
{
    std::int64_t start = 0, end = -1;
    bool endFound = false;
};

// What the word gain knows of those frames: count, voiced and soft counts of the non-silent ones,
// their mean and peak level (both -120 dB when there are none).
struct WordMeasures
{
    int count = 0, voicedCount = 0, softCount = 0;
    float mean = -120.0f, peak = -120.0f;
};

// The gains for the frame now leaving the lookahead, from the frames around it: the word gain
// (Even Words, Lift Endings, Consonants or the Breaths cut), the S cut and the P cut.
class WordDecisions
{
public:
    // Word span: a decision measures a word from at most 1125 frames (1.5 s) before the playback
    // frame, and never from further back than 4087 frames (5.45 s) before the newest analysed
    // frame, which keeps it inside the 4096-frame history.
    static constexpr std::int64_t wordLookbackFrames = 1125;
    static constexpr std::int64_t historyLookbackFrames = 4087;

    struct State
    {
        double wordGainDb = 0.0; // the last word gain decided, from which the gain fades between words
        int countedWord = -1; // the last word counted as heard, or taken as a breath
        int plosiveHold = 0; // frames of P cut still to come after the last plosive
        GainTargets targets; // read by Engine::processRun for every sample
    };

    // [message thread] Forgets the counted word, the hold and the targets. The last word gain is
    // left alone, so that the map fades from it.
    void reset() noexcept;

    // [audio thread] The decision for playback frame p, frame newest being the newest analysed.
    // Carries the counted word and the plosive hold forward, and sets the targets.
    Decision decide (std::int64_t p, std::int64_t newest, const FrameHistory& history, const WordSegmentation& words, double phraseDb,
                     const BlockSettings& b) noexcept;

    // The oldest frame a decision may read, for frame newest the newest analysed one.
    static std::int64_t oldestFrameRead (std::int64_t newest, int lookaheadFrames) noexcept;

    State& state() noexcept { return s; }
    const State& state() const noexcept { return s; }

private:
    // What one decision reads.
    struct View
    {
        const FrameHistory& history;
        const WordSegmentation& words;
        std::int64_t newest;
        double phraseDb;
    };

    // The steps of decide for playback frame p. decideWordGain is reached only for a frame inside
    // a word; it and decidePCut carry their state (countedWord, plosiveHold) forward. Inline and
    // defined in WordDecisions.cpp only, so that the compiler can fold them back into one function
    // per decision.
    static inline WordInView wordInView (const View& v, int id, std::int64_t p) noexcept;
    static inline WordMeasures measureWord (const View& v, const WordInView& word) noexcept;
    static inline bool isBreath (const View& v, const WordMeasures& m) noexcept;
    static inline bool startsWithSibilance (const View& v, const WordInView& word) noexcept;
    inline double decideWordGain (const View& v, int id, std::int64_t p, const BlockSettings& b, Decision& d) noexcept;
    static inline double decideSCut (const View& v, std::int64_t p, const BlockSettings& b) noexcept;
    inline double decidePCut (const View& v, std::int64_t p, const BlockSettings& b) noexcept;
    inline void setTargets (const Decision& d) noexcept;

    State s;
};

} // namespace elo
