// Runs a sound file through the built VST3 as a host does and writes what came out, for the
// comparison of the Windows build with the Linux one (scripts/ci-windows.sh):
//     elocita_vst3_render PLUGIN INPUT.wav PROGRAM BLOCK OUT.raw STATE.bin
// PLUGIN is the bundle on Linux and the DLL inside it on Windows; PROGRAM is a factory preset's
// index; OUT.raw holds the output as 32-bit floats, channel after channel; STATE.bin the
// plug-in's saved state after the render.
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <cstdio>

namespace
{
int fail (const juce::String& message)
{
    std::fprintf (stderr, "elocita_vst3_render: %s\n", message.toRawUTF8());
    return 1;
}

bool writeAll (const juce::File& file, const void* data, size_t bytes)
{
    file.deleteFile();
    juce::FileOutputStream out (file);
    return out.openedOk() && out.write (data, bytes) && (out.flush(), out.getStatus().wasOk());
}
} // namespace

int main (int argc, char* argv[])
{
    if (argc != 7)
        return fail ("usage: PLUGIN INPUT.wav PROGRAM BLOCK OUT.raw STATE.bin");
    const juce::ScopedJuceInitialiser_GUI juce;
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto plugin = cwd.getChildFile (argv[1]), input = cwd.getChildFile (argv[2]);
    const int program = juce::String (argv[3]).getIntValue(), block = juce::String (argv[4]).getIntValue();

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (input));
    if (reader == nullptr)
        return fail ("cannot read " + input.getFullPathName());
    const int channels = 2, length = (int) reader->lengthInSamples;
    juce::AudioBuffer<float> audio (channels, length);
    reader->read (&audio, 0, length, 0, true, true);

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, plugin.getFullPathName());
    if (types.isEmpty())
        return fail ("no plug-in in " + plugin.getFullPathName());
    juce::String error;
    auto instance = format.createInstanceFromDescription (*types[0], reader->sampleRate, block, error);
    if (instance == nullptr)
        return fail (error);

    instance->setPlayConfigDetails (channels, channels, reader->sampleRate, block);
    instance->prepareToPlay (reader->sampleRate, block);
    instance->setCurrentProgram (program);
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> buffer (channels, block);
    for (int at = 0; at < length; at += block)
    {
        const int n = juce::jmin (block, length - at);
        buffer.setSize (channels, n, false, false, true);
        for (int ch = 0; ch < channels; ++ch)
            buffer.copyFrom (ch, 0, audio, ch, at, n);
        instance->processBlock (buffer, midi);
        for (int ch = 0; ch < channels; ++ch)
            audio.copyFrom (ch, at, buffer, ch, 0, n);
    }
    instance->releaseResources();

    juce::MemoryBlock samples;
    for (int ch = 0; ch < channels; ++ch)
        samples.append (audio.getReadPointer (ch), (size_t) length * sizeof (float));
    juce::MemoryBlock state;
    instance->getStateInformation (state);
    if (! writeAll (cwd.getChildFile (argv[5]), samples.getData(), samples.getSize())
        || ! writeAll (cwd.getChildFile (argv[6]), state.getData(), state.getSize()))
        return fail ("cannot write the results");
    instance.reset();
    return 0;
}
