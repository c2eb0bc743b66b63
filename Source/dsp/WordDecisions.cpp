#include "dsp/WordDecisions.h"

#include <algorithm>
#include <cmath>

namespace elo
{

namespace
{
    // Durations in frames: a frame is one hop, 1.33 ms at 48 kHz; every time below is at 48 kHz
    // and scales with the hop at other rates.

    // Word gain: a breath has at least 91 non-silent frames (121 ms). Consonants lifts the first
    // 22 frames of a word (29 ms) unless 30 or more (40 ms) of its first 61 frames (81 ms) are
    // sibilant. Between words the last word gain fades by 2 % per frame, a time constant of about
    // 49.5 frames (66 ms).
    constexpr int breathMinFrames = 91;
    constexpr std::int64_t consonantFrames = 22;
    constexpr std::int64_t consonantSibilanceFrames = 61;
    constexpr int sibilantStartFrames = 30;
    constexpr double wordGainFade = 0.98;

    // S cut: from 3 frames (4 ms) before the first sibilant frame. P cut: from 4 frames (5.33 ms)
    // before a plosive frame to 29 frames (38.7 ms) after it, 34 frames (45 ms) in all.
    constexpr int sibilanceLeadFrames = 3;
    constexpr int plosiveLeadFrames = 4;
    constexpr int plosiveHoldFrames = 29;

    constexpr int levelWindowFrames = WordSegmentation::levelWindowFrames;

