#include "render/Renderer.h"

#include "render/DcRemover.h"

#include "command/CommandLine.h"
#include "common/FileNames.h"
#include "common/Text.h"
#include "dsp/FrameHistory.h"
#include "finish/Leveler.h"
#include "finish/LoudnessMeter.h"
#include "finish/LoudnessPass.h"
#include "finish/TruePeakLimiter.h"
#include "formats/FormatTable.h"
#include "input/InputCheck.h"
#include "output/AudioSink.h"
#include "output/SafeOutput.h"
#include "output/SideFiles.h"
#include "output/WavMetadata.h"
#include "plugin/PluginProcessor.h"
#include "render/RenderTargets.h"

#include <chrono>
#include <cmath>
#include <mutex>
#include <unistd.h>
#include <utility>

namespace cli
{

namespace
{
    int chooseBitDepth (juce::AudioFormat& format, int inputBits)
    {
        const auto depths = format.getPossibleBitDepths();
        if (depths.isEmpty())
            return inputBits;
        if (depths.contains (inputBits))
            return inputBits;
        return depths[depths.size() - 1];
    }

    double dbOf (double gain) { return gain > 0.0 ? 20.0 * std::log10 (gain) : -200.0; }
} // namespace

std::mutex& processorSetupMutex()
{
    static std::mutex m;
    return m;
}

namespace
{
    using Consumer = std::function<bool (const float* const*, int)>;

    // One render in the order of its steps: the targets, the input, the processor, the writer
    // (with the temporary files of every target), the chain (through the loudness pass when a
    // target loudness is asked for) and the finish. A step that fails sets the outcome and
    // returns false; nothing is moved into place before every file is complete on the disk.
    class Renderer
    {
    public:
        Renderer (const Options& o, const Progress& p) : options (o), progress (p), shownIn (o.inputPath) {}

        Outcome run()
        {
            const bool rendered = checkTargets() && openInput() && going() && prepareProcessor() && openWriter()
                                  && (options.loudnessLufs || options.level ? renderWithLoudness() : renderDirect()) && going()
                                  && closeWriter() && going() && finish();
            // Notes and figures describe a file only once it exists; a stop is no failure of the file.
            if (! rendered && ! audioCommitted)
                outcome = stopSignal() != 0 ? Outcome { 128 + stopSignal(), "stopped: nothing written", {}, {} }
                                            : Outcome { outcome.exitCode, outcome.message, {}, {} };
            return std::move (outcome);
        }

    private:
        bool fail (int exitCode, const juce::String& message)
        {
            outcome.exitCode = exitCode;
            outcome.message = message;
            return false;
        }

        // False once a signal asked the renders to stop (see installSignalHandling).
        bool going() { return stopSignal() == 0 || fail (128 + stopSignal(), "stopped"); }

        //==============================================================================
        // Targets: every path is checked before any work, so that a refusal costs nothing.
        bool checkTargets()
        {
            // A measurement renders into a file of its own in the temporary folder, never kept.
            if (options.measure)
            {
                files.input = fileFromArgument (options.inputPath);
                files.output =
                    juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("elocita-measure", ".wav", false);
                outputFormat = formatRow (Content::wav).makeWriter();
                return true;
            }
            const auto problem = cli::checkTargets (options, files, outputFormat);
            return problem.message.isEmpty() || fail (problem.exitCode, problem.message);
        }

        //==============================================================================

        // Input: the file checked, opened, and its usable length.
        bool openInput()
        {
            if (const auto kind = specialFileKind (files.input); kind.isNotEmpty())
                return fail (exitFailure, "cannot read '" + shownIn + "': it is " + kind + ", not a regular file");

            const auto check = checkInput (files.input);
            if (check.error.isNotEmpty())
                return fail (exitFailure, "cannot read '" + shownIn + "': " + check.error);

            reader = openReader (files.input, check);
            if (reader == nullptr)
                return fail (exitFailure,
                             "cannot read '" + shownIn + "': not an audio file in a format elocita reads (" + readNames (", ") + ")");
            outcome.notes.addArray (inputRemarks (check, shownIn));

            channels = (int) reader->numChannels;
            sampleRate = reader->sampleRate;
            length = reader->lengthInSamples;

            if (channels < 1 || channels > 2)
                return fail (exitFailure,
                             "'" + shownIn + "' has " + juce::String (channels) + " channels: only mono and stereo files are supported");
            if (! (sampleRate >= 8000.0 && sampleRate <= 384000.0))
                return fail (exitFailure, "'" + shownIn + "' has an unsupported sample rate of " + juce::String (sampleRate) + " Hz");

            // The output length comes from what actually decodes, never from the header alone.
            if (check.decodableFrames >= 0)
                length = std::min (length, check.decodableFrames);

            return check.damage.isEmpty() || salvage (check);
        }

