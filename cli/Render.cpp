#include "Render.h"

#include "PluginProcessor.h"

#include <filesystem>
#include <system_error>

namespace cli
{

namespace
{
    juce::File fileFromArgument (const juce::String& path)
    {
        return juce::File::getCurrentWorkingDirectory().getChildFile (path);
    }

    // True when both paths name the same file, also through links.
    bool sameFile (const juce::File& a, const juce::File& b)
    {
        if (a == b)
            return true;

        std::error_code error;
        const std::filesystem::path pa (a.getFullPathName().toStdString()), pb (b.getFullPathName().toStdString());
        return std::filesystem::exists (pb, error) && std::filesystem::equivalent (pa, pb, error);
    }

    int chooseBitDepth (juce::AudioFormat& format, int inputBits)
    {
        const auto depths = format.getPossibleBitDepths();
        if (depths.isEmpty())
            return inputBits;
        if (depths.contains (inputBits))
            return inputBits;
        return depths[depths.size() - 1];
    }
} // namespace

juce::String usageText()
{
    return "Usage: elocita [options] INPUT OUTPUT\n"
           "\n"
           "Runs an audio file through the Elocita vocal clarity processing and writes the\n"
           "result. The output is aligned with the input (the 0.2 s lookahead is removed)\n"
           "and has the same length, sample rate and channel count. INPUT may be WAV, AIFF,\n"
           "FLAC or Ogg Vorbis, mono or stereo; the OUTPUT extension chooses its format\n"
           "(.wav, .aif/.aiff, .flac, .ogg). The input file is never overwritten; the\n"
           "output is written to a temporary file first and moved into place when complete.\n"
           "\n"
           "Options:\n"
           "  -p, --preset P      load a factory preset first, by number or by name\n"
           "  -s, --set ID=VALUE  set a parameter to a plain value, after the preset\n"
           "                      (ids: even endings s p breaths consonants voice listen\n"
           "                       mix output gain_match compare; voice 0 = low, 1 = high)\n"
           "  -b, --block N       host block size in samples (1 to 65536, default 512)\n"
           "  -q, --quiet         print nothing but errors\n"
           "  -h, --help          show this help\n"
           "      --version       show the version\n"
           "\n"
           "Exit status: 0 on success, 1 when a file cannot be read or written,\n"
           "2 when the command line is wrong.\n";
}

ParseResult parseArguments (const juce::StringArray& args)
{
    ParseResult result;
    auto& o = result.options;
    juce::StringArray positional;

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];

        auto takeValue = [&] (juce::String& into) -> bool
        {
            if (i + 1 >= args.size())
            {
                result.error = "option '" + arg + "' needs a value";
                return false;
            }
            into = args[++i];
            return true;
        };

        if (arg == "-h" || arg == "--help")
        {
            o.help = true;
        }
        else if (arg == "--version")
        {
            o.version = true;
        }
        else if (arg == "-q" || arg == "--quiet")
        {
            o.quiet = true;
        }
        else if (arg == "-p" || arg == "--preset")
        {
            if (! takeValue (o.preset))
                return result;
        }
        else if (arg == "-b" || arg == "--block")
        {
            juce::String text;
            if (! takeValue (text))
                return result;

            const auto trimmed = text.trim();
            if (! trimmed.containsOnly ("0123456789") || trimmed.isEmpty() || trimmed.length() > 6
                || trimmed.getIntValue() < 1 || trimmed.getIntValue() > 65536)
            {
                result.error = "block size '" + text + "' is not a whole number from 1 to 65536";
                return result;
            }
            o.blockSize = trimmed.getIntValue();
        }
        else if (arg == "-s" || arg == "--set")
        {
            juce::String text;
            if (! takeValue (text))
                return result;

            const auto id = text.upToFirstOccurrenceOf ("=", false, false).trim();
            const auto value = text.fromFirstOccurrenceOf ("=", false, false).trim();
            if (! text.contains ("=") || id.isEmpty() || value.isEmpty()
                || ! value.containsOnly ("0123456789.-+eE") || ! std::isfinite (value.getDoubleValue()))
            {
                result.error = "setting '" + text + "' is not of the form ID=NUMBER";
                return result;
            }
            o.settings.emplace_back (id, value.getFloatValue());
        }
        else if (arg.startsWith ("-") && arg.length() > 1)
        {
            result.error = "unknown option '" + arg + "'";
            return result;
        }
        else
        {
            positional.add (arg);
        }
    }

    if (o.help || o.version)
        return result;

    if (positional.size() != 2)
    {
        result.error = positional.size() < 2 ? "expected an input and an output file"
                                             : "too many arguments: expected an input and an output file";
        return result;
    }

    o.inputPath = positional[0];
    o.outputPath = positional[1];
    return result;
}

juce::String applySettings (ElocitaProcessor& processor, const Options& options)
{
    if (options.preset.isNotEmpty())
    {
        int index = -1;
        const auto wanted = options.preset.trim();

        if (wanted.containsOnly ("0123456789"))
        {
            index = wanted.getIntValue();
            if (index >= processor.getNumPrograms() || processor.getProgramName (index).isEmpty())
                index = -1;
        }
        else
        {
            for (int i = 0; i < processor.getNumPrograms(); ++i)
            {
                const auto name = processor.getProgramName (i);
                if (name.equalsIgnoreCase (wanted) || name.fromFirstOccurrenceOf (": ", false, false).equalsIgnoreCase (wanted))
                    index = i;
            }
        }

        if (index < 0)
            return "unknown preset '" + options.preset + "'";

        processor.setCurrentProgram (index);
    }

    for (const auto& [id, value] : options.settings)
    {
        auto* parameter = processor.parameters.getParameter (id);
        if (parameter == nullptr)
            return "unknown parameter '" + id + "'";

        const auto range = processor.parameters.getParameterRange (id);
        if (value < range.start || value > range.end)
            return "value " + juce::String (value) + " for '" + id + "' is outside " + juce::String (range.start)
                   + " to " + juce::String (range.end);

        parameter->setValueNotifyingHost (range.convertTo0to1 (value));
    }

    return {};
}

