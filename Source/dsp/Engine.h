#pragma once

#include "dsp/BandGains.h"
#include "dsp/BlockSettings.h"
#include "dsp/FrameAnalysis.h"
#include "dsp/FrameHistory.h"
#include "dsp/Periodicity.h"
#include "dsp/WordDecisions.h"
#include "dsp/WordSegmentation.h"

#include <cstdint>
#include <optional>

// The lookahead clarity engine: filters, frame analysis, word segmentation and gain decisions.
// Plain C++ with no JUCE, so that it can be read and tested on its own. The processor owns one
// Engine and drives it run by run (processRun) and hop by hop (endOfHop).
namespace elo
{

class Engine
{
public:
    // One frame is made per hop of samples: 64 samples, 1.33 ms at 48 kHz. Durations in frames
    // are given in time at 48 kHz; at other rates they scale with the hop.

    // The lookahead, which is also the latency in hops: 150 frames, 0.2 s at 48 kHz.
    static constexpr int fixedLookaheadFrames = 150;

    // [message thread, never concurrent with processing]
    // Sizes the delay lines and rings for the rate and resets all history.
    void prepare (double newSampleRate);
    bool isPrepared() const noexcept { return gains.isPrepared(); }

    // Redesigns the analysis and split filters for the current rate and the voice; never
    // touches the states.
    void setVoice (bool high) noexcept;
    bool highVoice() const noexcept { return voiceHigh; }

    // [message thread, never concurrent with processing]
    // What the analysis hears: left x leftWeight + right x rightWeight, by default the mean of the
    // two. A renderer that knows its whole input sets it where the mean would mislead: channels
    // that cancel (one the other turned over), one dead channel, a recording far too quiet for
    // the analysis's fixed gates. The processing itself is applied to the channels as they are.
    void setAnalysisWeights (double leftWeight, double rightWeight) noexcept;

    // The four gain-smoothing coefficients for the prepared rate (the amounts left at 0), so
    // that blocks need not recompute them.
    const BlockSettings& smoothing() const noexcept { return gains.smoothing(); }

    // [audio thread] per sample ------------------------------------------------
    // Runs count samples, no more than samplesLeftInHop(), through the analysis, the lookahead
    // delay, the gains and the band split, in that order: left and right hold the input on entry
    // and the processed signal on return, dryLeft and dryRight receive the delayed input. A
    // non-finite input sample would stay in the filter memories and the delay line for good; it
    // enters as silence instead. True when the run has completed a hop, after which endOfHop is
    // due. Keeps the memories in locals for the length of the run, rather than storing and
    // reloading them around every sample.
    bool processRun (float* left, float* right, float* dryLeft, float* dryRight, int count, const BlockSettings& b) noexcept;

    int samplesLeftInHop() const noexcept { return hop - hopCounter; }

    // [audio thread] per hop ---------------------------------------------------
    // Analyses and segments the hop's frame, then decides the playback frame once the lookahead
    // has filled (nothing before that).
    std::optional<Decision> endOfHop (const BlockSettings& b) noexcept;

    int hopSize() const noexcept { return hop; } // samples per frame, those of 48 kHz until prepared
    int lookaheadFrames() const noexcept { return lookahead; }
    int latencySamples() const noexcept { return hop * lookahead; }

    // The frame the next hop makes, and the playback frame of the next decision (negative until
    // the lookahead has filled).
    std::int64_t frameIndex() const noexcept { return frameCount; }
    std::int64_t playbackFrame() const noexcept { return frameCount - lookahead; }

    double phraseDb() const noexcept { return analysis.phraseDb(); }
    const FrameRecord& record (std::int64_t frame) const noexcept { return history.record (frame); }
    int wordAt (std::int64_t frame) const noexcept { return words.wordAt (frame); }
    // 10 log10 of the mean power of the frames [last - count + 1, last], with the level floor.
    double meanLevelDb (std::int64_t last, int count) const noexcept { return history.meanLevelDb (last, count); }

private:
#if defined(_WIN32) && defined(__x86_64__) && defined(__GNUC__) && ! defined(__clang__)
    // Windows: processRun's body, built once for each vector unit; processRun calls the one the
    // processor has (dsp/VectorClones.h, Engine.cpp).
    bool processRunBody (float* left, float* right, float* dryLeft, float* dryRight, int count, const BlockSettings& b) noexcept;
    bool processRunAvx512 (float* left, float* right, float* dryLeft, float* dryRight, int count, const BlockSettings& b) noexcept;
    bool processRunAvx2 (float* left, float* right, float* dryLeft, float* dryRight, int count, const BlockSettings& b) noexcept;
    bool processRunPlain (float* left, float* right, float* dryLeft, float* dryRight, int count, const BlockSettings& b) noexcept;
#endif
    // Tests reach the stages of a running engine through this (tests/EngineTestAccess.h).
    friend struct EngineTestAccess;

    // Analyses and segments the hop's frame and moves on to the next.
    void completeFrame() noexcept;

    double sampleRate = 48000.0;
    int hop = 64;
    int lookahead = fixedLookaheadFrames;
    int hopCounter = 0;
    std::int64_t frameCount = 0;
    bool voiceHigh = true;
    double analysisLeft = 0.5, analysisRight = 0.5; // see setAnalysisWeights

    FrameAnalysis analysis;
    Periodicity periodicity;
    BandGains gains;
    FrameHistory history;
    WordSegmentation words;
    WordDecisions decisions;
};

} // namespace elo