        bool salvage (const InputCheck& check)
        {
            const auto decodable = describeTime ((double) length / sampleRate);
            if (length <= 0)
                return fail (exitFailure, "'" + shownIn + "' is damaged: " + check.damage + "; nothing of it decodes");
            if (! options.salvage)
                return fail (exitFailure, "'" + shownIn + "' is damaged: " + check.damage + "; nothing written (--salvage renders the "
                                              + decodable + " that decode)");
            const auto declared = std::max (check.declaredFrames, length);
            stats.missingFrames = declared - length;
            outcome.notes.add ("salvaged '" + shownIn + "': rendered " + decodable + ", "
                               + describeTime ((double) stats.missingFrames / sampleRate) + " missing (" + check.damage + ")"
                               + (check.cuts.empty() ? "" : "; the damage was skipped and what follows it rendered"));
            return true;
        }

        //==============================================================================
        // Processor: built, laid out, set and prepared one at a time (see processorSetupMutex).
        bool prepareProcessor()
        {
            {
                std::lock_guard<std::mutex> lock (processorSetupMutex());
                processor = std::make_unique<ElocitaProcessor>();

                juce::AudioProcessor::BusesLayout layout;
                const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
                layout.inputBuses.add (set);
                layout.outputBuses.add (set);
                if (! processor->setBusesLayout (layout))
                    return fail (exitFailure, "the processor refused a " + juce::String (channels) + "-channel layout");

                if (const auto error = applySettings (*processor, options); error.isNotEmpty())
                    return fail (exitUsage, error);

                processor->prepareToPlay (sampleRate, options.blockSize);
            }
            latency = (juce::int64) processor->getLatencySamples();
            stats.inputPath = options.inputPath;
            stats.outputPath = options.outputPath;
            stats.sampleRate = sampleRate;
            stats.channels = channels;
            stats.hopSize = processor->engine.hopSize();
            stats.preset = options.preset.isEmpty() ? juce::String() : processor->getProgramName (processor->getCurrentProgram());
            stats.settings = currentSettings (*processor);
            return true;
        }

        //==============================================================================
        // Writer: the temporary files of the output and of every side file, so that a folder
        // where one cannot be written is known before the render; the audio writer on the output.
        bool openWriter()
        {
            output = std::make_unique<SafeOutput> (files.output, options.overwrite, options.outputPath);
            if (! output->ok())
                return fail (exitFailure, output->error);
            const std::pair<const juce::File*, std::unique_ptr<SafeOutput>*> sides[] = { { &files.report, &report },
                                                                                         { &files.labels, &labels },
                                                                                         { &files.map, &map } };
            for (const auto& [file, side] : sides)
            {
                if (*file == juce::File())
                    continue;
                *side = std::make_unique<SafeOutput> (*file, options.overwrite);
                if (! (*side)->ok())
                    return fail (exitFailure, (*side)->error);
            }

            if (! createWriter())
                return false;
            if (options.report || options.measure)
                inputMeter = std::make_unique<LoudnessMeter> (channels, sampleRate);
            if (options.report && ! options.loudnessLufs && ! options.level)
                outputMeter = std::make_unique<LoudnessMeter> (channels, sampleRate);
            return true;
        }

