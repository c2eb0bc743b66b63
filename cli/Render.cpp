#include "Render.h"

#include "Input.h"
#include "Loudness.h"
#include "Output.h"
#include "PluginProcessor.h"
#include "Report.h"
#include "TruePeakLimiter.h"
#include "WavChunks.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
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

    // The processed audio of a --loudness render, kept in a temporary file as interleaved floats
    // until its loudness is known.
    struct LoudnessPass
    {
        juce::File pending;
        const Options& options;
        int channels;
        double sampleRate;
        juce::int64 length;
    };

    // One pass over the kept audio: the static gain, then the limiter when there is one, each
    // block handed to `consume`. The limiter's delay is taken out, so the pass lines up with the
    // render; without a limiter the samples are exactly the kept ones times the gain.
    juce::String gainPass (const LoudnessPass& pass, double gainDb, TruePeakLimiter* limiter,
                           const std::function<bool (const float* const*, int)>& consume, const Progress& progress)
    {
        const auto failedReading = "reading back a temporary file beside '" + pass.options.outputPath + "' failed";
        juce::FileInputStream raw (pass.pending);
        if (raw.failedToOpen())
            return failedReading;

        constexpr int blockFrames = 8192;
        const int channels = pass.channels;
        const auto gain = (float) std::pow (10.0, gainDb / 20.0);
        std::vector<float> interleaved ((size_t) (blockFrames * channels));
        juce::AudioBuffer<float> block (channels, blockFrames);

        const int latency = limiter != nullptr ? limiter->latencySamples() : 0;
        if (limiter != nullptr)
            limiter->reset();

        const auto total = pass.length + latency;
        juce::int64 fed = 0, delivered = 0;
        while (fed < total)
        {
            const int n = (int) std::min<juce::int64> (blockFrames, total - fed);
            const int fromFile = (int) std::clamp<juce::int64> (pass.length - fed, 0, n);
            block.clear();
            if (fromFile > 0)
            {
                const auto bytes = (size_t) (fromFile * channels) * sizeof (float);
                if (raw.read (interleaved.data(), (int) bytes) != (int) bytes)
                    return failedReading;
                for (int i = 0; i < fromFile; ++i)
                    for (int c = 0; c < channels; ++c)
                        block.setSample (c, i, interleaved[(size_t) (i * channels + c)] * gain);
            }
            if (limiter != nullptr)
                limiter->process (block.getArrayOfWritePointers(), channels, n);

            // The first `latency` frames out are the limiter's delay.
            const int skip = (int) std::clamp<juce::int64> (latency - fed, 0, n);
            const int count = (int) std::min<juce::int64> (n - skip, pass.length - delivered);
            fed += n;
            if (count > 0)
            {
                const float* pointers[2] = { block.getReadPointer (0, skip), block.getReadPointer (channels - 1, skip) };
                if (! consume (pointers, count))
                    return "writing '" + pass.options.outputPath + "' failed (disk full?)";
                delivered += count;
            }
            if (progress)
                progress ((double) fed / (double) std::max<juce::int64> (1, total));
        }
        return {};
    }

    // Brings the kept audio to the loudness target and writes it. One static gain does it when
    // the true peak stays under the ceiling; otherwise the limiter takes the peaks down and the
    // gain is corrected for what it took, pass by pass, until the output is within 0.1 LU of the
    // target, or the ceiling holds it below (a target louder than the ceiling allows).
    juce::String normaliseLoudness (const LoudnessPass& pass, const LoudnessMeter& processed, Sink& sink,
                                    std::unique_ptr<LoudnessMeter>& finalMeter, Outcome& outcome, const Progress& progress)
    {
        constexpr double tolerance = 0.1; // LU
        constexpr int maxPasses = 6;
        constexpr double heavyLimitingDb = 6.0;

        const auto& options = pass.options;
        auto& stats = outcome.stats;
        const auto target = *options.loudnessLufs;
        const auto measured = processed.integratedLufs();
        const auto peak = processed.truePeakDb();
        auto write = [&] (const float* const* ch, int n) { return sink.write (ch, pass.channels, n); };

        double gainDb = 0.0;
        if (! std::isfinite (measured))
            outcome.notes.add ("'" + options.outputPath + "' is too quiet to measure its loudness: no gain applied");
        else
            gainDb = target - measured;

        const bool overCeiling = std::isfinite (measured) && std::isfinite (peak) && peak + gainDb > options.truePeakDb;
        if (! overCeiling || ! options.limiter)
        {
            if (overCeiling)
            {
                gainDb = options.truePeakDb - peak;
                stats.loudnessMissedDb = target - (measured + gainDb);
                outcome.notes.add ("'" + options.outputPath + "': the true-peak ceiling of " + juce::String (options.truePeakDb, 1) +
                                   " dBTP holds the output at " + juce::String (measured + gainDb, 1) + " LUFS, " +
                                   juce::String (stats.loudnessMissedDb, 1) + " LU below the target");
            }
            stats.loudnessGainDb = gainDb;
            return gainPass (pass, gainDb, nullptr, write, progress);
        }

        TruePeakLimiter limiter;
        limiter.prepare ({ pass.sampleRate, pass.channels, options.truePeakDb });

        // Measuring passes: a share of the progress each, the writing pass the rest.
        const double share = 1.0 / (maxPasses + 1);
        int passes = 0;
        // Each pass corrects the gain by the miss over how much the last correction moved the
        // output (the limiter takes back part of every dB given), so a few passes suffice.
        double slope = 1.0, previousGainDb = 0.0, previousLufs = measured;
        for (double previousMiss = std::numeric_limits<double>::infinity();;)
        {
            LoudnessMeter meter (pass.channels, pass.sampleRate, false);
            const Progress passProgress = [&] (double done)
            {
                if (progress)
                    progress (share * (passes + done));
            };
            if (const auto error = gainPass (
                    pass, gainDb, &limiter, [&] (const float* const* ch, int n) { meter.add (ch, pass.channels, n); return true; }, passProgress);
                error.isNotEmpty())
                return error;
            ++passes;
            const auto reached = meter.integratedLufs();
            const auto miss = target - reached;
            // Done when on target, when out of passes, or when the ceiling holds the level and
            // more gain only makes more limiting.
            if (std::abs (miss) <= tolerance || passes == maxPasses || std::abs (miss) > std::abs (previousMiss) - tolerance / 2)
                break;
            if (std::abs (gainDb - previousGainDb) > 1.0e-3)
                slope = std::clamp ((reached - previousLufs) / (gainDb - previousGainDb), 0.1, 1.0);
            previousMiss = miss;
            previousGainDb = gainDb;
            previousLufs = reached;
            gainDb += miss / slope;
        }

        finalMeter = std::make_unique<LoudnessMeter> (pass.channels, pass.sampleRate);
        sink.meter = finalMeter.get();
        const Progress writeProgress = [&] (double done)
        {
            if (progress)
                progress (share * passes + (1.0 - share * passes) * done);
        };
        if (const auto error = gainPass (pass, gainDb, &limiter, write, writeProgress); error.isNotEmpty())
            return error;

        const auto& figures = limiter.stats();
        stats.loudnessGainDb = gainDb;
        stats.limiting = RenderStats::Limiting { options.truePeakDb, passes, figures.maxReductionDb,
                                                 (double) figures.samplesOver1Db / pass.sampleRate,
                                                 (double) figures.samplesOver3Db / pass.sampleRate };
        if (figures.maxReductionDb > heavyLimitingDb)
            outcome.notes.add ("warning: '" + options.outputPath + "': heavy limiting: peaks " + juce::String (figures.maxReductionDb, 1) +
                               " dB over the ceiling were reduced; consider a lower target");

        const auto missed = target - finalMeter->integratedLufs();
        if (missed > tolerance)
        {
            stats.loudnessMissedDb = missed;
            outcome.notes.add ("'" + options.outputPath + "': the true-peak ceiling of " + juce::String (options.truePeakDb, 1) +
                               " dBTP holds the output at " + juce::String (target - missed, 1) + " LUFS, " +
                               juce::String (missed, 1) + " LU below the target, even with the limiter");
        }
        return {};
    }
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

    std::unique_ptr<juce::AudioFormatReader> reader (openReader (inputFile, check));
    if (reader == nullptr)
        return { exitFailure,
                 "cannot read '" + shownIn + "': not an audio file in a format elocita reads (WAV, AIFF, FLAC, Ogg Vorbis, MP3)",
                 {},
                 {} };

    Outcome outcome;
    outcome.notes.addArray (inputRemarks (check, shownIn));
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
    const bool wavOutput = outputFormat->getFormatName() == juce::WavAudioFormat().getFormatName();
    std::unique_ptr<juce::AudioFormatWriter> writer;
    {
        auto stream = output.temporary().createOutputStream();
        if (stream == nullptr)
            return { exitFailure, "cannot write to '" + outputFile.getParentDirectory().getFullPathName() + "'", {}, {} };

        const int bits = chooseBitDepth (*outputFormat, reader->usesFloatingPointData ? 32 : (int) reader->bitsPerSample);
        const auto qualities = outputFormat->getQualityOptions();
        const int quality = qualities.isEmpty() ? 0 : juce::jmin (qualities.size() - 1, qualities.size() * 2 / 3);

        // Same format in and out: its metadata comes along; a WAV's chunks are copied once the
        // file is written (copyWavMetadata).
        writer.reset (outputFormat->createWriterFor (stream.get(), sampleRate, (unsigned int) channels, bits,
                                                     sameFormat && ! wavOutput ? reader->metadataValues : juce::StringPairArray(),
                                                     quality));
        if (writer == nullptr)
            return { exitFailure,
                     "cannot write " + outputFormat->getFormatName() + " with " + juce::String (channels) + " channels at " +
                         juce::String (sampleRate) + " Hz",
                     {},
                     {} };
        stream.release(); // the writer owns it now
    }

    stats.floatOutput = writer->isFloatingPoint() && ! int32Pcm;
    std::unique_ptr<LoudnessMeter> outputMeter, finalMeter;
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

        const LoudnessPass pass { pending.temporary(), options, channels, sampleRate, length };
        const Progress passProgress = [&] (double done)
        {
            if (progress)
                progress (passShare + (1.0 - passShare) * done);
        };
        if (const auto error = normaliseLoudness (pass, *outputMeter, sink, finalMeter, outcome, passProgress); error.isNotEmpty())
            return { exitFailure, error, {}, {} };
    }

    writer.reset(); // flushes and closes the temporary file
    if (int32Pcm && ! markWavAsIntegerPcm (output.temporary()))
        return { exitFailure, "writing '" + options.outputPath + "' failed", {}, {} };
    if (wavOutput)
        if (const auto error = copyWavMetadata (inputFile, output.temporary()); error.isNotEmpty())
            return { exitFailure, "writing '" + options.outputPath + "': " + error, {}, {} };

    stats.frames = length;
    stats.wordsHeard = processor.wordsHeard.load();
    stats.outputPeakDb = dbOf (sink.peak);

    if (inputMeter != nullptr)
        stats.input =
            Loudness { inputMeter->integratedLufs(), inputMeter->rangeLu(), inputMeter->truePeakDb(), inputMeter->samplePeakDb() };
    if (finalMeter != nullptr)
        stats.output = Loudness { finalMeter->integratedLufs(), finalMeter->rangeLu(), finalMeter->truePeakDb(), finalMeter->samplePeakDb() };
    else if (outputMeter != nullptr)
    {
        // After a static loudness gain the figures move by exactly that gain.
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
