#include "render/InputSurvey.h"

#include "finish/EnergyMap.h"

#include <algorithm>
#include <cmath>

namespace cli
{

namespace
{
    // A long file is looked at in this many windows of this length, spread evenly over it: the
    // state of a file's channels, and the level of its speech, hold over minutes, and a look at
    // a minute of a ten-minute file costs a few milliseconds.
    constexpr double windowSeconds = 1.0;
    constexpr int maxWindows = 60;
    // A channel this far under the other carries nothing: a dead microphone or cable leaves
    // hiss 40 dB and more under the speech on the other side.
    constexpr double silentChannelDb = 30.0;
    // Channels whose mean lies this far under their difference cancel: a phase-inverted cable.
    // Two ordinary channels, even wide stereo, have a mean within a few dB of their difference.
    constexpr double cancellingDb = 20.0;
    // The most the analysis hears a quiet file raised: from BS.1770's absolute gate (-70 LUFS) to
    // quietSpeechLufs.
    constexpr double maxRaiseDb = 30.0;

    double dbOf (double ratio) { return ratio > 0.0 ? 10.0 * std::log10 (ratio) : -std::numeric_limits<double>::infinity(); }

    // Sums of squares around each window's mean (a DC offset is no sound): left, right, their
    // mean and half their difference.
    struct ChannelEnergies
    {
        double left = 0, right = 0, mean = 0, side = 0;

        void add (const float* l, const float* r, int n)
        {
            double sl = 0, sr = 0, ql = 0, qr = 0, qlr = 0;
            for (int i = 0; i < n; ++i)
            {
                sl += l[i];
                sr += r[i];
                ql += (double) l[i] * l[i];
                qr += (double) r[i] * r[i];
                qlr += (double) l[i] * r[i];
            }
            const double ml = sl / n, mr = sr / n;
            const double vl = std::max (0.0, ql - n * ml * ml), vr = std::max (0.0, qr - n * mr * mr), c = qlr - n * ml * mr;
            left += vl;
            right += vr;
            mean += std::max (0.0, 0.25 * (vl + vr + 2.0 * c));
            side += std::max (0.0, 0.25 * (vl + vr - 2.0 * c));
        }
    };
} // namespace

bool surveyInput (juce::AudioFormatReader& reader, juce::int64 length, bool raiseQuiet, InputSurvey& survey)
{
    survey = {};
    const int channels = (int) reader.numChannels;
    const double rate = reader.sampleRate;
    const bool stereo = channels == 2;
    if (length <= 0 || (! stereo && ! raiseQuiet))
        return true;

    const auto window = (juce::int64) std::lround (windowSeconds * rate);
    const auto windows = std::clamp<juce::int64> ((length + window - 1) / window, 1, maxWindows);
    ChannelEnergies energies;
    // Only --level needs the level: the K-weighted mean and difference of the channels.
    EnergyRecorder mean, side;
    mean.prepare (1, rate);
    side.prepare (1, rate);
    juce::AudioBuffer<float> buffer (channels, (int) window);
    std::vector<float> m ((size_t) window), d ((size_t) window);
    for (juce::int64 k = 0; k < windows; ++k)
    {
        const auto start = windows == 1 ? 0 : (length - std::min (length, window)) * k / (windows - 1);
        const int n = (int) std::min (window, length - start);
        if (! reader.read (&buffer, 0, n, start, true, stereo))
            return false;
        const float* l = buffer.getReadPointer (0);
        const float* r = buffer.getReadPointer (channels - 1);
        if (stereo)
            energies.add (l, r, n);
        if (! raiseQuiet)
            continue;
        for (int i = 0; i < n; ++i)
        {
            m[(size_t) i] = 0.5f * (l[i] + r[i]);
            d[(size_t) i] = 0.5f * (l[i] - r[i]);
        }
        const float* pm = m.data();
        const float* pd = d.data();
        mean.add (&pm, n);
        if (stereo)
            side.add (&pd, n);
    }

    using Channels = InputSurvey::Channels;
    if (stereo)
    {
        // Silence on both sides is no fault of the channels.
        const double el = energies.left, er = energies.right;
        const bool sounds = std::max (el, er) > 0.0;
        if (sounds && dbOf (std::min (el, er) / std::max (el, er)) <= -silentChannelDb)
            survey.channels = el < er ? Channels::leftSilent : Channels::rightSilent;
        else if (sounds && dbOf (energies.mean / energies.side) <= -cancellingDb)
            survey.channels = Channels::cancelling;
    }
    // The analysis hears the good channel at its own level: the difference of cancelling
    // channels, the sum where one is dead (the dead one adds nothing).
    double weight = 0.5;
    const EnergyMap* heard = &mean.map();
    switch (survey.channels)
    {
    case Channels::usual:
        break;
    case Channels::cancelling:
        heard = &side.map();
        break;
    case Channels::leftSilent:
    case Channels::rightSilent:
        weight = 1.0;
        break;
    }
    if (raiseQuiet)
        survey.heardLufs = gatedLoudness (*heard) + (weight == 1.0 ? 20.0 * std::log10 (2.0) : 0.0);
    if (raiseQuiet && std::isfinite (survey.heardLufs) && survey.heardLufs < quietSpeechLufs)
        survey.raiseDb = std::min (quietSpeechLufs - survey.heardLufs, maxRaiseDb);
    weight *= std::pow (10.0, survey.raiseDb / 20.0);
    survey.leftWeight = weight;
    survey.rightWeight = survey.channels == Channels::cancelling ? -weight : weight;
    return true;
}

juce::String channelNote (const InputSurvey& survey, const juce::String& shownName)
{
    using Channels = InputSurvey::Channels;
    switch (survey.channels)
    {
    case Channels::usual:
        return {};
    case Channels::cancelling:
        return "'" + shownName
               + "': its channels cancel: the right one is the left turned over (a phase-inverted cable?), so a mono mix "
                 "of it is silent; elocita hears the left channel, and the right stays as it is";
    case Channels::leftSilent:
    case Channels::rightSilent:
        return "'" + shownName + "': its " + (survey.channels == Channels::leftSilent ? "left" : "right")
               + " channel is silent: elocita hears the " + (survey.channels == Channels::leftSilent ? "right" : "left")
               + " channel alone and takes the file as mono";
    }
    return {};
}

} // namespace cli