        // The audio writer and its sink on the output's temporary file, from its start.
        bool createWriter()
        {
            auto stream = output->createStream();
            if (stream == nullptr)
                return fail (exitFailure, "cannot write to '" + files.output.getParentDirectory().getFullPathName() + "'");

            const bool sameFormat = outputFormat->getFormatName() == reader->getFormatName();
            int32Pcm = dynamic_cast<juce::WavAudioFormat*> (outputFormat.get()) != nullptr && ! reader->usesFloatingPointData
                       && reader->bitsPerSample == 32;
            const int bits = chooseBitDepth (*outputFormat, reader->usesFloatingPointData ? 32 : (int) reader->bitsPerSample);
            const auto qualities = outputFormat->getQualityOptions();
            const int quality = qualities.isEmpty() ? 0 : juce::jmin (qualities.size() - 1, qualities.size() * 2 / 3);

            // Same format in and out: its metadata comes along; a WAV's chunks are copied once the
            // file is written (copyWavMetadata).
            wavOutput = dynamic_cast<juce::WavAudioFormat*> (outputFormat.get()) != nullptr;
            writer.reset (outputFormat->createWriterFor (stream.get(), sampleRate, (unsigned int) channels, bits,
                                                         sameFormat && ! wavOutput ? reader->metadataValues : juce::StringPairArray(),
                                                         quality));
            if (writer == nullptr)
                return fail (exitFailure, "cannot write " + outputFormat->getFormatName() + " with " + juce::String (channels)
                                              + " channels at " + juce::String (sampleRate) + " Hz");
            stream.release(); // the writer owns it now; the SafeOutput still hears of its failures

            stats.floatOutput = writer->isFloatingPoint() && ! int32Pcm;
            sink = std::make_unique<Sink> (Sink { *writer, int32Pcm, stats, nullptr, 0.0f, {} });
            return true;
        }

        // The output written again from nothing: the loudness pass found a miss in what it wrote.
        Sink* restartWriter (juce::String& error)
        {
            sink.reset();
            writer.reset();
            stats.clippedSamples = 0;
            if (! output->written() || ::truncate (nativePath (output->temporary()).c_str(), 0) != 0 || ! createWriter())
            {
                error = output->written() ? outcome.message : output->writeFailure();
                return nullptr;
            }
            return sink.get();
        }

        //==============================================================================
        // Chain: the whole plug-in, output aligned with the input: the first latency samples
        // out are the lookahead's silence and are dropped; as many zeros go in after the end.
        juce::String runChain (const Consumer& consume, double share)
        {
            // Each block's new word-map entries are collected; a block never writes a whole ring.
            const auto entrySamples = (juce::int64) stats.hopSize * 4;
            const int feedBlock = (int) std::min<juce::int64> (options.blockSize, entrySamples * (EditorFeed::size / 2));
            mapRead = processor->feed.writeIndex();
            maxEntries = (size_t) ((length + entrySamples - 1) / entrySamples);
            stats.map.reserve (maxEntries);

            juce::AudioBuffer<float> buffer (channels, options.blockSize);
            juce::MidiBuffer midi;
            const auto total = length + latency;
            juce::int64 written = 0;
            if (! startDcRemoval())
                return "reading '" + shownIn + "' failed";

            for (juce::int64 pos = 0; pos < total;)
            {
                if (stopSignal() != 0)
                    return "stopped";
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
                    for (int c = 0; c < channels; ++c)
                        for (int i = 0; i < fromFile; ++i)
                            dcSum[(size_t) c] += buffer.getSample (c, i);
                }
                if (dcRemover != nullptr)
                    dcRemover->process (buffer.getArrayOfWritePointers(), n);
                if (options.level && pos < length) // the leveler tells voices apart on the input
                    inputEnergy.add (buffer.getArrayOfReadPointers(), (int) std::min<juce::int64> (n, length - pos));

                processor->processBlock (buffer, midi);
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
                            return output->written() ? "writing '" + options.outputPath + "' failed (disk full?)" : output->writeFailure();
                        written += count;
                    }
                }

