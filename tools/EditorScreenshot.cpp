// Plays the bundled voice sample through the processor and draws the editor over the feed it
// leaves, the way a host would show it, with the software renderer:
//
//     xvfb-run -a build/elocita_screenshot Resources/voice.wav docs/editor.png [seconds [preset [scale]]]
//
// A scale of 2 draws the window as a display with two pixels per point shows it.
// The editor's timer is driven by hand every 33 ms of audio, so the meters carry their ballistics.

#include "plugin/PluginProcessor.h"
#include "ui/PluginEditor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cstdio>
#include <memory>

int main (int argc, char** argv)
{
    if (argc < 3)
    {
        std::fprintf (stderr, "usage: elocita_screenshot <voice.wav> <out.png> [seconds [preset index [scale]]]\n");
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI gui;

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (juce::File (argv[1])));
    if (reader == nullptr)
    {
        std::fprintf (stderr, "cannot read %s\n", argv[1]);
        return 1;
    }

    const auto seconds = argc > 3 ? juce::String (argv[3]).getDoubleValue() : 0.0;
    const auto total =
        seconds > 0.0 ? std::min (reader->lengthInSamples, (juce::int64) (seconds * reader->sampleRate)) : reader->lengthInSamples;

    ElocitaProcessor processor;
    constexpr int block = 512;
    processor.setPlayConfigDetails (2, 2, reader->sampleRate, block);
    processor.prepareToPlay (reader->sampleRate, block);

    if (argc > 4)
        processor.bank.load (juce::String (argv[4]).getIntValue());

    // Gain match on, so that its caption shows the gain it keeps.
    if (auto* match = processor.parameters.getParameter (paramid::gainMatch))
        match->setValueNotifyingHost (1.0f);

    auto editor = std::make_unique<ElocitaEditor> (processor);

    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    const auto tickSamples = (juce::int64) (0.033 * reader->sampleRate);
    juce::int64 nextTick = tickSamples;

    for (juce::int64 pos = 0; pos < total; pos += block)
    {
        const auto n = (int) std::min ((juce::int64) block, total - pos);
        buffer.setSize (2, n, false, false, true);
        reader->read (&buffer, 0, n, pos, true, true);
        if (reader->numChannels == 1)
            buffer.copyFrom (1, 0, buffer, 0, 0, n);
        processor.processBlock (buffer, midi);

        if (pos + n >= nextTick)
        {
            editor->timerCallback();
            nextTick += tickSamples;
        }
    }

    const auto scale = argc > 5 ? juce::String (argv[5]).getFloatValue() : 1.0f;
    juce::Image image (juce::Image::ARGB, juce::roundToInt ((float) editor->getWidth() * scale),
                       juce::roundToInt ((float) editor->getHeight() * scale), true, juce::SoftwareImageType());
    {
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        editor->paintEntireComponent (g, false);
    }

    juce::File out (argv[2]);
    out.deleteFile();
    juce::FileOutputStream stream (out);
    juce::PNGImageFormat png;
    if (! stream.openedOk() || ! png.writeImageToStream (image, stream))
    {
        std::fprintf (stderr, "cannot write %s\n", argv[2]);
        return 1;
    }

    std::printf ("wrote %s after %.2f s of audio, %d words heard\n", argv[2], (double) total / reader->sampleRate,
                 processor.feed.wordsHeard.load());
    return 0;
}
