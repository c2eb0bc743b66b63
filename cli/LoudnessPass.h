#pragma once

#include "AudioSink.h"
#include "TruePeakLimiter.h"

#include <memory>

// The loudness pass of --loudness: the processed audio waits in a temporary file until its
// loudness is known, then goes out with one static gain, through the true-peak limiter when
// that gain would push peaks over the ceiling.
namespace cli
{

// The processed audio of a --loudness render, kept in a temporary file as interleaved floats
// until its loudness is known.
struct LoudnessPass
{
    juce::File pending;
    juce::File peaks; // the limiter's detector peaks of the kept audio, one float a frame
    const Options& options;
    int channels;
    double sampleRate;
    juce::int64 length;
};

TruePeakLimiter::Settings limiterSettings (const Options& options, int channels, double sampleRate);

// Brings the kept audio to the loudness target and writes it. One static gain does it when
// the true peak stays under the ceiling; otherwise the limiter takes the peaks down and the
// gain is corrected for what it took, pass by pass, until the output is within 0.1 LU of the
// target, or the ceiling holds it below (a target louder than the ceiling allows).
juce::String normaliseLoudness (const LoudnessPass& pass, const LoudnessMeter& processed, Sink& sink,
                                std::unique_ptr<LoudnessMeter>& finalMeter, Outcome& outcome, const Progress& progress);

} // namespace cli
