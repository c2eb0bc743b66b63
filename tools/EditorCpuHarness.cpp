// Shows the editor in a window on the current display for a while, optionally with a sound file
// flowing through the processor in real time (looped), so that the cost of the window can be read
// from /proc by tools/editor-cpu.sh:
//
//     elocita_editor_cpu <seconds> [voice.wav]
//
// Without a file nothing is processed, like a host with its transport stopped. The audio runs on
// its own thread at the file's rate in blocks of 512, as a host's audio thread would.

#include "XErrors.h"
#include "plugin/PluginProcessor.h"
#include "ui/PluginEditor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf (stderr, "usage: elocita_editor_cpu <seconds> [sound file]\n");
        return 2;
    }

    const auto seconds = juce::String (argv[1]).getDoubleValue();
    juce::ScopedJuceInitialiser_GUI gui;
    ignoreXErrors();

    juce::AudioBuffer<float> audio;
    double rate = 48000.0;
    if (argc > 2)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (juce::File (argv[2])));
        if (reader == nullptr || reader->lengthInSamples <= 0)
        {
            std::fprintf (stderr, "cannot read %s\n", argv[2]);
            return 1;
        }
        rate = reader->sampleRate;
        audio.setSize (2, (int) reader->lengthInSamples);
        reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
        if (reader->numChannels == 1)
            audio.copyFrom (1, 0, audio, 0, 0, audio.getNumSamples());
    }

    constexpr int block = 512;
    ElocitaProcessor processor;
    processor.setPlayConfigDetails (2, 2, rate, block);
    processor.prepareToPlay (rate, block);

    auto editor = std::unique_ptr<juce::AudioProcessorEditor> (processor.createEditor());
    editor->addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
    editor->setVisible (true);

    std::atomic<bool> running { true };
    std::thread host;
    if (audio.getNumSamples() > 0)
    {
        host = std::thread (
            [&]
            {
                juce::AudioBuffer<float> buffer (2, block);
                juce::MidiBuffer midi;
                const auto start = std::chrono::steady_clock::now();
                long long blocks = 0;
                int pos = 0;
                while (running.load())
                {
                    for (int ch = 0; ch < 2; ++ch)
                        for (int i = 0; i < block; ++i)
                            buffer.setSample (ch, i, audio.getSample (ch, (pos + i) % audio.getNumSamples()));
                    pos = (pos + block) % audio.getNumSamples();
                    processor.processBlock (buffer, midi);

                    ++blocks;
                    std::this_thread::sleep_until (start + std::chrono::duration<double> ((double) blocks * block / rate));
                }
            });
    }

    // The blocking loop, as an application runs it (runDispatchLoopUntil polls every millisecond).
    juce::Timer::callAfterDelay ((int) (seconds * 1000.0), [] { juce::MessageManager::getInstance()->stopDispatchLoop(); });
    juce::MessageManager::getInstance()->runDispatchLoop();

    running = false;
    if (host.joinable())
        host.join();

    std::printf ("%d words heard\n", processor.feed.wordsHeard.load());
    editor.reset();
    return 0;
}
