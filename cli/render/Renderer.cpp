#include "render/Renderer.h"

#include "render/DcRemover.h"
#include "render/InputSurvey.h"

#include "command/CommandLine.h"
#include "common/FileNames.h"
#include "common/Text.h"
#include "dsp/FrameHistory.h"
#include "finish/FileMeter.h"
#include "finish/Leveler.h"
#include "finish/LoudnessPass.h"
#include "finish/SpeechCompressor.h"
#include "finish/TruePeakLimiter.h"
#include "formats/FormatTable.h"
#include "output/AudioSink.h"
#include "output/SafeOutput.h"
#include "output/SideFiles.h"
#include "output/WavMetadata.h"
#include "platform/Descriptors.h"
#include "plugin/PluginProcessor.h"
#include "render/ChainReplay.h"
#include "render/OpenedInput.h"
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
        Renderer (const Options& o, const Progress& p, bool dry = false, bool engine = true)
            : options (o), progress (p), shownIn (o.inputPath), measuring (dry), withEngine (engine || ! dry)
        {
        }

        Outcome run()
        {
            const bool target = options.loudnessLufs || options.level;
            const bool rendered = measuring ? checkTargets() && openInput() && going() && measure()
                                            : checkTargets() && openInput() && going() && prepareProcessor() && hearInput() && openWriter()
                                                  && (target ? renderWithLoudness() : renderDirect()) && going() && closeWriter() && going()
                                                  && finish();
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
            // A measurement writes no audio: what the loudness pass keeps waits in the temporary folder.
            if (measuring)
            {
                files.input = fileFromArgument (options.inputPath);
                files.output =
                    juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("elocita-measure", ".wav", false);
                return true;
            }
            const auto problem = cli::checkTargets (options, files, outputFormat);
            return problem.message.isEmpty() || fail (problem.exitCode, problem.message);
        }

        //==============================================================================

        // Input: the file checked, opened, and its usable length.
        bool openInput()
        {
            if (const auto error = input.open (files.input, shownIn, options.salvage, outcome.notes); error.isNotEmpty())
                return fail (exitFailure, error);
            reader = input.reader.get();
            channels = input.channels;
            sampleRate = input.sampleRate;
            length = input.length;
            stats.missingFrames = input.missingFrames;
            return true;
        }

        // After the last read of the input: a file that changed under the reader fails whole.
        juce::String inputChanged() const { return input.changed (shownIn); }

        //==============================================================================
        // Processor: built, laid out, set and prepared one at a time (see processorSetupMutex).
        bool prepareProcessor()
        {
            processor = makeProcessor();
            if (processor == nullptr)
                return false;
            latency = (juce::int64) processor->getLatencySamples();
            describeRun();
            stats.hopSize = processor->engine.hopSize();
            stats.preset = options.preset.isEmpty() ? juce::String() : processor->getProgramName (processor->getCurrentProgram());
            stats.settings = currentSettings (*processor);
            return true;
        }

        // How the analysis hears the input: the good channel of a stereo file whose channels
        // cancel or where one is dead, a quiet recording raised for --level (see InputSurvey).
        bool hearInput()
        {
            if (! surveyInput (*reader, length, options.level, survey))
                return fail (exitFailure, "reading '" + shownIn + "' failed");
            if (survey.leftWeight != 0.5 || survey.rightWeight != 0.5)
                processor->engine.setAnalysisWeights (survey.leftWeight, survey.rightWeight);
            auto note = channelNote (survey, shownIn);
            if (survey.effectivelyMono() && options.loudnessLufs && loudnessTarget (options, 1) != loudnessTarget (options, 2))
                note << "; --loudness " << options.loudnessName << " aims at its mono level of "
                     << juce::String (loudnessTarget (options, 1), 1) << " LUFS";
            if (note.isNotEmpty())
                outcome.notes.add (note);
            return true;
        }

        std::unique_ptr<ElocitaProcessor> makeProcessor()
        {
            std::lock_guard<std::mutex> lock (processorSetupMutex());
            auto made = std::make_unique<ElocitaProcessor>();

            juce::AudioProcessor::BusesLayout layout;
            const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
            layout.inputBuses.add (set);
            layout.outputBuses.add (set);
            if (! made->setBusesLayout (layout))
            {
                fail (exitFailure, "the processor refused a " + juce::String (channels) + "-channel layout");
                return nullptr;
            }

            if (const auto error = applySettings (*made, options); error.isNotEmpty())
            {
                fail (exitUsage, error);
                return nullptr;
            }

            made->prepareToPlay (sampleRate, options.blockSize);
            // A measurement's replays hear the input as the first run did (see hearInput).
            if (survey.leftWeight != 0.5 || survey.rightWeight != 0.5)
                made->engine.setAnalysisWeights (survey.leftWeight, survey.rightWeight);
            return made;
        }

        void describeRun()
        {
            stats.inputPath = options.inputPath;
            stats.outputPath = options.outputPath;
            stats.sampleRate = sampleRate;
            stats.channels = channels;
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
            prepareMeters();
            return true;
        }

        // The input's figures for a report or a measurement; the output's, without a target (the
        // loudness pass meters what it writes), for a report or a bext chunk that states them.
        void prepareMeters()
        {
            if (options.report || measuring)
            {
                inputMeter = std::make_unique<FileMeter>();
                inputMeter->prepare (channels, sampleRate);
            }
            bextOutput = wavOutput && hasBextLoudness (files.input);
            if ((options.report || (measuring && withEngine) || bextOutput) && ! options.loudnessLufs && ! options.level)
            {
                outputMeter = std::make_unique<FileMeter>();
                outputMeter->prepare (channels, sampleRate);
            }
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
            sink = std::make_unique<Sink> (writer.get(), int32Pcm, stats, channels);
            return true;
        }

        // The output written again from nothing: the loudness pass found a miss in what it wrote.
        Sink* restartWriter (juce::String& error)
        {
            stats.clippedSamples = 0;
            if (measuring)
            {
                sink->peak = 0.0f;
                return sink.get();
            }
            sink.reset();
            writer.reset();
            if (! output->written() || platform::truncateFile (output->temporary()) != 0 || ! createWriter())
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
            const int feedBlock = chainBlock();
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
                            return output == nullptr || output->written() ? "writing '" + options.outputPath + "' failed (disk full?)"
                                                                          : output->writeFailure();
                        written += count;
                    }
                }

                pos += n;
                if (progress)
                    progress (share * (double) std::min (pos, total) / (double) std::max<juce::int64> (1, total));
            }
            return inputChanged();
        }

        int chainBlock() const
        {
            return (int) std::min<juce::int64> (options.blockSize, (juce::int64) stats.hopSize * 4 * (EditorFeed::size / 2));
        }

        // With a loudness target, a DC offset goes before the processing (see DcRemover); the
        // input's offset is measured for the report either way.
        bool startDcRemoval()
        {
            dcSum.assign ((size_t) channels, 0.0);
            if (! options.loudnessLufs && ! options.level)
                return true;
            dcRemover = makeDcRemover();
            stats.dcRemoved = true;
            return dcRemover != nullptr;
        }

        std::unique_ptr<DcRemover> makeDcRemover()
        {
            auto made = std::make_unique<DcRemover>();
            made->prepare (channels, sampleRate);
            const int first = (int) std::min<juce::int64> (length, (juce::int64) (sampleRate / 10));
            juce::AudioBuffer<float> opening (channels, std::max (first, 1));
            if (first > 0 && ! reader->read (&opening, 0, first, 0, true, channels > 1))
                return nullptr;
            made->startFrom (opening.getArrayOfReadPointers(), first);
            return made;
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
            // What the report and a bext chunk state of the output is measured on what the file holds.
            sink->meter = outputMeter.get();
            const auto error = runChain ([this] (const float* const* ch, int n) { return sink->write (ch, channels, n); }, 1.0);
            if (error.isNotEmpty())
                return fail (exitFailure, error);
            if (outputMeter != nullptr)
            {
                stats.output = outputMeter->figures();
                const auto& o = *stats.output;
                if (bextOutput)
                    bextLoudness = BextLoudness { o.integratedLufs, o.rangeLu, o.truePeakDb, o.maxMomentaryLufs, o.maxShortTermLufs };
            }
            return true;
        }

        //==============================================================================
        // Loudness pass: loudness is known only once the whole file has been processed, so the
        // processed audio waits (in temporary files; for a measurement, to be made again), then
        // goes out with one static gain.

        // The processed audio (floats) and its detector peaks into temporary files beside the output.
        bool keepOnDisk (std::unique_ptr<SafeOutput>& pendingOut, std::unique_ptr<SafeOutput>& peaksOut, double chainShare)
        {
            // Beside the file the output's link names, where the output's own temporary file goes.
            const auto landing = followLinks (files.output);
            if (! roomForLoudnessPass (landing.getParentDirectory()))
                return false;
            pendingOut = std::make_unique<SafeOutput> (siblingOf (landing, landing.getFileName() + ".pass"), true);
            auto& pending = *pendingOut;
            if (! pending.ok())
                return fail (exitFailure, pending.error);
            // The limiter's detector runs once, here, as part of the true-peak meter, and each
            // pass scales what it found; as many frames of silence follow as the limiter delays by.
            peaksOut = std::make_unique<SafeOutput> (siblingOf (landing, landing.getFileName() + ".peaks"), true);
            auto& pendingPeaks = *peaksOut;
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
            return true;
        }

        // A measurement keeps the detector peaks alone, in memory (4 bytes a frame); the audio
        // is made again for each write (replayChain).
        bool keepInMemory()
        {
            peakTrack.reserve ((size_t) (length + TruePeakLimiter::latencyFor (limiterSettings (options, channels, sampleRate))));
            std::vector<float> peaks;
            const auto error = runChain (
                [&] (const float* const* ch, int n)
                {
                    peaks.resize ((size_t) n);
                    processedPeak.add (ch, channels, n, peaks.data());
                    energy.add (ch, n);
                    peakTrack.insert (peakTrack.end(), peaks.begin(), peaks.end());
                    return true;
                },
                1.0);
            if (error.isNotEmpty())
                return fail (exitFailure, error);
            peaks.resize ((size_t) TruePeakLimiter::latencyFor (limiterSettings (options, channels, sampleRate)));
            processedPeak.tail ((int) peaks.size(), peaks.data());
            peakTrack.insert (peakTrack.end(), peaks.begin(), peaks.end());
            return true;
        }

        std::unique_ptr<KeptAudio> replayChain()
        {
            ChainReplay::Setup setup { *reader,      channels,        length,          latency,
                                       chainBlock(), makeProcessor(), makeDcRemover(), [this] { return inputChanged(); } };
            if (setup.processor == nullptr || setup.dcRemover == nullptr)
                return nullptr;
            return std::make_unique<ChainReplay> (std::move (setup), [this] (const juce::String& error) { fail (exitFailure, error); });
        }

        bool renderWithLoudness()
        {
            constexpr double chainShare = 0.8;
            std::unique_ptr<SafeOutput> pending, pendingPeaks;
            processedPeak.prepare (channels);
            energy.prepare (channels, sampleRate);
            inputEnergy.prepare (channels, sampleRate);
            if (! (measuring ? keepInMemory() : keepOnDisk (pending, pendingPeaks, chainShare)))
                return false;

            LoudnessPass pass { pending != nullptr ? pending->temporary() : juce::File(),
                                pendingPeaks != nullptr ? pendingPeaks->temporary() : juce::File(),
                                options,
                                channels,
                                sampleRate,
                                length,
                                energy.map(),
                                processedPeak.peakDb(),
                                survey.effectivelyMono() ? 1 : channels,
                                {},
                                nullptr };
            if (measuring)
            {
                pass.replay = [this] { return replayChain(); };
                pass.peakTrack = &peakTrack;
            }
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
            const auto levelled = level (pass);
            const auto curve = compress (pass, levelled);
            if (const auto error = normaliseLoudness (pass, &curve, start, outcome, passProgress, &levelled); error.isNotEmpty())
            {
                if (measuring && outcome.message.isNotEmpty())
                    return false; // the replay said why (the input changed)
                return fail (exitFailure, output == nullptr || output->written() ? error : output->writeFailure());
            }
            if (stats.leveling && stats.output)
                stats.leveling->rangeAfterLu = stats.output->rangeLu;
            if (const auto& o = stats.output)
                bextLoudness = BextLoudness { o->integratedLufs, o->rangeLu, o->truePeakDb, o->maxMomentaryLufs, o->maxShortTermLufs };
            return true;
        }

        // The processed audio (floats) and its detector peaks wait beside the output, which is
        // written there too: all of it must fit before the work starts.
        bool roomForLoudnessPass (const juce::File& folder)
        {
            const auto frames = length + latency + 64;
            auto needed = frames * (juce::int64) (channels + 1) * (juce::int64) sizeof (float);
            if (output != nullptr && writer != nullptr)
                needed += outputBytes();
            const auto free = folder.getBytesFreeOnVolume();
            if (free <= 0 || free >= needed)
                return true; // a volume that tells nothing is left to the writes, which are checked
            return fail (exitFailure, "not enough free space in '" + folder.getFullPathName() + "': the loudness pass needs "
                                          + describeSize (needed) + " there (the processed audio waits beside the output until "
                                          + "its loudness is known), " + describeSize (free) + " is free");
        }

        // The output's size as PCM at its sample size: the most a lossless format takes, far more
        // than a lossy one.
        juce::int64 outputBytes() const
        {
            const auto bytesPerSample = std::max (1, writer->getBitsPerSample() / 8);
            const bool lossy = dynamic_cast<juce::OggVorbisAudioFormat*> (outputFormat.get()) != nullptr;
            const auto pcm = length * channels * bytesPerSample;
            return lossy ? pcm / 4 : pcm;
        }

        // The leveler's curve for --level (empty without it), from the cells the engine found voiced.
        GainCurve level (const LoudnessPass& pass)
        {
            if (! options.level)
                return {};
            Leveler leveler ({ sampleRate, channels, stats.hopSize * 4, 15.0, survey.raiseDb });
            leveler.measure (pass.energy, &inputEnergy.map());
            std::vector<bool> voiced (stats.map.size());
            for (size_t i = 0; i < voiced.size(); ++i)
                voiced[i] = (stats.map[i].flags & elo::FrameFlag::voiced) != 0;
            Leveler::Figures figures;
            auto curve = leveler.decide (voiced, figures);
            stats.leveling = RenderStats::Leveling { figures.minGainDb,     figures.maxGainDb, figures.sections,
                                                     figures.speechSeconds, figures.limited,   loudnessRange (pass.energy) };
            if (figures.sections == 0 && ! (survey.heardLufs + survey.raiseDb >= quietSpeechLufs))
                outcome.notes.add (
                    "'" + options.outputPath + "': its speech is too quiet to find (the input measures "
                    + (std::isfinite (survey.heardLufs) ? juce::String (survey.heardLufs, 1) + " LUFS" : juce::String ("under -70 LUFS"))
                    + "): --level left the level alone");
            else if (figures.sections == 0)
                outcome.notes.add ("'" + options.outputPath + "': no voiced speech found: --level left the level alone");
            else if (figures.limited)
                outcome.notes.add ("'" + options.outputPath + "': some speech lies more than 15 dB from the rest: --level moved it 15 dB");
            return curve;
        }

        // The largest kept detector peak of each slice of the energy map, from the kept file or
        // (a measurement) from memory.
        static std::vector<float> slicePeaks (const LoudnessPass& pass)
        {
            const auto& map = pass.energy;
            std::vector<float> result ((size_t) map.sliceCount(), 0.0f);
            PeakStream in (pass);
            if (! in.ok())
                return result;
            std::vector<float> block (8192);
            std::int64_t frame = 0, slice = 0, sliceEnd = map.sliceStart (1);
            while (frame < map.frames && slice < map.sliceCount())
            {
                const int n = (int) std::min<std::int64_t> ((std::int64_t) block.size(), map.frames - frame);
                if (! in.read (block.data(), n))
                    break;
                for (int i = 0; i < n; ++i, ++frame)
                {
                    while (frame >= sliceEnd && slice + 1 < map.sliceCount())
                        sliceEnd = map.sliceStart (++slice + 1);
                    result[(size_t) slice] = std::max (result[(size_t) slice], block[(size_t) i]);
                }
            }
            return result;
        }

        // The leveler's curve with the speech compressor's gains added, when it is on.
        GainCurve compress (const LoudnessPass& pass, const GainCurve& levelled)
        {
            if (! options.compress)
                return levelled;
            SpeechCompressor::Settings settings;
            // Where the limiter starts to work: the ceiling's distance over the loudness the pass aims at.
            const auto levelPower = levelled.empty() ? std::vector<double>() : slicePowerGains (pass.energy, levelled);
            const double aim = options.loudnessLufs ? loudnessTarget (options, pass.targetChannels > 0 ? pass.targetChannels : channels)
                                                    : gatedLoudness (pass.energy, levelled.empty() ? nullptr : &levelPower);
            settings.peakRoomDb = options.truePeakDb - TruePeakLimiter::safetyMarginDb - aim;
            SpeechCompressor::Figures figures;
            const auto peaks = slicePeaks (pass);
            const auto gains = SpeechCompressor::gains (pass.energy, &levelled, &peaks, settings, figures);
            RenderStats::Compression c;
            c.thresholdDb = settings.thresholdDb;
            c.peakThresholdDb = settings.peakRoomDb - settings.peakMarginDb;
            c.ratio = settings.ratio;
            c.kneeDb = settings.kneeDb;
            c.detectorMs = settings.detectorMs;
            c.attackMs = settings.attackMs;
            c.releaseMs = settings.releaseMs;
            c.gateDb = settings.gateDb;
            c.speechLufs = figures.speechLufs;
            c.thresholdLufs = figures.thresholdLufs;
            c.peakThresholdDbtp = figures.peakThresholdDbtp;
            c.maxReductionDb = figures.maxReductionDb;
            c.loudnessChangeDb = figures.loudnessChangeDb;
            c.secondsOver1Db = figures.secondsOver1Db;
            c.secondsOver3Db = figures.secondsOver3Db;
            stats.compression = c;
            return SpeechCompressor::combine (levelled, gains);
        }

        //==============================================================================
        // Measurement (--measure): the input metered as it streams by; the processing and the
        // finishing chain run only for figures that need them, into a sink that writes nothing.
        // What the loudness pass keeps waits in the temporary folder.
        bool measure()
        {
            if (! withEngine)
                return meterInput() && going() && finish();
            if (! prepareProcessor() || ! hearInput())
                return false;
            sink = std::make_unique<Sink> (nullptr, false, stats, channels);
            prepareMeters();
            if (! (options.loudnessLufs || options.level ? renderWithLoudness() : renderDirect()) || ! going())
                return false;
            stats.outputPeakDb = dbOf (sink->peak);
            return finish();
        }

        // The input's figures alone: read once, metered, its DC offset summed.
        bool meterInput()
        {
            describeRun();
            prepareMeters();
            dcSum.assign ((size_t) channels, 0.0);
            constexpr int blockFrames = 8192;
            juce::AudioBuffer<float> buffer (channels, blockFrames);
            for (juce::int64 pos = 0; pos < length; pos += blockFrames)
            {
                if (stopSignal() != 0)
                    return going();
                const int n = (int) std::min<juce::int64> (blockFrames, length - pos);
                if (! reader->read (&buffer, 0, n, pos, true, channels > 1))
                    return fail (exitFailure, "reading '" + shownIn + "' failed");
                inputMeter->add (buffer.getArrayOfReadPointers(), channels, n);
                for (int c = 0; c < channels; ++c)
                    for (int i = 0; i < n; ++i)
                        dcSum[(size_t) c] += buffer.getSample (c, i);
            }
            const auto changed = inputChanged();
            return changed.isEmpty() || fail (exitFailure, changed);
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
            if (stats.output && dynamic_cast<juce::OggVorbisAudioFormat*> (outputFormat.get()) != nullptr && ! meterWrittenOutput())
                return fail (exitFailure, "reading back '" + options.outputPath + "' failed");
            if (wavOutput)
                if (const auto error = copyWavMetadata (files.input, output->temporary(), bextLoudness ? &*bextLoudness : nullptr);
                    error.isNotEmpty())
                    return fail (exitFailure, "writing '" + options.outputPath + "': " + error);
            return true;
        }

        // A lossy file holds other samples than were given to its encoder: what it states of the
        // output, it measures on what decodes.
        bool meterWrittenOutput()
        {
            auto stream = std::make_unique<InputFile> (output->temporary());
            if (stream->failedToOpen())
                return false;
            std::unique_ptr<juce::AudioFormatReader> written (outputFormat->createReaderFor (stream.release(), true));
            if (written == nullptr)
                return false;
            FileMeter meter;
            meter.prepare (channels, sampleRate);
            juce::AudioBuffer<float> block (channels, 8192);
            for (juce::int64 pos = 0; pos < written->lengthInSamples; pos += block.getNumSamples())
            {
                const int n = (int) std::min<juce::int64> (block.getNumSamples(), written->lengthInSamples - pos);
                if (! written->read (&block, 0, n, pos, true, channels > 1))
                    return false;
                meter.add (block.getArrayOfReadPointers(), channels, n);
            }
            stats.output = meter.figures();
            if (stats.leveling)
                stats.leveling->rangeAfterLu = stats.output->rangeLu;
            return true;
        }

        bool finish()
        {
            gatherStats();
            stats.renderSeconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - startTime).count();
            if (measuring)
            {
                audioCommitted = true; // its figures stand, though no audio was written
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
            stats.wordsHeard = processor != nullptr ? processor->feed.wordsHeard.load() : 0;

            if (inputMeter != nullptr)
                stats.input = inputMeter->figures();
            for (const auto sum : dcSum)
                stats.dcOffset.push_back (length > 0 ? sum / (double) length : 0.0);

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

        OpenedInput input;
        juce::AudioFormatReader* reader = nullptr;
        const bool measuring, withEngine; // a measurement; one that runs the processing
        int channels = 0;
        double sampleRate = 0;
        juce::int64 length = 0;

        std::unique_ptr<ElocitaProcessor> processor;
        InputSurvey survey;
        juce::int64 latency = 0;
        int mapRead = 0;
        size_t maxEntries = 0;

        // Declared before the writer, so that the writer and its stream go first.
        std::unique_ptr<SafeOutput> output, report, labels, map;
        std::unique_ptr<juce::AudioFormatWriter> writer;
        bool int32Pcm = false, wavOutput = false, audioCommitted = false;
        std::unique_ptr<Sink> sink;
        std::unique_ptr<FileMeter> inputMeter, outputMeter;
        bool bextOutput = false;
        TruePeakMeter processedPeak;
        EnergyRecorder energy, inputEnergy;
        std::vector<float> peakTrack; // a measurement's kept detector peaks
        std::optional<BextLoudness> bextLoudness; // what a version 2 bext chunk of the output states
        std::unique_ptr<DcRemover> dcRemover;
        std::vector<double> dcSum;
    };
} // namespace

Outcome render (const Options& options, const Progress& progress) { return Renderer (options, progress).run(); }

Outcome measure (const Options& options, bool withProcessing) { return Renderer (options, {}, true, withProcessing).run(); }

} // namespace cli
