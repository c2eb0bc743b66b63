#include "Render.h"

#include "Input.h"
#include "Loudness.h"
#include "Output.h"
#include "PluginProcessor.h"
#include "Report.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace cli
{

namespace
{
    juce::File fileFromArgument (const juce::String& path) { return juce::File::getCurrentWorkingDirectory().getChildFile (path); }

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

    // Processors are built one at a time: JUCE's parameter trees and timers share process-wide
    // singletons that are not meant to be set up from several threads at once.
    std::mutex& setupMutex()
    {
        static std::mutex m;
        return m;
    }

    double dbOf (double gain) { return gain > 0.0 ? 20.0 * std::log10 (gain) : -200.0; }

    // JUCE 7's WAV writer always tags 32-bit data as float. Written as integers through the
    // integer path, the file only needs its format tag set back to PCM.
    bool markWavAsIntegerPcm (const juce::File& file)
    {
        juce::FileInputStream in (file);
        if (in.failedToOpen())
            return false;
        juce::int64 pos = 12, tagAt = -1, subFormatAt = -1;
        while (pos + 8 <= in.getTotalLength())
        {
            char id[4];
            in.setPosition (pos);
            in.read (id, 4);
            const auto size = (juce::int64) (juce::uint32) in.readInt();
            if (std::memcmp (id, "fmt ", 4) == 0)
            {
                tagAt = pos + 8;
                const auto tag = (juce::uint16) in.readShort();
                if (tag == 0xFFFE && size >= 40)
                    subFormatAt = pos + 8 + 24;
                break;
            }
            pos += 8 + size + (size & 1);
        }
        if (tagAt < 0)
            return false;

        juce::FileOutputStream out (file);
        if (out.failedToOpen())
            return false;
        if (subFormatAt < 0)
        {
            out.setPosition (tagAt);
            out.writeShort (1);
        }
        else
        {
            out.setPosition (subFormatAt);
            out.writeInt (1);
        }
        out.flush();
        return out.getStatus().wasOk();
    }

    // Sends output samples to a writer: counts what lies beyond full scale and converts 32-bit
    // integer output by hand (see markWavAsIntegerPcm).
    struct Sink
    {
        juce::AudioFormatWriter& writer;
        bool int32Pcm = false;
        RenderStats& stats;
        LoudnessMeter* meter = nullptr;
        float peak = 0.0f;
        std::vector<std::vector<int>> ints;

        bool write (const float* const* channels, int numChannels, int n)
        {
            for (int c = 0; c < numChannels; ++c)
                for (int i = 0; i < n; ++i)
                {
                    const auto a = std::abs (channels[c][i]);
                    peak = std::max (peak, a);
                    if (a > 1.0f)
                        ++stats.clippedSamples;
                }

            if (meter != nullptr)
                meter->add (channels, numChannels, n);

            if (! int32Pcm)
                return writer.writeFromFloatArrays (channels, numChannels, n);

            ints.resize ((size_t) numChannels);
            std::vector<const int*> pointers ((size_t) numChannels + 1, nullptr);
            for (int c = 0; c < numChannels; ++c)
            {
                auto& v = ints[(size_t) c];
                v.resize ((size_t) n);
                for (int i = 0; i < n; ++i)
                {
                    const double s = channels[c][i];
                    v[(size_t) i] = s >= 1.0    ? std::numeric_limits<int>::max()
                                    : s <= -1.0 ? std::numeric_limits<int>::min()
                                                : juce::roundToInt (s * std::numeric_limits<int>::max());
                }
                pointers[(size_t) c] = v.data();
            }
            return writer.write (pointers.data(), n);
        }
    };
} // namespace

juce::File sideFile (const Options& options, bool requested, const juce::String& path, const char* extension)
{
    if (! requested)
        return {};
    const auto output = fileFromArgument (options.outputPath);
    if (path.isEmpty())
        return output.withFileExtension (extension);
    const auto file = fileFromArgument (path);
    return file.isDirectory() ? file.getChildFile (output.getFileNameWithoutExtension() + extension) : file;
}

Outcome render (const Options& options, const Progress& progress)
{
    const auto startTime = std::chrono::steady_clock::now();
    const auto inputFile = fileFromArgument (options.inputPath);
    const auto outputFile = fileFromArgument (options.outputPath);
    const auto& shownIn = options.inputPath;

    if (! inputFile.exists())
        return { exitFailure, "cannot find input file '" + shownIn + "'", {}, {} };

    if (sameFile (inputFile, outputFile))
        return { exitUsage, "refusing to overwrite the input file '" + shownIn + "': choose another output path", {}, {} };

    if (outputFile.isDirectory())
        return { exitUsage, "output '" + options.outputPath + "' is a folder", {}, {} };

    if (! outputFile.getParentDirectory().isDirectory())
        return { exitFailure, "output folder '" + outputFile.getParentDirectory().getFullPathName() + "' does not exist", {}, {} };

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    auto* outputFormat = formats.findFormatForFileExtension (outputFile.getFileExtension());
    if (outputFormat == nullptr || outputFile.getFileExtension().isEmpty() || ! outputFormat->canDoStereo())
        return { exitUsage, "unknown output format '" + outputFile.getFileExtension() + "': use .wav, .aif, .aiff, .flac or .ogg", {}, {} };

    // Every target is checked before any work, so that a refusal costs nothing.
    const auto reportFile = sideFile (options, options.report, options.reportPath, ".json");
    const auto labelsFile = sideFile (options, options.labels, options.labelsPath, ".txt");
    const auto mapFile = sideFile (options, options.map, options.mapPath, ".png");
    for (const auto& target : { outputFile, reportFile, labelsFile, mapFile })
    {
        if (target == juce::File())
            continue;
        if (target != outputFile && (sameFile (inputFile, target) || target == outputFile))
            return { exitUsage, "'" + target.getFullPathName() + "' would replace the input or the output", {}, {} };
        if (const auto problem =
                checkTarget (target, options.overwrite, target == outputFile ? options.outputPath : target.getFullPathName());
            problem.isNotEmpty())
            return { exitFailure, problem, {}, {} };
    }

    const auto check = checkInput (inputFile);
    if (check.error.isNotEmpty())
        return { exitFailure, "cannot read '" + shownIn + "': " + check.error, {}, {} };

    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (inputFile));
    if (reader == nullptr)
        return { exitFailure,
                 "cannot read '" + shownIn + "': not an audio file in a format elocita reads (WAV, AIFF, FLAC, Ogg Vorbis, MP3)",
                 {},
                 {} };

    Outcome outcome;
    auto& stats = outcome.stats;
    stats.inputPath = options.inputPath;
    stats.outputPath = options.outputPath;

    const int channels = (int) reader->numChannels;
    const double sampleRate = reader->sampleRate;
    auto length = reader->lengthInSamples;

    if (channels < 1 || channels > 2)
        return {
            exitFailure, "'" + shownIn + "' has " + juce::String (channels) + " channels: only mono and stereo files are supported", {}, {}
        };

    if (! (sampleRate >= 8000.0 && sampleRate <= 384000.0))
        return { exitFailure, "'" + shownIn + "' has an unsupported sample rate of " + juce::String (sampleRate) + " Hz", {}, {} };

    // The output length comes from what actually decodes, never from the header alone.
    if (check.decodableFrames >= 0)
        length = std::min (length, check.decodableFrames);

    if (check.damage.isNotEmpty())
    {
        const auto decodable = describeTime ((double) length / sampleRate);
        if (length <= 0)
            return { exitFailure, "'" + shownIn + "' is damaged: " + check.damage + "; nothing of it decodes", {}, {} };
        if (! options.salvage)
            return { exitFailure,
                     "'" + shownIn + "' is damaged: " + check.damage + "; nothing written (--salvage renders the " + decodable +
                         " that decode)",
                     {},
                     {} };
        const auto declared = std::max (check.declaredFrames, length);
        stats.missingFrames = declared - length;
        outcome.notes.add ("salvaged '" + shownIn + "': rendered " + decodable + ", " +
                           describeTime ((double) stats.missingFrames / sampleRate) + " missing (" + check.damage + ")");
    }

    const int blockSize = options.blockSize;
    std::unique_ptr<ElocitaProcessor> processorOwner;
    auto& processor = [&]() -> ElocitaProcessor&
    {
        std::lock_guard<std::mutex> lock (setupMutex());
        processorOwner = std::make_unique<ElocitaProcessor>();
        return *processorOwner;
    }();
    {
        std::lock_guard<std::mutex> lock (setupMutex());

        juce::AudioProcessor::BusesLayout layout;
        const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        if (! processor.setBusesLayout (layout))
            return { exitFailure, "the processor refused a " + juce::String (channels) + "-channel layout", {}, {} };

        if (const auto error = applySettings (processor, options); error.isNotEmpty())
            return { exitUsage, error, {}, {} };

        processor.prepareToPlay (sampleRate, blockSize);
    }
    const auto latency = (juce::int64) processor.getLatencySamples();
    stats.sampleRate = sampleRate;
    stats.channels = channels;
    stats.hopSize = std::max (16, (int) std::lround (sampleRate / 750.0));
    stats.preset = options.preset.isEmpty() ? juce::String() : processor.getProgramName (processor.getCurrentProgram());
    stats.settings = currentSettings (processor);

    const bool measure = options.report || options.loudnessLufs.has_value();
    std::unique_ptr<LoudnessMeter> inputMeter;
    if (options.report)
        inputMeter = std::make_unique<LoudnessMeter> (channels, sampleRate);

    // The whole chain, output aligned with the input: the first latency samples out are the
    // lookahead's silence and are dropped; as many zeros go in after the end.
    // Each block's new word-map entries are collected; a block never writes a whole ring of them.
    const auto entrySamples = (juce::int64) stats.hopSize * 4;
    const int feedBlock = (int) std::min<juce::int64> (blockSize, entrySamples * (ElocitaProcessor::mapSize / 2));
    int mapRead = processor.mapWrite.load();
    const auto maxEntries = (size_t) ((length + entrySamples - 1) / entrySamples);
    stats.map.reserve (maxEntries);

    auto collectMap = [&]
    {
        const int write = processor.mapWrite.load();
        const auto phraseDb = processor.phraseLevelDb.load();
        const auto words = processor.wordsHeard.load();
        for (; mapRead != write; mapRead = (mapRead + 1) % ElocitaProcessor::mapSize)
        {
            if (stats.map.size() >= maxEntries)
                continue;
            const auto i = (size_t) mapRead;
            stats.map.push_back (
                { processor.mapLevelDb[i].load (std::memory_order_relaxed), processor.mapWordGainDb[i].load (std::memory_order_relaxed),
                  processor.mapSDb[i].load (std::memory_order_relaxed), processor.mapPDb[i].load (std::memory_order_relaxed),
                  processor.mapFlags[i].load (std::memory_order_relaxed), processor.mapMarker[i].load (std::memory_order_relaxed), phraseDb,
                  words });
        }
    };

    using Consumer = std::function<bool (const float* const*, int)>;
    const double passShare = options.loudnessLufs ? 0.8 : 1.0;

    auto runChain = [&] (const Consumer& consume) -> juce::String
    {
        juce::AudioBuffer<float> buffer (channels, blockSize);
        juce::MidiBuffer midi;
        const auto total = length + latency;
        juce::int64 written = 0;

        for (juce::int64 pos = 0; pos < total;)
        {
            const int n = (int) std::min<juce::int64> (feedBlock, total - pos);
            buffer.setSize (channels, n, false, false, true);
            buffer.clear();

            if (pos < length)
            {
                const int fromFile = (int) std::min<juce::int64> (n, length - pos);
                if (! reader->read (&buffer, 0, fromFile, pos, true, channels > 1))
                    return "reading '" + shownIn + "' failed";
                if (inputMeter != nullptr)
                    inputMeter->add (buffer.getArrayOfReadPointers(), channels, fromFile);
            }

            processor.processBlock (buffer, midi);
            collectMap();

            const auto keepFrom = std::max<juce::int64> (0, latency - pos);
            if (keepFrom < n)
            {
                const int count = (int) std::min<juce::int64> (n - keepFrom, length - written);
                if (count > 0)
                {
                    const float* pointers[2] = { buffer.getReadPointer (0, (int) keepFrom),
                                                 buffer.getReadPointer (channels - 1, (int) keepFrom) };
                    if (! consume (pointers, count))
                        return "writing '" + options.outputPath + "' failed (disk full?)";
                    written += count;
                }
            }

            pos += n;
            if (progress)
                progress (passShare * (double) std::min (pos, total) / (double) std::max<juce::int64> (1, total));
        }
        return {};
    };

    // The output file.
    SafeOutput output (outputFile, options.overwrite);
    if (! output.ok())
        return { exitFailure, output.error, {}, {} };

    const bool sameFormat = outputFormat->getFormatName() == reader->getFormatName();
    const bool int32Pcm = outputFormat->getFormatName() == juce::WavAudioFormat().getFormatName() && ! reader->usesFloatingPointData &&
                          reader->bitsPerSample == 32;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    {
        auto stream = output.temporary().createOutputStream();
        if (stream == nullptr)
            return { exitFailure, "cannot write to '" + outputFile.getParentDirectory().getFullPathName() + "'", {}, {} };

        const int bits = chooseBitDepth (*outputFormat, reader->usesFloatingPointData ? 32 : (int) reader->bitsPerSample);
        const auto qualities = outputFormat->getQualityOptions();
        const int quality = qualities.isEmpty() ? 0 : juce::jmin (qualities.size() - 1, qualities.size() * 2 / 3);

        // Same format in and out: its metadata (bext, LIST/INFO, iXML, ...) comes along.
        writer.reset (outputFormat->createWriterFor (stream.get(), sampleRate, (unsigned int) channels, bits,
                                                     sameFormat ? reader->metadataValues : juce::StringPairArray(), quality));
        if (writer == nullptr)
            return { exitFailure,
                     "cannot write " + outputFormat->getFormatName() + " with " + juce::String (channels) + " channels at " +
                         juce::String (sampleRate) + " Hz",
                     {},
                     {} };
        stream.release(); // the writer owns it now
    }

    stats.floatOutput = writer->isFloatingPoint() && ! int32Pcm;
    std::unique_ptr<LoudnessMeter> outputMeter;
    if (measure)
        outputMeter = std::make_unique<LoudnessMeter> (channels, sampleRate);
    Sink sink { *writer, int32Pcm, stats, nullptr, 0.0f, {} };

    if (! options.loudnessLufs)
    {
        sink.meter = outputMeter.get();
        if (const auto error = runChain ([&] (const float* const* ch, int n) { return sink.write (ch, channels, n); }); error.isNotEmpty())
            return { exitFailure, error, {}, {} };
    }
    else
    {
        // Loudness is known only once the whole file has been processed: the processed audio
        // waits in a temporary file, then goes out with one static gain.
        SafeOutput pending (outputFile.getSiblingFile (outputFile.getFileName() + ".pass"), true);
        if (! pending.ok())
            return { exitFailure, pending.error, {}, {} };
        {
            juce::FileOutputStream raw (pending.temporary());
            std::vector<float> interleaved;
            const auto error = runChain (
                [&] (const float* const* ch, int n)
                {
                    outputMeter->add (ch, channels, n);
                    interleaved.resize ((size_t) (n * channels));
                    for (int i = 0; i < n; ++i)
                        for (int c = 0; c < channels; ++c)
                            interleaved[(size_t) (i * channels + c)] = ch[c][i];
                    return raw.write (interleaved.data(), interleaved.size() * sizeof (float));
                });
            raw.flush();
            if (error.isNotEmpty() || ! raw.getStatus().wasOk())
                return { exitFailure,
                         error.isNotEmpty() ? error : "writing a temporary file beside '" + options.outputPath + "' failed (disk full?)",
                         {},
                         {} };
        }

        const auto measured = outputMeter->integratedLufs();
        const auto peak = outputMeter->truePeakDb();
        double gainDb = 0.0;
        if (! std::isfinite (measured))
            outcome.notes.add ("'" + options.outputPath + "' is too quiet to measure its loudness: no gain applied");
        else
        {
            gainDb = *options.loudnessLufs - measured;
            if (std::isfinite (peak) && peak + gainDb > options.truePeakDb)
            {
                gainDb = options.truePeakDb - peak;
                stats.loudnessMissedDb = *options.loudnessLufs - (measured + gainDb);
                outcome.notes.add ("'" + options.outputPath + "': the true-peak ceiling of " + juce::String (options.truePeakDb, 1) +
                                   " dBTP holds the output at " + juce::String (measured + gainDb, 1) + " LUFS, " +
                                   juce::String (stats.loudnessMissedDb, 1) + " LU below the target");
            }
        }
        stats.loudnessGainDb = gainDb;

        juce::FileInputStream raw (pending.temporary());
        const auto gain = (float) std::pow (10.0, gainDb / 20.0);
        std::vector<float> interleaved ((size_t) (8192 * channels));
        juce::AudioBuffer<float> block (channels, 8192);
        for (juce::int64 done = 0; done < length;)
        {
            const int n = (int) std::min<juce::int64> (8192, length - done);
            const auto bytes = (size_t) (n * channels) * sizeof (float);
            if (raw.read (interleaved.data(), (int) bytes) != (int) bytes)
                return { exitFailure, "reading back a temporary file beside '" + options.outputPath + "' failed", {}, {} };
            for (int i = 0; i < n; ++i)
                for (int c = 0; c < channels; ++c)
                    block.setSample (c, i, interleaved[(size_t) (i * channels + c)] * gain);
            if (! sink.write (block.getArrayOfReadPointers(), channels, n))
                return { exitFailure, "writing '" + options.outputPath + "' failed (disk full?)", {}, {} };
            done += n;
            if (progress)
                progress (passShare + (1.0 - passShare) * (double) done / (double) std::max<juce::int64> (1, length));
        }
    }

    writer.reset(); // flushes and closes the temporary file
    if (int32Pcm && ! markWavAsIntegerPcm (output.temporary()))
        return { exitFailure, "writing '" + options.outputPath + "' failed", {}, {} };

    stats.frames = length;
    stats.wordsHeard = processor.wordsHeard.load();
    stats.outputPeakDb = dbOf (sink.peak);

    if (inputMeter != nullptr)
        stats.input =
            Loudness { inputMeter->integratedLufs(), inputMeter->rangeLu(), inputMeter->truePeakDb(), inputMeter->samplePeakDb() };
    if (outputMeter != nullptr)
    {
        // After a loudness gain the figures move by exactly that gain.
        const auto g = stats.loudnessGainDb.value_or (0.0);
        stats.output = Loudness { outputMeter->integratedLufs() + g, outputMeter->rangeLu(), outputMeter->truePeakDb() + g,
                                  outputMeter->samplePeakDb() + g };
    }

    if (stats.clippedSamples > 0)
        outcome.notes.add ("warning: '" + options.outputPath + "': " + juce::String (stats.clippedSamples) +
                           " samples beyond full scale (peak " + (stats.outputPeakDb >= 0 ? "+" : "") +
                           juce::String (stats.outputPeakDb, 1) + " dBFS), " +
                           (stats.floatOutput ? "kept in the float output" : "clipped in the integer output"));

    if (! output.commit())
        return { exitFailure, output.error, {}, {} };

    stats.renderSeconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - startTime).count();

    // Side files, each written whole and moved into place like the output.
    auto writeSide = [&] (const juce::File& target, const std::function<bool (const juce::File&)>& make) -> juce::String
    {
        if (target == juce::File())
            return {};
        SafeOutput side (target, options.overwrite);
        if (! side.ok())
            return side.error;
        if (! make (side.temporary()))
            return "cannot write '" + target.getFullPathName() + "'";
        return side.commit() ? juce::String() : side.error;
    };

    for (const auto& error : { writeSide (reportFile, [&] (const juce::File& f) { return f.replaceWithText (reportJson (stats)); }),
                               writeSide (labelsFile, [&] (const juce::File& f) { return f.replaceWithText (labelTrack (stats)); }),
                               writeSide (mapFile, [&] (const juce::File& f) { return writeMapPicture (stats, f); }) })
        if (error.isNotEmpty())
            return { exitFailure, error, outcome.notes, stats };

    if (progress)
        progress (1.0);

    outcome.message = "wrote " + options.outputPath + " (" + juce::String (length) + " samples, " + juce::String (sampleRate, 0) + " Hz, " +
                      juce::String (channels) + " ch)";
    if (stats.output && options.loudnessLufs)
        outcome.message << ", " << juce::String (stats.output->integratedLufs, 1) << " LUFS, " << juce::String (stats.output->truePeakDb, 1)
                        << " dBTP";
    return outcome;
}

} // namespace cli
