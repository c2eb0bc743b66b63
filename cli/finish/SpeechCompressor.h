#pragma once

#include "finish/EnergyMap.h"
#include "finish/GainCurve.h"

// The gentle speech compressor of the finishing chain: after the leveler, before the static gain
// and the limiter. The leveler evens sections and speakers; what is left between the loudness of
// the speech and its peaks is the loud syllables and words, which a limiter can only take by
// riding the gain on every one of them. A compressor lowers them instead, over their whole length
// and with a release that spans a word, so the limiter is left with the peaks.
//
// It works on the whole file at once, from the kept K-weighted energy (no pass over the audio):
// an RMS detector over about a pitch period and a peak detector (the limiter's own true peaks),
// each with a soft-knee gain computer whose threshold is set from the loudness of the speech: the
// RMS one a few dB over it, the peak one a few dB under where the loudness target would put the
// limiter to work, so that it takes most from the syllables the limiter would have had to ride;
// and a gain that falls ahead of a loud syllable (the file is there to look ahead in) and comes
// back slowly. It only ever lowers: the make-up is the
// loudness pass's static gain. Where no speech sounds (pauses, room tone) its gain neither
// releases nor follows the floor: it takes the reduction the speech around it got on average,
// so after the make-up each pause stays as far under its speech as it was.
namespace cli
{

class SpeechCompressor
{
public:
    struct Settings
    {
        double thresholdDb = 6.0; // the RMS detector's, over the loudness of the speech (its integrated loudness)
        // The peak detector's threshold lies this far under the peaks the limiter would take at
        // the target: the ceiling's distance over the target (peakRoomDb), less this.
        double peakMarginDb = 4.0;
        double peakRoomDb = 15.0; // set from the target and the ceiling
        double ratio = 3.0;
        double kneeDb = 6.0; // the width of the soft knee, centred on the threshold
        double detectorMs = 10.0; // the RMS window, centred: a low voice's pitch period
        double attackMs = 5.0; // how far ahead of a loud syllable the gain goes down (time constant)
        double releaseMs = 200.0; // the time constant of its return
        double gateDb = 20.0; // a detector this far under the speech's loudness hears no speech
        double pauseWindowSeconds = 2.0; // each way: the speech whose mean reduction a pause takes
    };

    // What it did, for the report and the dry run.
    struct Figures
    {
        double speechLufs = 0; // the loudness it set its threshold from
        double thresholdLufs = 0;
        double peakThresholdDbtp = 0;
        double maxReductionDb = 0;
        double loudnessChangeDb = 0; // how much quieter the speech became (before the make-up)
        double secondsOver1Db = 0, secondsOver3Db = 0;
    };

    // The compressor's gain over the audio of `processed` once `leveler` (nullptr or empty: none)
    // has been applied to it. Empty when there is no speech to set a threshold from, or nothing
    // over it.
    // slicePeaks: the largest detector peak of each slice of `processed` (linear, before the
    // leveler), or nullptr for the RMS detector alone.
    static GainCurve gains (const EnergyMap& processed, const GainCurve* leveler, const std::vector<float>* slicePeaks, const Settings&,
                            Figures&);

    // One curve that applies both: breakpoints where either has one, the sum of their dB between.
    static GainCurve combine (const GainCurve& a, const GainCurve& b);
};

} // namespace cli
