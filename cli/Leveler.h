#pragma once

#include "GainCurve.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// The leveler of --level: brings the speech of every section of a file, and of every speaker in
// it, to one level before the loudness pass. It sees the whole processed file before it decides,
// so it can look as far ahead as it needs.
//
// It measures speech only: the loudness (K-weighted, as BS.1770 weighs it) of the cells the
// engine found voiced. Noise, breaths and room tone are never voiced, so they never steer it.
// Voiced cells close together make an utterance; long utterances are cut into pieces of a few
// seconds. Each utterance is given the level of the voice it belongs to: the densest level of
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
    };

    explicit Leveler (const Settings&);

    // The processed audio, in order from its first frame.
    void add (const float* const* channels, int numChannels, int numFrames) { processed.add (channels, numChannels, numFrames); }
    // The input, lined up with the processed audio frame for frame. Optional: without it the
    // voices are told apart on the processed audio.
    void addInput (const float* const* channels, int numChannels, int numFrames) { input.add (channels, numChannels, numFrames); }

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

    // One stretch of speech the leveler measured: its voiced time and level, and where it lies.
    struct Utterance
    {
        std::int64_t firstCell = 0, endCell = 0; // voiced cells [firstCell, endCell)
        double seconds = 0; // voiced time
        double levelDb = 0; // K-weighted level of its voiced cells in the processed audio, LUFS
        double inputLevelDb = 0; // the same in the input
    };
    std::vector<Utterance> utterances (const std::vector<bool>& voicedCells) const;

    // The processed level of the voice each utterance belongs to.
    std::vector<double> voiceLevels (const std::vector<Utterance>&) const;

private:
    GainCurve curveOf (const std::vector<Utterance>&, const std::vector<double>& gains) const;

    // K-weighted mean square per cell of one stream.
    class CellMeter
    {
    public:
        CellMeter (double sampleRate, int channels, int cellFrames);
        void add (const float* const* channels, int numChannels, int numFrames);
        const std::vector<double>& cells() const noexcept { return energies; }

    private:
        struct Biquad
        {
            double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
            double z1 = 0, z2 = 0;
            double process (double x) noexcept
            {
                const double y = b0 * x + z1;
                z1 = b1 * x - a1 * y + z2;
                z2 = b2 * x - a2 * y;
                return y;
            }
        };

        int cellFrames;
        std::vector<Biquad> shelf, highPass; // the K-weighting, one pair per channel
        std::vector<double> energies;
        double partialSum = 0;
        int partialFrames = 0;
    };

    Settings settings;
    CellMeter processed, input;
};

} // namespace cli