    double dbToGain (double db) noexcept { return std::pow (10.0, db / 20.0); }
} // namespace

void WordDecisions::reset() noexcept
{
    s.countedWord = -1;
    s.targets = GainTargets {};
    s.plosiveHold = 0;
}

std::int64_t WordDecisions::oldestFrameRead (std::int64_t newest, int lookaheadFrames) noexcept
{
    // Decisions look back at most lookaheadFrames + wordLookbackFrames + 1 frames from the newest one.
    return newest - lookaheadFrames - (wordLookbackFrames + 1);
}

// The decision for the frame now leaving the lookahead, in the order it is made: the word gain,
// the S cut, the P cut, and from them the targets that the gains move toward sample by sample.
Decision WordDecisions::decide (std::int64_t p, std::int64_t newest, const FrameHistory& history, const WordSegmentation& words,
                                double phraseDb, const BlockSettings& b) noexcept
{
    const View v { history, words, newest, phraseDb };
    const int id = words.wordAt (p);

    Decision d;
    // Between words the last word gain fades toward 0 dB.
    d.wordGainDb = id < 0 ? s.wordGainDb * wordGainFade : decideWordGain (v, id, p, b, d);
    s.wordGainDb = d.wordGainDb;

    d.sDb = decideSCut (v, p, b);
    d.pDb = decidePCut (v, p, b);
    setTargets (d);
    return d;
}

// Where the word starts: at most wordLookbackFrames back, never beyond the ring. Where it ends,
// if that is already in view; otherwise the newest analysed frame. Segmentation keeps both ends
// of every word.
WordInView WordDecisions::wordInView (const View& v, int id, std::int64_t p) noexcept
{
    const std::int64_t newest = v.newest; // p + lookaheadFrames - 1
    const std::int64_t lowerBound = std::max (p - wordLookbackFrames, newest - historyLookbackFrames);
    const auto& span = v.words.span (id);

    WordInView word;
    word.start = std::max (lowerBound, span.first);
    word.endFound = span.last < newest;
    word.end = word.endFound ? span.last : newest;
    return word;
}

WordMeasures WordDecisions::measureWord (const View& v, const WordInView& word) noexcept
{
    const auto stats = v.history.statistics (word.start, word.end);

    WordMeasures m;
    m.count = stats.count;
    m.voicedCount = stats.voicedCount;
    m.softCount = stats.softCount;
    m.peak = stats.peak;
    m.mean = stats.count == 0 ? -120.0f : (float) FrameHistory::levelDb (stats.energy / stats.count);
    return m;
}

// Long enough, hardly voiced, mostly soft and well under the phrase level.
bool WordDecisions::isBreath (const View& v, const WordMeasures& m) noexcept
{
    return m.count >= breathMinFrames && m.voicedCount < 0.15 * m.count && m.softCount > 0.4 * m.count && m.mean < v.phraseDb - 6.0;
}

// The word gain of a frame inside word id: the Breaths cut, or Even Words, Lift Endings and
// Consonants together. A word counts as heard at its first frame, unless that frame was a breath's.
double WordDecisions::decideWordGain (const View& v, int id, std::int64_t p, const BlockSettings& b, Decision& d) noexcept
{
    const auto word = wordInView (v, id, p);
    const auto m = measureWord (v, word);
    const double phraseDb = v.phraseDb;

    if (isBreath (v, m))
    {
        s.countedWord = id; // a breath is never counted as a word heard
        d.breath = true;
        return b.breathCutDb;
    }

    const bool playedVoiced = (v.history.record (p).flags & FrameFlag::voiced) != 0;
    double j = 0.0;

    // Even Words
    if (m.voicedCount > 0.25 * m.count && m.mean > phraseDb - 30.0)
        j = b.even * std::clamp (phraseDb - m.mean, -tuning::evenReachDb, tuning::evenReachDb);

    // Lift Endings: only once the end is in view, and only on voiced sound.
    if (word.endFound && playedVoiced)
    {
        const auto level8P = (float) v.history.meanLevelDb (p, levelWindowFrames);
        const double depth = ((double) m.peak - 6.0) - level8P;
        j += b.endings * std::clamp (depth, 0.0, tuning::endingsReachDb);
    }

    // Consonants: the unvoiced start of a word that is not mostly sibilance.
    if (p - word.start < consonantFrames && ! playedVoiced && ! startsWithSibilance (v, word))
        j += b.consonantLiftDb;

    if (id != s.countedWord)
    {
        s.countedWord = id;
        d.wordHeard = true;
    }

    return j;
}

bool WordDecisions::startsWithSibilance (const View& v, const WordInView& word) noexcept
{
    if (word.start > word.end)
        return false;

    const auto last = std::min (word.start + (consonantSibilanceFrames - 1), word.end);
    return v.history.sibilantCount (word.start, last) >= sibilantStartFrames;
}

// Lowered from a few frames before the first sibilant frame to the last one, by how far the
// sibilance band stands over the voice band.
double WordDecisions::decideSCut (const View& v, std::int64_t p, const BlockSettings& b) noexcept
{
    double w = -100.0;
    for (int i = 0; i <= sibilanceLeadFrames; ++i)
    {
        const auto& r = v.history.record (p + i);
        if ((r.flags & FrameFlag::sibilant) != 0)
            w = std::max (w, (double) (r.sibDb - r.voiceDb));
    }

    return w > -50.0 ? -(b.sDepth * std::clamp (w + tuning::sCutOverExcessDb, tuning::sCutMinDb, tuning::sCutMaxDb)) : 0.0;
}

// From a few frames before a plosive frame to the end of the hold after it.
double WordDecisions::decidePCut (const View& v, std::int64_t p, const BlockSettings& b) noexcept
{
    bool plosiveAhead = false;
    for (int i = 0; i <= plosiveLeadFrames; ++i)
        plosiveAhead = plosiveAhead || (v.history.record (p + i).flags & FrameFlag::plosive) != 0;

    if (plosiveAhead)
    {
        s.plosiveHold = plosiveHoldFrames;
        return b.plosiveCutDb;
    }

    if (s.plosiveHold > 0)
    {
        --s.plosiveHold;
        return b.plosiveCutDb;
    }

    return 0.0;
}

// The applied word gain stays within the tuning's floor and ceiling; the decided one is not limited.
void WordDecisions::setTargets (const Decision& d) noexcept
{
    s.targets.word =
        d.wordGainDb < tuning::wordGainFloorDb ? tuning::wordGainFloor : dbToGain (std::min (d.wordGainDb, tuning::wordGainCeilingDb));
    s.targets.s = dbToGain (d.sDb);
    s.targets.p = dbToGain (d.pDb);
}

} // namespace elo
