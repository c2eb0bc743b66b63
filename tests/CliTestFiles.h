#pragma once

// What the renderer's file tests share: a scratch folder, audio files written and read back,
// and the built executable run as a user would run it.
#include "ChildRun.h"
#include "TestSignals.h"
#include "render/Renderer.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <ebur128.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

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

// The words of a command line as bytes: JUCE's strings hold UTF-8.
inline std::vector<std::string> words (const juce::StringArray& command)
{
    std::vector<std::string> result;
    for (const auto& word : command)
        result.push_back (word.toStdString());
    return result;
}

// The exit status of a command; -1 when it did not start or a signal ended it (never a pass).
inline int runTool (const juce::StringArray& command) { return testsupport::runChild (words (command), 60000).exitCode; }

inline void encodeMp3 (const juce::File& wav, const juce::File& mp3, const juce::StringArray& lameOptions)
{
    juce::StringArray command { "lame", "--quiet" };
    command.addArray (lameOptions);
    command.addArray ({ wav.getFullPathName(), mp3.getFullPathName() });
    ASSERT_EQ (runTool (command), 0) << "lame (Debian package lame, installed by scripts/setup.sh) failed: "
                                     << command.joinIntoString (" ");
}

// Every process at 0: the chain passes the audio through, so the output is the input as read.
inline cli::Outcome renderTransparent (const juce::File& input, const juce::File& output, bool salvage = false)
{
    cli::Options o;
    o.inputPath = input.getFullPathName();
    o.outputPath = output.getFullPathName();
    o.overwrite = true;
    o.salvage = salvage;
    for (auto* id : params::amounts)
        o.settings.emplace_back (id, 0.0f);
    return cli::render (o);
}

struct Run
{
    int exitCode = -1; // -1 when a signal ended it, so that no expected status matches a crash
    int signal = 0;
    juce::String output; // stdout and stderr, then how it ended when a signal or the time did
    std::string bytes; // stdout and stderr as written
};

// The built renderer with these arguments (bytes, as a shell passes them); unprivileged runs it
// as nobody.
inline Run runCliBytes (const std::vector<std::string>& args, bool unprivileged = false, const std::string& folder = {})
{
    std::vector<std::string> command;
    if (unprivileged)
        command = { "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups" };
    command.push_back (ELOCITA_CLI_PATH);
    command.insert (command.end(), args.begin(), args.end());
    const auto ending = testsupport::runChild (command, 120000, folder);
    Run run;
    run.exitCode = ending.timedOut ? -1 : ending.exitCode;
    run.signal = ending.signal;
    run.bytes = ending.output;
    run.output = juce::String::fromUTF8 (ending.output.data(), (int) ending.output.size());
    if (ending.signal != 0 || ending.timedOut)
        run.output << "\n[elocita " << ending.describe() << "]";
    return run;
}

inline Run runCli (const juce::StringArray& args, bool unprivileged = false) { return runCliBytes (words (args), unprivileged); }

// The built renderer started in a child of its own, its stdout and stderr into `log` (or into
// the descriptor `into` when one is given); `prepare` runs in the child before exec. The signals
// a test sends or causes start at their defaults there, whatever the test runner set.
inline pid_t startCli (const juce::StringArray& args, const juce::File& log, int into = -1, const std::function<void()>& prepare = {})
{
    std::vector<std::string> words { ELOCITA_CLI_PATH };
    for (const auto& a : args)
        words.push_back (a.toStdString());
    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back (w.data());
    argv.push_back (nullptr);
    const auto logPath = log.getFullPathName().toStdString();

    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    const int out = into >= 0 ? into : ::open (logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2 (out, 1);
    ::dup2 (out, 2);
    for (const int s : { SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ })
        std::signal (s, SIG_DFL);
    sigset_t none;
    sigemptyset (&none);
    ::sigprocmask (SIG_SETMASK, &none, nullptr);
    if (prepare)
        prepare();
    ::execv (ELOCITA_CLI_PATH, argv.data());
    ::_exit (127);
}

// How a child ended: its exit code, or the signal that ended it.
struct Ending
{
    int exitCode = -1, signal = 0;
};

inline Ending waitFor (pid_t pid)
{
    int status = 0;
    if (::waitpid (pid, &status, 0) != pid)
        return {};
    if (WIFSIGNALED (status))
        return { -1, WTERMSIG (status) };
    return { WEXITSTATUS (status), 0 };
}

// The names of temporary files anywhere below a folder.
inline juce::StringArray temporariesIn (const juce::File& folder)
{
    juce::StringArray found;
    for (const auto& f : folder.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no))
        if (f.getFileName().contains (".elocita-tmp-"))
            found.add (f.getRelativePathFrom (folder));
    return found;
}

// The written file as libebur128 reads it, never through the renderer's own meter: the integrated
// loudness, the largest 4x true peak of its channels and each channel's mean.
struct Measured
{
    double lufs = 0, truePeakDb = 0;
    std::vector<double> mean; // per channel
};

inline Measured measure (const juce::File& file)
{
    double rate = 0;
    const auto audio = readAudio (file, &rate);
    Measured m;
    const int channels = audio.getNumChannels(), n = audio.getNumSamples();
    auto* st = ebur128_init ((unsigned) channels, (unsigned long) rate, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
    std::vector<float> frames ((size_t) (n * channels));
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < channels; ++c)
            frames[(size_t) (i * channels + c)] = audio.getSample (c, i);
    ebur128_add_frames_float (st, frames.data(), (size_t) n);
    ebur128_loudness_global (st, &m.lufs);
    double peak = 0;
    for (int c = 0; c < channels; ++c)
    {
        double p = 0;
        ebur128_true_peak (st, (unsigned) c, &p);
        peak = std::max (peak, p);
        double sum = 0;
        for (int i = 0; i < n; ++i)
            sum += audio.getSample (c, i);
        m.mean.push_back (sum / n);
    }
    ebur128_destroy (&st);
    m.truePeakDb = 20.0 * std::log10 (peak);
    return m;
}

} // namespace clitest
