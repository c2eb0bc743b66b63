#pragma once

// What the renderer's file tests share: a scratch folder, audio files written and read back,
// and the built executable run as a user would run it.
#include "TestSignals.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace clitest
{

struct TempDir
{
    juce::File dir = juce::File::createTempFile ("elocita-cli");
    TempDir()
    {
        dir.createDirectory();
        ::chmod (dir.getFullPathName().toRawUTF8(), 0777); // a test may run the renderer unprivileged
    }
    ~TempDir() { dir.deleteRecursively(); }
    juce::File operator/ (const char* name) const { return dir.getChildFile (name); }

    // The names in the folder itself, sorted.
    juce::StringArray names() const
    {
        juce::StringArray result;
        for (const auto& f : dir.findChildFiles (juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no))
            result.add (f.getFileName());
        result.sort (false);
        return result;
    }
};

// In the format the extension names; the folder is made when missing.
inline void writeAudio (const juce::File& file, const std::vector<testsig::Signal>& channels, double rate, int bits = 16,
                        const juce::StringPairArray& metadata = {})
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    auto* format = formats.findFormatForFileExtension (file.getFileExtension());
    ASSERT_NE (format, nullptr);
    file.deleteFile();
    file.getParentDirectory().createDirectory();
    auto stream = file.createOutputStream();
    ASSERT_NE (stream, nullptr);
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format->createWriterFor (stream.get(), rate, (unsigned) channels.size(), bits, metadata, 0));
    ASSERT_NE (writer, nullptr);
    stream.release();
    juce::AudioBuffer<float> buffer ((int) channels.size(), (int) channels[0].size());
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        buffer.copyFrom (ch, 0, channels[(size_t) ch].data(), buffer.getNumSamples());
    writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
}

// Empty when JUCE cannot read the file; its rate goes to `rate` when asked for.
inline juce::AudioBuffer<float> readAudio (const juce::File& file, double* rate = nullptr)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
        return {};
    if (rate != nullptr)
        *rate = reader->sampleRate;
    juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
    return buffer;
}

struct Run
{
    int exitCode = -1;
    juce::String output; // stdout and stderr
};

// The built renderer with these arguments; unprivileged runs it as nobody.
inline Run runCli (const juce::StringArray& args, bool unprivileged = false)
{
    juce::StringArray command;
    if (unprivileged)
        command.addArray ({ "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups" });
    command.add (ELOCITA_CLI_PATH);
    command.addArray (args);
    juce::ChildProcess child;
    Run run;
    if (! child.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return run;
    run.output = child.readAllProcessOutput();
    child.waitForProcessToFinish (120000);
    run.exitCode = (int) child.getExitCode();
    return run;
}

} // namespace clitest