Outcome render (const Options& options, const Progress& progress)
{
    const auto inputFile = fileFromArgument (options.inputPath);
    const auto outputFile = fileFromArgument (options.outputPath);

    if (! inputFile.existsAsFile())
        return { exitFailure, "cannot find input file '" + options.inputPath + "'" };

    if (sameFile (inputFile, outputFile))
        return { exitUsage, "refusing to overwrite the input file '" + options.inputPath + "': choose another output path" };

    if (outputFile.isDirectory())
        return { exitUsage, "output '" + options.outputPath + "' is a folder" };

    if (! outputFile.getParentDirectory().isDirectory())
        return { exitFailure, "output folder '" + outputFile.getParentDirectory().getFullPathName() + "' does not exist" };

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    auto* outputFormat = formats.findFormatForFileExtension (outputFile.getFileExtension());
    if (outputFormat == nullptr || outputFile.getFileExtension().isEmpty())
        return { exitUsage, "unknown output format '" + outputFile.getFileExtension()
                                + "': use .wav, .aif, .aiff, .flac or .ogg" };

    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (inputFile));
    if (reader == nullptr)
        return { exitFailure, "cannot read '" + options.inputPath
                                  + "': not an audio file in a format elocita reads (WAV, AIFF, FLAC, Ogg Vorbis)" };

    const int channels = (int) reader->numChannels;
    const double sampleRate = reader->sampleRate;
    const auto length = reader->lengthInSamples;

    if (channels < 1 || channels > 2)
        return { exitFailure, "'" + options.inputPath + "' has " + juce::String (channels)
                                  + " channels: only mono and stereo files are supported" };

    if (! (sampleRate >= 8000.0 && sampleRate <= 384000.0))
        return { exitFailure, "'" + options.inputPath + "' has an unsupported sample rate of " + juce::String (sampleRate) + " Hz" };

    ElocitaProcessor processor;

    juce::AudioProcessor::BusesLayout layout;
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    if (! processor.setBusesLayout (layout))
        return { exitFailure, "the processor refused a " + juce::String (channels) + "-channel layout" };

    if (const auto error = applySettings (processor, options); error.isNotEmpty())
        return { exitUsage, error };

    const int blockSize = options.blockSize;
    processor.prepareToPlay (sampleRate, blockSize);
    const auto latency = (juce::int64) processor.getLatencySamples();

    // Written next to the output and moved into place only when complete.
    juce::TemporaryFile temp (outputFile);
    std::unique_ptr<juce::AudioFormatWriter> writer;
    {
        auto stream = temp.getFile().createOutputStream();
        if (stream == nullptr)
            return { exitFailure, "cannot write to '" + outputFile.getParentDirectory().getFullPathName() + "'" };

        const int bits = chooseBitDepth (*outputFormat, reader->usesFloatingPointData ? 32 : (int) reader->bitsPerSample);
        const auto qualities = outputFormat->getQualityOptions();
        const int quality = qualities.isEmpty() ? 0 : juce::jmin (qualities.size() - 1, qualities.size() * 2 / 3);

        writer.reset (outputFormat->createWriterFor (stream.get(), sampleRate, (unsigned int) channels, bits, {}, quality));
        if (writer == nullptr)
            return { exitFailure, "cannot write " + outputFormat->getFormatName() + " with " + juce::String (channels)
                                      + " channels at " + juce::String (sampleRate) + " Hz" };
        stream.release(); // the writer owns it now
    }

    juce::AudioBuffer<float> buffer (channels, blockSize);
    juce::MidiBuffer midi;
    const auto total = length + latency;
    juce::int64 written = 0;

    // The first latency samples out are the lookahead's silence: drop them, and feed as many
    // zeros after the end so the output keeps the input's length.
    for (juce::int64 pos = 0; pos < total; pos += blockSize)
    {
        const int n = (int) std::min<juce::int64> (blockSize, total - pos);
        buffer.setSize (channels, n, false, false, true);
        buffer.clear();

        if (pos < length)
        {
            const int fromFile = (int) std::min<juce::int64> (n, length - pos);
            if (! reader->read (&buffer, 0, fromFile, pos, true, channels > 1))
                return { exitFailure, "reading '" + options.inputPath + "' failed" };
        }

        processor.processBlock (buffer, midi);

        const auto keepFrom = std::max<juce::int64> (0, latency - pos);
        if (keepFrom < n)
        {
            const int count = (int) std::min<juce::int64> (n - keepFrom, length - written);
            if (count > 0)
            {
                if (! writer->writeFromAudioSampleBuffer (buffer, (int) keepFrom, count))
                    return { exitFailure, "writing '" + options.outputPath + "' failed (disk full?)" };
                written += count;
            }
        }

        if (progress)
            progress ((double) std::min (pos + n, total) / (double) std::max<juce::int64> (1, total));
    }

    writer.reset(); // flushes and closes the temporary file

    if (! temp.overwriteTargetFileWithTemporary())
        return { exitFailure, "cannot move the result into '" + options.outputPath + "'" };

    return { exitOk, "wrote " + options.outputPath + " (" + juce::String (written) + " samples, "
                         + juce::String (sampleRate, 0) + " Hz, " + juce::String (channels) + " ch)" };
}

} // namespace cli