                pos += n;
                if (progress)
                    progress (share * (double) std::min (pos, total) / (double) std::max<juce::int64> (1, total));
            }
            return {};
        }

        // With a loudness target, a DC offset goes before the processing (see DcRemover); the
        // input's offset is measured for the report either way.
        bool startDcRemoval()
        {
            dcSum.assign ((size_t) channels, 0.0);
            if (! options.loudnessLufs && ! options.level)
                return true;
            dcRemover = std::make_unique<DcRemover>();
            dcRemover->prepare (channels, sampleRate);
            const int first = (int) std::min<juce::int64> (length, (juce::int64) (sampleRate / 10));
            juce::AudioBuffer<float> opening (channels, std::max (first, 1));
            if (first > 0 && ! reader->read (&opening, 0, first, 0, true, channels > 1))
                return false;
            dcRemover->startFrom (opening.getArrayOfReadPointers(), first);
            stats.dcRemoved = true;
            return true;
        }

        void collectMap()
        {
            const auto& feed = processor->feed;
            const auto phraseDb = feed.phraseLevelDb.load();
            const auto words = feed.wordsHeard.load();
            mapRead = feed.readSince (
                mapRead,
                [this, phraseDb, words] (const EditorFeed::Entry& e)
                {
                    if (stats.map.size() < maxEntries)
                        stats.map.push_back ({ e.levelDb, e.wordGainDb, e.sDb, e.pDb, e.flags, e.marker, e.decision, phraseDb, words });
                });
        }

        bool renderDirect()
        {
            sink->meter = outputMeter.get();
            // A bext chunk that states the loudness must state the output's.
            const bool bext = wavOutput && hasBextLoudness (files.input);
            if (bext)
            {
                outputEnergy.prepare (channels, sampleRate);
                outputPeak.prepare (channels);
            }
            const auto error = runChain (
                [this, bext] (const float* const* ch, int n)
                {
                    if (bext)
                    {
                        outputEnergy.add (ch, n);
                        outputPeak.add (ch, channels, n);
                    }
                    return sink->write (ch, channels, n);
                },
                1.0);
            if (error.isNotEmpty())
                return fail (exitFailure, error);
            if (bext)
            {
                const auto& m = outputEnergy.map();
                bextLoudness = BextLoudness { gatedLoudness (m), loudnessRange (m), outputPeak.peakDb(), maxWindowLoudness (m, 4),
                                              maxWindowLoudness (m, 30) };
            }
            return true;
        }

        //==============================================================================
        // Loudness pass: loudness is known only once the whole file has been processed, so the
        // processed audio waits in a temporary file, then goes out with one static gain.
        bool renderWithLoudness()
        {
            constexpr double chainShare = 0.8;
            // Beside the file the output's link names, where the output's own temporary file goes.
            const auto landing = followLinks (files.output);
            SafeOutput pending (siblingOf (landing, landing.getFileName() + ".pass"), true);
            if (! pending.ok())
                return fail (exitFailure, pending.error);
            // The limiter's detector runs once, here, as part of the true-peak meter, and each
            // pass scales what it found; as many frames of silence follow as the limiter delays by.
            SafeOutput pendingPeaks (siblingOf (landing, landing.getFileName() + ".peaks"), true);
            if (! pendingPeaks.ok())
                return fail (exitFailure, pendingPeaks.error);
            const auto pendingFailed = [&]
            {
                return "writing a temporary file beside '" + options.outputPath + "' failed"
                       + writeErrorReason ((pending.written() ? pendingPeaks : pending).failureCode());
            };
            {
                auto raw = pending.createStream();
                auto rawPeaks = pendingPeaks.createStream();
                if (raw == nullptr || rawPeaks == nullptr)
                    return fail (exitFailure, pendingFailed());
                std::vector<float> interleaved, peaks;
                processedPeak.prepare (channels);
                energy.prepare (channels, sampleRate);
                inputEnergy.prepare (channels, sampleRate);
                auto error = runChain (
                    [&] (const float* const* ch, int n)
                    {
                        peaks.resize ((size_t) n);
                        processedPeak.add (ch, channels, n, peaks.data());
                        energy.add (ch, n);
                        interleaved.resize ((size_t) (n * channels));
                        for (int i = 0; i < n; ++i)
                            for (int c = 0; c < channels; ++c)
                                interleaved[(size_t) (i * channels + c)] = ch[c][i];
                        return raw->write (interleaved.data(), interleaved.size() * sizeof (float))
                               && rawPeaks->write (peaks.data(), peaks.size() * sizeof (float));
                    },
                    chainShare);
                if (error.isEmpty())
                {
                    peaks.resize ((size_t) TruePeakLimiter::latencyFor (limiterSettings (options, channels, sampleRate)));
                    processedPeak.tail ((int) peaks.size(), peaks.data());
                    if (! rawPeaks->write (peaks.data(), peaks.size() * sizeof (float)))
                        error = pendingFailed();
                }
                raw.reset(); // their last bytes
                rawPeaks.reset();
                if (error.isNotEmpty() || ! pending.written() || ! pendingPeaks.written())
                    return fail (exitFailure, pending.written() && pendingPeaks.written() ? error : pendingFailed());
            }

            const LoudnessPass pass { pending.temporary(), pendingPeaks.temporary(), options, channels, sampleRate, length,
                                      energy.map(),        processedPeak.peakDb() };
            const Progress passProgress = [this] (double done)
            {
                if (progress)
                    progress (chainShare + (1.0 - chainShare) * done);
            };
            bool first = true;
            const OutputStart start = [this, &first] (juce::String& error) -> Sink*
            {
                if (std::exchange (first, false))
                    return sink.get();
                return restartWriter (error);
            };
            const auto curve = level (pass);
            if (const auto error = normaliseLoudness (pass, &curve, start, outcome, passProgress); error.isNotEmpty())
                return fail (exitFailure, output->written() ? error : output->writeFailure());
            if (stats.leveling && stats.output)
                stats.leveling->rangeAfterLu = stats.output->rangeLu;
            if (const auto& o = stats.output)
                bextLoudness = BextLoudness { o->integratedLufs, o->rangeLu, o->truePeakDb, o->maxMomentaryLufs, o->maxShortTermLufs };
            return true;
        }

        // The leveler's curve for --level (empty without it), from the cells the engine found voiced.
        GainCurve level (const LoudnessPass& pass)
        {
            if (! options.level)
                return {};
            Leveler leveler ({ sampleRate, channels, stats.hopSize * 4 });
            leveler.measure (pass.energy, &inputEnergy.map());
            std::vector<bool> voiced (stats.map.size());
            for (size_t i = 0; i < voiced.size(); ++i)
                voiced[i] = (stats.map[i].flags & elo::FrameFlag::voiced) != 0;
            Leveler::Figures figures;
            auto curve = leveler.decide (voiced, figures);
            stats.leveling = RenderStats::Leveling { figures.minGainDb,     figures.maxGainDb, figures.sections,
                                                     figures.speechSeconds, figures.limited,   loudnessRange (pass.energy) };
            if (figures.sections == 0)
                outcome.notes.add ("'" + options.outputPath + "': no voiced speech found: --level left the level alone");
            else if (figures.limited)
                outcome.notes.add ("'" + options.outputPath + "': some speech lies more than 15 dB from the rest: --level moved it 15 dB");
            return curve;
        }

        //==============================================================================
        // Finish: the writer closed and every write checked, the figures, the side files, and
        // everything moved into place.
        bool closeWriter()
        {
            stats.outputPeakDb = dbOf (sink->peak);
            sink.reset();
            writer.reset(); // writes the last bytes (and the header) and closes the stream
            const bool marked = ! int32Pcm || ! output->written() || markWavAsIntegerPcm (*output);
            if (! output->written())
                return fail (exitFailure, output->writeFailure());
            if (! marked)
                return fail (exitFailure, "writing '" + options.outputPath + "' failed");
            if (wavOutput)
                if (const auto error = copyWavMetadata (files.input, output->temporary(), bextLoudness ? &*bextLoudness : nullptr);
                    error.isNotEmpty())
                    return fail (exitFailure, "writing '" + options.outputPath + "': " + error);
            return true;
        }

        bool finish()
        {
            gatherStats();
            stats.renderSeconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - startTime).count();
            if (options.measure)
            {
                audioCommitted = true; // its figures stand, though the audio is thrown away with its temporary file
                outcome.message = "measured " + options.inputPath;
                return true;
            }
            if (! writeSideFiles() || ! commitAll())
                return false;

            if (progress)
                progress (1.0);
            outcome.message = "wrote " + options.outputPath + " (" + juce::String (length) + " samples, " + juce::String (sampleRate, 0)
                              + " Hz, " + juce::String (channels) + " ch)";
            if (stats.output && (options.loudnessLufs || options.level))
            {
                outcome.message << ", " << juce::String (stats.output->integratedLufs, 1) << " LUFS, "
                                << juce::String (stats.output->truePeakDb, 1) << " dBTP";
                if (stats.limiting)
                    outcome.message << ", " << juce::String (stats.limiting->depthDb, 1) << " dB limiting";
                if (stats.target && stats.target->missedLu >= 0.05)
                    outcome.message << " (" << juce::String (stats.target->missedLu, 1) << " LU short"
                                    << (stats.target->capped ? " at the limiting cap)" : ")");
            }
            return true;
        }

        void gatherStats()
        {
            stats.frames = length;
            stats.wordsHeard = processor->feed.wordsHeard.load();

            if (inputMeter != nullptr)
                stats.input =
                    Loudness { inputMeter->integratedLufs(), inputMeter->rangeLu(), inputMeter->truePeakDb(), inputMeter->samplePeakDb() };
            for (const auto sum : dcSum)
                stats.dcOffset.push_back (length > 0 ? sum / (double) length : 0.0);
            if (outputMeter != nullptr)
                stats.output = Loudness { outputMeter->integratedLufs(), outputMeter->rangeLu(), outputMeter->truePeakDb(),
                                          outputMeter->samplePeakDb() };
            else if (stats.output)
                stats.output->samplePeakDb = stats.outputPeakDb;

            if (stats.clippedSamples > 0)
                outcome.notes.add ("warning: '" + options.outputPath + "': " + juce::String (stats.clippedSamples)
                                   + " samples beyond full scale (peak " + (stats.outputPeakDb >= 0 ? "+" : "")
                                   + juce::String (stats.outputPeakDb, 1) + " dBFS), "
                                   + (stats.floatOutput ? "kept in the float output" : "clipped in the integer output"));
        }

        bool writeSideFiles()
        {
            const auto error = cli::writeSideFiles (files, sideOutputs(), stats);
            return error.isEmpty() || fail (exitFailure, error);
        }

        bool commitAll()
        {
            const auto error = cli::commitAll (*output, options.outputPath, files, sideOutputs(), audioCommitted);
            return error.isEmpty() || fail (exitFailure, error);
        }

        SideOutputs sideOutputs() const { return { report.get(), labels.get(), map.get() }; }

        //==============================================================================
        const Options& options;
        const Progress& progress;
        const std::chrono::steady_clock::time_point startTime = std::chrono::steady_clock::now();
        const juce::String& shownIn;

        Outcome outcome;
        RenderStats& stats = outcome.stats;

        RenderFiles files;
        std::unique_ptr<juce::AudioFormat> outputFormat;

        std::unique_ptr<juce::AudioFormatReader> reader;
        int channels = 0;
        double sampleRate = 0;
        juce::int64 length = 0;

        std::unique_ptr<ElocitaProcessor> processor;
        juce::int64 latency = 0;
        int mapRead = 0;
        size_t maxEntries = 0;

        // Declared before the writer, so that the writer and its stream go first.
        std::unique_ptr<SafeOutput> output, report, labels, map;
        std::unique_ptr<juce::AudioFormatWriter> writer;
        bool int32Pcm = false, wavOutput = false, audioCommitted = false;
        std::unique_ptr<Sink> sink;
        std::unique_ptr<LoudnessMeter> inputMeter, outputMeter;
        TruePeakMeter processedPeak;
        EnergyRecorder energy, inputEnergy, outputEnergy;
        TruePeakMeter outputPeak;
        std::optional<BextLoudness> bextLoudness; // what a version 2 bext chunk of the output states
        std::unique_ptr<DcRemover> dcRemover;
        std::vector<double> dcSum;
    };
} // namespace

Outcome render (const Options& options, const Progress& progress) { return Renderer (options, progress).run(); }

} // namespace cli
