/*
 * Turns incoming samples into delayed, gain-shaped output, with decisions made from sound that has
 * yet to be played. For each sample, processRun feeds the band-energy sums and the pitch ring,
 * then applies smoothed gains to the input from one lookahead earlier. Once a hop is full,
 * endOfHop turns the sums into a frame record, segments words and decides for the frame about to
 * leave the delay. The caller prepares first, keeps each run within samplesLeftInHop, and calls
 * endOfHop after a run that returns true, before the next run. The stages own their state; a run
 * works on local copies and stores them back.
 */
#include "dsp/Engine.h"

#include "dsp/VectorClones.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace elo
{

// A decision measures a word from wordLookbackFrames before the playback frame to the newest
// analysed frame, the lookahead later: that stretch, and the frame before its start that the
// running sums begin from, must lie inside the history and inside the peak table's span.
static_assert (WordDecisions::wordLookbackFrames + Engine::fixedLookaheadFrames <= FrameHistory::peakSpan,
               "a word's stretch fits the peak table");
// Frames are found by masking, so one 4096 frames before the newest would share its slot; 4095 is
// the furthest distance that can be read.
static_assert (WordDecisions::historyLookbackFrames + 1 <= FrameHistory::historyMask, "the oldest frame read lies inside the history");
static_assert (Engine::fixedLookaheadFrames > 0 && Engine::fixedLookaheadFrames < WordSegmentation::historySize,
               "the lookahead lies inside the history");

namespace
{
    // A hop is the rate / 750 (64 samples, 1.33 ms at 48 kHz), at least 16 samples (which only
    // rates under 11.6 kHz need).
    constexpr double framesPerSecond = 750.0;
    constexpr int minHopSize = 16;

    int roundHalfAway (double v) noexcept { return (int) std::lround (v); }
} // namespace

void Engine::prepare (double newSampleRate)
{
    assert (std::isfinite (newSampleRate) && newSampleRate > 0.0);
    sampleRate = newSampleRate;
    // 44.1 kHz gives 58.8, so 59 samples; 8 kHz gives 10.67, so 11, which is raised to 16.
    hop = std::max (roundHalfAway (sampleRate / framesPerSecond), minHopSize);
    lookahead = fixedLookaheadFrames;

    // Needs the new hop: at 48 kHz the delay is 64 x 150 = 9600 samples.
    gains.prepare (sampleRate, hop * lookahead);
    periodicity.prepare (sampleRate);
    analysis.prepare (sampleRate);
    // Comes after the stages have the new rate, since the filters are designed from it. It also
    // puts the voice back to high, so a caller that wants the other one calls setVoice again after
    // prepare.
    setVoice (true);

    history.reset();
    words.prepare (lookahead);
    decisions.reset();
    hopCounter = 0;
    // The playback frame now starts at -150, which holds back decisions until the lookahead has
    // filled. The analysis weights keep their values.
    frameCount = 0;
}

void Engine::setVoice (bool high) noexcept
{
    voiceHigh = high;
    analysis.setVoice (high);
    gains.setVoice (high);
}

//==============================================================================
// The per-sample steps of the stages, fused into one loop. tests/ReferenceEngine.h takes them one
// at a time, and the tests hold the two against each other.
#ifdef ELOCITA_CHOSEN_CLONES
ELOCITA_CLONE_BODY bool Engine::processRunBody (float* left, float* right, float* dryLeft, float* dryRight, int count,
                                                const BlockSettings& b) noexcept
#else
ELOCITA_VECTOR_CLONES
bool Engine::processRun (float* left, float* right, float* dryLeft, float* dryRight, int count, const BlockSettings& b) noexcept
#endif
{
    // Samples beyond the hop would be added to this frame's energy and then lost from the count
    // when hopCounter returns to 0.
    assert (count >= 0 && count <= samplesLeftInHop());
    assert (isPrepared());

    auto& as = analysis.state();
    auto& ps = periodicity.state();
    auto& gs = gains.state();
    const auto& targets = decisions.state().targets;

    const auto fullLow = as.fullLow, voiceSib1 = as.voiceSib1, voiceSib2 = as.voiceSib2;
    const auto plosiveSplit = gs.plosiveSplit, sibilanceSplit = gs.sibilanceSplit;
    const auto pitchFilter = ps.lowPass;
    auto fullLowMemory = as.fullLowMemory, voiceSibMemory1 = as.voiceSibMemory1, voiceSibMemory2 = as.voiceSibMemory2;
    auto pitchMemory = ps.memory;
    auto plosiveMemory = gs.plosiveSplitMemory, sibilanceMemory = gs.sibilanceSplitMemory;
    // A hop may be spread over several runs, so the sums carry on from the last one; analyseHop
    // clears them.
    auto fullLowEnergy = as.bandEnergy[0], voiceSibEnergy = as.bandEnergy[1];
    double word = gs.gainWord, sibilance = gs.gainS, plosive = gs.gainP;
    const double wordTarget = targets.word, sibilanceTarget = targets.s, plosiveTarget = targets.p;

    float* const pitch = ps.ring.data();
    float* const delayL = gs.delayLeft.data();
    float* const delayR = gs.delayRight.data();
    const int pitchDecimation = ps.decimation, delaySize = gs.delaySize;
    // Masking wraps correctly only for sizes that are powers of two.
    const int pitchMask = Periodicity::ringSize - 1, delayMask = delaySize - 1;
    const int lookaheadSamples = hop * lookahead;
    const double weightL = analysisLeft, weightR = analysisRight;
    int pitchIndex = ps.write, pitchSamples = ps.count, delayIndex = gs.delayWrite;

    for (int l = 0; l < count; ++l)
    {
        const float inL = std::isfinite (left[l]) ? left[l] : 0.0f;
        const float inR = std::isfinite (right[l]) ? right[l] : 0.0f;

        // Analysis (FrameAnalysis, Periodicity)
        // With the default weights of 0.5 this is exactly the mean: halving is exact.
        const double x = (double) inL * weightL + (double) inR * weightR;
        // Both lanes get the same sample because each pair holds two different filters, one per
        // lane.
        const Double2 xx { x, x };
        const Double2 fl = runBiquad (fullLow, fullLowMemory, xx);
        fullLowEnergy += fl * fl;
        const Double2 stage1 = runBiquad (voiceSib1, voiceSibMemory1, xx);
        const Double2 vs = runBiquad (voiceSib2, voiceSibMemory2, stage1);
        voiceSibEnergy += vs * vs;

        // The low-pass runs on every sample although one in pitchDecimation is kept (one in 4 at
        // 48 kHz): it has to remove the high frequencies before the rate drops, or they would fold
        // into the pitch range.
        const double p = runBiquad (pitchFilter, pitchMemory, x);
        if (++pitchSamples == pitchDecimation)
        {
            pitchSamples = 0;
            pitch[pitchIndex] = (float) p;
            pitchIndex = (pitchIndex + 1) & pitchMask;
        }

        // Lookahead delay (BandGains)
        delayL[delayIndex] = inL;
        delayR[delayIndex] = inR;
        // Taken before the write index moves on, so it points exactly lookaheadSamples back.
        // Adding delaySize keeps the sum from going negative: with a size of 16384, index 100 and
        // a delay of 9600 it gives 6884.
        const int readIndex = (delayIndex + delaySize - lookaheadSamples) & delayMask;
        delayIndex = (delayIndex + 1) & delayMask;

        // Gains (BandGains)
        word += b.aWord * (wordTarget - word);
        // Each step covers a fixed fraction of the remaining distance: with a coefficient of 0.01,
        // a gain of 1.0 heading for 0.5 moves to 0.995. A falling gain uses the fast coefficient,
        // a rising one its band's release.
        sibilance += (sibilanceTarget < sibilance ? b.aFast : b.aSRelease) * (sibilanceTarget - sibilance);
        plosive += (plosiveTarget < plosive ? b.aFast : b.aPRelease) * (plosiveTarget - plosive);

        // Band split and gains on the delayed sample (BandGains)
        const float dL = delayL[readIndex], dR = delayR[readIndex];
        // Copied before any gain, so the dry signal is aligned in time with the processed one.
        dryLeft[l] = dL;
        dryRight[l] = dR;
        const Double2 d { dL, dR };
        // Each outer band is what its split filter takes away from the sample, and the middle is
        // the remainder. The three therefore add up to the delayed sample, apart from rounding,
        // and gains of 1 leave the sound unchanged.
        const Double2 lo = d - runBiquad (plosiveSplit, plosiveMemory, d);
        const Double2 hs = d - runBiquad (sibilanceSplit, sibilanceMemory, d);
        const Double2 mid = d - lo - hs;
        const Double2 out = Double2 { word, word } * (Double2 { plosive, plosive } * lo + mid + Double2 { sibilance, sibilance } * hs);
        left[l] = (float) out[0];
        right[l] = (float) out[1];
    }

    // Everything the loop has advanced goes back to its stage; a value left out would make the
    // next run resume from an old state and click or drift.
    as.fullLowMemory = fullLowMemory;
    as.voiceSibMemory1 = voiceSibMemory1;
    as.voiceSibMemory2 = voiceSibMemory2;
    ps.memory = pitchMemory;
    gs.plosiveSplitMemory = plosiveMemory;
    gs.sibilanceSplitMemory = sibilanceMemory;
    as.bandEnergy = { fullLowEnergy, voiceSibEnergy };
    gs.gainWord = word;
    gs.gainS = sibilance;
    gs.gainP = plosive;
    ps.write = pitchIndex;
    ps.count = pitchSamples;
    gs.delayWrite = delayIndex;

    hopCounter += count;
    if (hopCounter < hop)
        return false;

    // The next samples belong to a new frame. endOfHop has to come before them, or their energy
    // would join the sums of the finished hop.
    hopCounter = 0;
    return true;
}

// The weights are not normalised, so they also scale the measured levels: 1 and 1 read about 6 dB
// above the default. A change applies from the next run.
void Engine::setAnalysisWeights (double leftWeight, double rightWeight) noexcept
{
    analysisLeft = leftWeight;
    analysisRight = rightWeight;
}

#ifdef ELOCITA_CHOSEN_CLONES
// The clones the Linux loader would pick from, made and picked by hand: the same body, the same
// rounding (no fused multiply-adds, -ffp-contract=off), the widest the processor runs.
__attribute__ ((target ("avx512f"))) bool Engine::processRunAvx512 (float* l, float* r, float* dl, float* dr, int n,
                                                                    const BlockSettings& b) noexcept
{
    return processRunBody (l, r, dl, dr, n, b);
}

__attribute__ ((target ("avx2"))) bool Engine::processRunAvx2 (float* l, float* r, float* dl, float* dr, int n,
                                                               const BlockSettings& b) noexcept
{
    return processRunBody (l, r, dl, dr, n, b);
}

bool Engine::processRunPlain (float* l, float* r, float* dl, float* dr, int n, const BlockSettings& b) noexcept
{
    return processRunBody (l, r, dl, dr, n, b);
}

bool Engine::processRun (float* left, float* right, float* dryLeft, float* dryRight, int count, const BlockSettings& b) noexcept
{
    // A processor without the chosen instructions would fault on them, so any other value falls to
    // the plain build.
    switch (vectorUnit)
    {
    case VectorUnit::avx512:
        return processRunAvx512 (left, right, dryLeft, dryRight, count, b);
    case VectorUnit::avx2:
        return processRunAvx2 (left, right, dryLeft, dryRight, count, b);
    default:
        return processRunPlain (left, right, dryLeft, dryRight, count, b);
    }
}
#endif

//==============================================================================
void Engine::completeFrame() noexcept
{
    // Segmentation reads the record that analysis has just written, and both need the same frame
    // number, so the count moves on last.
    analysis.analyseHop (frameCount, hop, periodicity, history);
    words.segment (frameCount, history);
    ++frameCount;
}

std::optional<Decision> Engine::endOfHop (const BlockSettings& b) noexcept
{
    completeFrame();

    // After 150 hops the count is 150 and the playback frame is 0, whose first sample is the next
    // to leave the delay; after 149 hops it is still -1.
    if (playbackFrame() < 0)
        return std::nullopt;

    return decisions.decide (playbackFrame(), frameCount - 1, history, words, analysis.phraseDb(), b);
}

} // namespace elo
