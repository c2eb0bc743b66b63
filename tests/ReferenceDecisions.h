/*
 * Works out, for the frame about to be played, the word gain, the sibilance cut and the plosive
 * cut in dB, then turns them into linear targets. The played frame lies the engine's lookahead
 * behind its write position, so a word is judged partly on frames not yet heard. Call decide once
 * per engine frame, in order: the word gain, the counted word and the plosive hold carry over from
 * one call to the next.
 */
#pragma once

#include "dsp/Engine.h"

#include <algorithm>
#include <cmath>

// The gain decision computed the plain way, straight from the history: walk back to the word's
// start, forward to its end, and over every frame between them. The engine gets the same numbers
// from running sums; tests hold one against the other. Keeps its own copy of the decision state
// (last word gain, counted word, plosive hold) so that it can shadow an engine frame by frame.
namespace reference
{

struct Decider
{
    double wordGainDb = 0.0;
    // -1 matches no word, since ids below zero mean that the frame belongs to none.
    int countedWord = -1;
    int plosiveHold = 0;
    // Linear factors written at the end of each decision and never read back by it.
    double targetWord = 1.0, targetS = 1.0, targetP = 1.0;

    // How far back the word's start lay when it was cut at the 1.5 s limit, for the tests to
    // see that the long words were there.
    bool lastWordWasCut = false;

    static double gain (double db) { return std::pow (10.0, db / 20.0); }

    elo::Decision decide (const elo::Engine& e, const elo::BlockSettings& b)
    {
        using elo::FrameFlag;
        // p is the frame being played and f the newest one recorded.
        const std::int64_t p = e.frameIndex() - e.lookaheadFrames();
        const std::int64_t f = e.frameIndex() - 1;
        const bool playedVoiced = (e.record (p).flags & FrameFlag::voiced) != 0;

        elo::Decision d;
        double j = 0.0;
        const int id = e.wordAt (p);
        lastWordWasCut = false;

        if (id < 0)
        {
            // Between words the last gain fades toward 0 dB by 2% a frame: -6 dB becomes -5.88,
            // then about -5.76.
            j = wordGainDb * 0.98;
        }
        else
        {
            // The walk back stops at 1125 frames before p, or sooner if that would go more than
            // 4087 frames behind the newest one.
            const std::int64_t lowerBound = std::max (p - 1125, f - 4087);
            std::int64_t start = std::min (lowerBound, p);
            for (auto k = p - 1; k >= lowerBound; --k)
            {
                if (e.wordAt (k) != id)
                {
                    start = k + 1;
                    break;
                }
            }
            // Looking one frame beyond the bound tells a cut word from one that happens to start
            // exactly there.
            lastWordWasCut = start == lowerBound && e.wordAt (lowerBound - 1) == id;

            // Without a change of id up to f the word is still open: it is measured as far as it
            // is known, and the endings lift below stays off.
            std::int64_t end = f;
            bool endFound = false;
            for (auto k = p; k <= f - 1; ++k)
            {
                if (e.wordAt (k + 1) != id)
                {
                    end = k;
                    endFound = true;
                    break;
                }
            }

            int count = 0, voicedCount = 0, softCount = 0;
            double energy = 0.0;
            float peak = -120.0f;
            for (auto m = start; m <= end; ++m)
            {
                const auto& r = e.record (m);
                // Silent frames inside the word would pull its mean down and thin out the voiced
                // and soft shares.
                if ((r.flags & FrameFlag::silent) != 0)
                    continue;

                ++count;
                energy += std::pow (10.0, (double) r.fullDb / 10.0);
                peak = std::max (peak, r.fullDb);
                voicedCount += (r.flags & FrameFlag::voiced) != 0 ? 1 : 0;
                softCount += (r.flags & FrameFlag::soft) != 0 ? 1 : 0;
            }

            const float mean = count == 0 ? -120.0f : (float) elo::FrameHistory::levelDb (energy / count);
            // With a phrase level of -20 dB, 100 frames of which 10 are voiced and 50 soft, at a
            // mean of -30 dB, make a breath: 10 < 15, 50 > 40 and -30 < -26.
            const bool isBreath = count >= 91 && voicedCount < 0.15 * count && softCount > 0.4 * count && mean < e.phraseDb() - 6.0;

            if (isBreath)
            {
                j = b.breathCutDb;
                // Marking the breath as counted keeps the same id from being reported as a word if
                // later frames change the verdict.
                countedWord = id;
                d.breath = true;
            }
            else
            {
                // A mostly unvoiced or very faint word gets no evening, so j stays 0 before the
                // lifts below.
                if (voicedCount > 0.25 * count && mean > e.phraseDb() - 30.0)
                    j = b.even * std::clamp (e.phraseDb() - mean, -elo::tuning::evenReachDb, elo::tuning::evenReachDb);

                if (endFound && playedVoiced)
                {
                    const auto level8P = (float) e.meanLevelDb (p, 8);
                    // A peak of -10 dB and a local level of -22 dB give a depth of 6 dB; a level
                    // within 6 dB of the peak gives no lift.
                    const double depth = ((double) peak - 6.0) - level8P;
                    j += b.endings * std::clamp (depth, 0.0, elo::tuning::endingsReachDb);
                }

                if (p - start <= 21 && ! playedVoiced)
                {
                    bool lift = start > end;
                    if (! lift)
                    {
                        int sibilantCount = 0;
                        for (auto m = start; m <= std::min (start + 60, end); ++m)
                            sibilantCount += (e.record (m).flags & FrameFlag::sibilant) != 0 ? 1 : 0;
                        // A sibilant onset is not lifted: 30 such frames among the first 61 of the
                        // word are enough to rule it out.
                        lift = sibilantCount < 30;
                    }

                    if (lift)
                        j += b.consonantLiftDb;
                }

                if (id != countedWord)
                {
                    countedWord = id;
                    d.wordHeard = true;
                }
            }
        }

        wordGainDb = j;

        // Stays at -100 when none of the four frames is sibilant, which the -50 test below reads
        // as no cut.
        double w = -100.0;
        for (int i = 0; i < 4; ++i)
        {
            const auto& r = e.record (p + i);
            if ((r.flags & FrameFlag::sibilant) != 0)
                w = std::max (w, (double) (r.sibDb - r.voiceDb));
        }
        namespace tuning = elo::tuning;
        const double sDb = w > -50.0 ? -(b.sDepth * std::clamp (w + tuning::sCutOverExcessDb, tuning::sCutMinDb, tuning::sCutMaxDb)) : 0.0;

        bool plosiveAhead = false;
        for (int i = 0; i <= 4; ++i)
            plosiveAhead = plosiveAhead || (e.record (p + i).flags & FrameFlag::plosive) != 0;

        double pDb = 0.0;
        if (plosiveAhead)
        {
            // Reloaded while a plosive is in the five-frame window, so the cut starts up to four
            // frames early and lasts 29 frames after the window has cleared.
            plosiveHold = 29;
            pDb = b.plosiveCutDb;
        }
        else if (plosiveHold > 0)
        {
            --plosiveHold;
            pDb = b.plosiveCutDb;
        }

        // Only the linear target is limited; the dB value kept for the next frame and returned is
        // not.
        targetWord = j < elo::tuning::wordGainFloorDb ? elo::tuning::wordGainFloor : gain (std::min (j, elo::tuning::wordGainCeilingDb));
        targetS = gain (sDb);
        targetP = gain (pDb);

        d.wordGainDb = j;
        d.sDb = sDb;
        d.pDb = pDb;
        return d;
    }
};

} // namespace reference
