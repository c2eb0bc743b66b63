#pragma once

#include "dsp/Engine.h"

// The stages of a running engine, for tests that read or set what the engine keeps to itself:
// frames placed directly, gains held fixed, state checked after preparation.
namespace elo
{

struct EngineTestAccess
{
    static FrameAnalysis& analysis (Engine& e) noexcept { return e.analysis; }
    static Periodicity& periodicity (Engine& e) noexcept { return e.periodicity; }
    static BandGains& gains (Engine& e) noexcept { return e.gains; }
    static FrameHistory& history (Engine& e) noexcept { return e.history; }
    static WordSegmentation& words (Engine& e) noexcept { return e.words; }
    static WordDecisions& decisions (Engine& e) noexcept { return e.decisions; }

    // The frame the next hop makes: set by tests that place frames directly.
    static std::int64_t& frameIndex (Engine& e) noexcept { return e.frameCount; }
    static int& hopCounter (Engine& e) noexcept { return e.hopCounter; }

    // The end of a hop without the decision: analysis, segmentation, next frame.
    static void completeFrame (Engine& e) noexcept { e.completeFrame(); }
};

} // namespace elo
