#pragma once

#include "finish/EnergyMap.h"
#include "finish/GainCurve.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// The leveler of --level: brings the speech of every section of a file, and of every speaker in
// it, to one level before the loudness pass. It sees the whole processed file before it decides,
// so it can look as far ahead as it needs.
//
// It measures speech only: the loudness (K-weighted, as BS.1770 weighs it) of the stretches the
// engine found voiced, from their first voiced cell to their last. Voiced cells close together make an utterance; long utterances are cut
// into pieces of a few seconds. The engine now and then calls a few cells of room tone, a breath
// or a plosive in a pause voiced: a piece with little voiced time, or hardly above the floor
// around it, is not measured and holds the gain of the speech before it, and a short piece never
// gets a gain of its own, so nothing in a pause is ever pumped up. Each utterance is given the level of the voice it belongs to: the densest level of
// the speech around it (a mean shift in time and level), found on the input, where each voice's
// level is still its own (the processing evens words toward a phrase level that lags a change
// of speaker by a few seconds), plus what the processing changed on average for that voice. The
// gain brings each voice to the level most of the speech has and holds through pauses; it moves
// only when the voice's level moves by more than a hysteresis, inside the pause before the
// utterance, clear of the consonants at its edges. On speech that is already even the gain stays
// at 0 dB throughout.
namespace cli
{

class Leveler
{
public:
    struct Settings
    {
        double sampleRate = 48000.0;
        int channels = 1;
        int cellFrames = 256; // one analysis cell: one word-map entry of the engine
        double rangeDb = 15.0; // the most it raises or lowers any section
        double raiseDb = 0.0; // how much louder the engine heard the file than it is: the gates move down as far
    };

    explicit Leveler (const Settings&);

    // The K-weighted energy of the processed audio, and of the input lined up with it frame for
    // frame. The input is optional: without it the voices are told apart on the processed audio.
    void measure (const EnergyMap& processed, const EnergyMap* input = nullptr);

    // What it found and did, for the report.
    struct Figures
    {
        int sections = 0; // stretches of one gain
        double speechSeconds = 0; // voiced time it measured
        double minGainDb = 0, maxGainDb = 0;
        bool limited = false; // a section needed more than the range allows
    };

    // The gain curve, from which cells are speech (one flag per cell; cells past the end of the
    // flags count as not speech). Empty when there is no speech to measure.
    GainCurve decide (const std::vector<bool>& voicedCells, Figures& figures) const;

    // One stretch of voiced cells: its voiced time and level, where it lies, and whether the
    // leveler takes it for speech.
    struct Utterance
    {
        std::int64_t firstCell = 0, endCell = 0; // voiced cells [firstCell, endCell)
        double seconds = 0; // voiced time
        double levelDb = 0; // K-weighted level of its cells over the gate, first to last voiced, in the processed audio, LUFS
        double inputLevelDb = 0; // the same in the input
        bool speech = true; // long enough and far enough over the floor around it to be measured
    };
    std::vector<Utterance> utterances (const std::vector<bool>& voicedCells) const;

    // The processed level of the voice each utterance belongs to.
    std::vector<double> voiceLevels (const std::vector<Utterance>&) const;

private:
    std::vector<Utterance> markSpeech (std::vector<Utterance>) const;
    std::vector<double> heldGains (const std::vector<Utterance>&, const std::vector<double>& modes, double mean) const;
    GainCurve curveOf (const std::vector<Utterance>&, const std::vector<double>& gains) const;
    std::vector<double> cellsOf (const EnergyMap&) const; // mean square per cell

    Settings settings;
    std::vector<double> processed, input;
};

} // namespace cli
