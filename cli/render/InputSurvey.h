#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <limits>

// What the renderer learns of an input before it renders it, from a look over the whole file:
// whether its channels are what a stereo file should be, and how loud the speech the analysis
// will hear is. The engine's analysis hears the mean of the two channels and gates at fixed
// levels: channels that cancel (one the other turned over, as a phase-inverted cable leaves
// them) reach it as silence, one dead channel halves what it hears, and a recording 30 dB
// under the usual level falls under its gates. The survey says how the analysis should hear
// the file instead (Engine::setAnalysisWeights); the processing itself is not touched.
namespace cli
{

struct InputSurvey
{
    enum class Channels
    {
        usual, // mono, or two channels that do not cancel and both sound
        cancelling, // two channels that cancel in their mean: one is the other turned over
        leftSilent, // only the right channel sounds: the file is effectively mono
        rightSilent // only the left channel sounds
    };
    Channels channels = Channels::usual;

    // The loudness of what the analysis hears (its weights before any raise), BS.1770-gated.
    double heardLufs = -std::numeric_limits<double>::infinity();
    double raiseDb = 0; // how much louder the analysis hears the file than it is
    double leftWeight = 0.5, rightWeight = 0.5; // for Engine::setAnalysisWeights, the raise included

    bool effectivelyMono() const noexcept { return channels == Channels::leftSilent || channels == Channels::rightSilent; }
};

// Speech quieter than this (LUFS) is heard by the analysis raised to it, when `raiseQuiet`.
constexpr double quietSpeechLufs = -40.0;

// Looks over [0, length) of the reader (a long file in evenly spread windows) and decides.
// False when the reader failed.
bool surveyInput (juce::AudioFormatReader& reader, juce::int64 length, bool raiseQuiet, InputSurvey& survey);

// The note a render gives on a file whose channels are not as they should be; "" when they are.
juce::String channelNote (const InputSurvey& survey, const juce::String& shownName);

} // namespace cli
