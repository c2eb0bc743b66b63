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
#include <iterator>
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

    // True when both paths would name one file once written: the same file, or the same name in
    // one folder reached by different paths (the file itself need not exist yet).
    bool sameTarget (const juce::File& a, const juce::File& b)
    {
        return sameFile (a, b) || (a.getFileName() == b.getFileName() && sameFile (a.getParentDirectory(), b.getParentDirectory()));
    }

    // The formats elocita writes. JUCE also finds a format for .mp3, which it only reads.
    juce::AudioFormat* writableFormat (juce::AudioFormatManager& formats, const juce::File& file)
    {
        auto* format = file.getFileExtension().isEmpty() ? nullptr : formats.findFormatForFileExtension (file.getFileExtension());
        const bool writable = dynamic_cast<juce::WavAudioFormat*> (format) != nullptr
                              || dynamic_cast<juce::AiffAudioFormat*> (format) != nullptr
                              || dynamic_cast<juce::FlacAudioFormat*> (format) != nullptr
                              || dynamic_cast<juce::OggVorbisAudioFormat*> (format) != nullptr;
        return writable ? format : nullptr;
    }

    // "a pipe", "a device", ... for what can be opened but is no file to decode; "" otherwise.
    juce::String specialFileKind (const juce::File& file)
    {
        std::error_code error;
        const auto status = std::filesystem::status (file.getFullPathName().toStdString(), error);
        if (error)
            return {};
        switch (status.type())
        {
            case std::filesystem::file_type::fifo: return "a pipe";
            case std::filesystem::file_type::socket: return "a socket";
            case std::filesystem::file_type::block:
            case std::filesystem::file_type::character: return "a device";
            default: return {};
        }
    }

    bool writeText (juce::OutputStream& out, const juce::String& text)
    {
        // UTF-8 as it is: "\n" line ends on every system.
        return out.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
    }

    // Keeps the input's depth when the format offers it, otherwise takes the last one listed: with
    // 16 and 24 on offer, a 32-bit input gets 24, and so does an 8-bit one. A format that lists
    // nothing is simply asked for the input's depth.
    int chooseBitDepth (juce::AudioFormat& format, int inputBits)
    {
        const auto depths = format.getPossibleBitDepths();
        if (depths.isEmpty())
            return inputBits;
        if (depths.contains (inputBits))
            return inputBits;
        return depths[depths.size() - 1];
    }

    // A gain of 0.5 gives about -6.02 dB. Zero has no logarithm, so silence gets -200, the same
    // value outputPeakDb starts with.
    double dbOf (double gain) { return gain > 0.0 ? 20.0 * std::log10 (gain) : -200.0; }

    // JUCE 7's WAV writer always tags 32-bit data as float. Written as integers through the
    // integer path, the file only needs its format tag set back to PCM.
    bool markWavAsIntegerPcm (SafeOutput& output)
    {
        juce::FileInputStream in (output.temporary());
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

        auto out = output.createStream();
        if (out == nullptr)
            return false;
        if (subFormatAt < 0)
        {
            out->setPosition (tagAt);
            out->writeShort (1);
        }
        else
        {
            out->setPosition (subFormatAt);
            out->writeInt (1);
        }
        out.reset();
        return output.written();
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
        juce::File peaks; // the limiter's detector peaks of the kept audio, one float a frame
        const Options& options;
        int channels;
        double sampleRate;
        juce::int64 length;
    };

    TruePeakLimiter::Settings limiterSettings (const Options& options, int channels, double sampleRate)
    {
        return { sampleRate, channels, options.truePeakDb };
    }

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
        // The kept audio's peaks, read beside it: the limiter need not detect them again.
        std::unique_ptr<juce::FileInputStream> peaks;
        if (limiter != nullptr)
        {
            peaks = std::make_unique<juce::FileInputStream> (pass.peaks);
            if (peaks->failedToOpen())
                return failedReading;
        }

        constexpr int blockFrames = 8192;
        const int channels = pass.channels;
        const auto gain = (float) std::pow (10.0, gainDb / 20.0);
        std::vector<float> interleaved ((size_t) (blockFrames * channels)), blockPeaks ((size_t) blockFrames);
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
            {
                const auto bytes = (size_t) n * sizeof (float);
                if (peaks->read (blockPeaks.data(), (int) bytes) != (int) bytes)
                    return failedReading;
                for (int i = 0; i < n; ++i)
                    blockPeaks[(size_t) i] *= gain;
                limiter->process (block.getArrayOfWritePointers(), channels, n, blockPeaks.data());
            }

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

        // With the limiter at hand, peaks within the meter's uncertainty of the ceiling go through it.
        const auto near = options.limiter ? TruePeakLimiter::safetyMarginDb : 0.0;
        const bool overCeiling = std::isfinite (measured) && std::isfinite (peak) && peak + gainDb > options.truePeakDb - near;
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
        limiter.prepare (limiterSettings (options, pass.channels, pass.sampleRate));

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

// The mutex is created on first use, which C++ makes thread-safe for a local static, so every
// caller in the process gets the same one.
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
        // Keeps references to both arguments and to the input path inside the options, so they
        // must outlive the object. The formats are registered here because checkTargets already
        // needs them.
        Renderer (const Options& o, const Progress& p) : options (o), progress (p), shownIn (o.inputPath)
        {
            formats.registerBasicFormats();
        }

        Outcome run()
        {
            const bool rendered = checkTargets() && openInput() && prepareProcessor() && openWriter() &&
                                  (options.loudnessLufs ? renderWithLoudness() : renderDirect()) && closeWriter() && finish();
            // Notes and figures describe a file only once it exists.
            if (! rendered && ! audioCommitted)
                outcome = { outcome.exitCode, outcome.message, {}, {} };
            return std::move (outcome);
        }

    private:
        // Always returns false, so that a step can end with "return fail (...)" or "ok || fail
        // (...)". Notes and stats stay as they are here; run() decides whether to drop them.
        bool fail (int exitCode, const juce::String& message)
        {
            outcome.exitCode = exitCode;
            outcome.message = message;
            return false;
        }

        //==============================================================================
        // Targets: every path is checked before any work, so that a refusal costs nothing.
        bool checkTargets()
        {
            files.input = fileFromArgument (options.inputPath);
            files.output = fileFromArgument (options.outputPath);

            if (! files.input.exists())
                return fail (exitFailure, "cannot find input file '" + shownIn + "'");
            if (sameFile (files.input, files.output))
                return fail (exitUsage, "refusing to overwrite the input file '" + shownIn + "': choose another output path");
            if (files.output.isDirectory())
                return fail (exitUsage, "output '" + options.outputPath + "' is a folder");
            if (! files.output.getParentDirectory().isDirectory())
                return fail (exitFailure, "output folder '" + files.output.getParentDirectory().getFullPathName() + "' does not exist");

            outputFormat = writableFormat (formats, files.output);
            if (outputFormat == nullptr)
                return fail (exitUsage,
                             "unknown output format '" + files.output.getFileExtension() + "': use .wav, .aif, .aiff, .flac or .ogg");

            files.report = sideFile (options, options.report, options.reportPath, ".json");
            files.labels = sideFile (options, options.labels, options.labelsPath, ".txt");
            files.map = sideFile (options, options.map, options.mapPath, ".png");
            if (const auto clash = findClash(); clash.isNotEmpty())
                return fail (exitUsage, clash);

            for (const auto* target : { &files.output, &files.report, &files.labels, &files.map })
                if (*target != juce::File())
                    if (const auto problem = checkTarget (*target, options.overwrite, shownName (*target)); problem.isNotEmpty())
                        return fail (exitFailure, problem);
            return true;
        }

        juce::String shownName (const juce::File& target) const
        {
            return target == files.output ? options.outputPath : target.getFullPathName();
        }

        // Two files of one render at one path: the later would replace the earlier.
        juce::String findClash() const
        {
            const std::pair<const juce::File*, const char*> written[] = {
                { &files.output, "the output" }, { &files.report, "the report" }, { &files.labels, "the labels" }, { &files.map, "the map" }
            };
            for (size_t i = 1; i < std::size (written); ++i)
            {
                const auto& [file, name] = written[i];
                if (*file == juce::File())
                    continue;
                if (sameTarget (files.input, *file))
                    return "refusing to write " + juce::String (name) + " over the input file '" + shownIn + "': choose another path";
                for (size_t j = 0; j < i; ++j)
                    if (*written[j].first != juce::File() && sameTarget (*written[j].first, *file))
                        return "refusing to write " + juce::String (name) + " over " + written[j].second + " '" +
                               shownName (*written[j].first) + "': choose another path";
            }
            return {};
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
                             "cannot read '" + shownIn + "': not an audio file in a format elocita reads (WAV, AIFF, FLAC, Ogg Vorbis, MP3)");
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
                return fail (exitFailure, "'" + shownIn + "' is damaged: " + check.damage + "; nothing written (--salvage renders the " +
                                              decodable + " that decode)");
            const auto declared = std::max (check.declaredFrames, length);
            stats.missingFrames = declared - length;
            outcome.notes.add ("salvaged '" + shownIn + "': rendered " + decodable + ", " +
                               describeTime ((double) stats.missingFrames / sampleRate) + " missing (" + check.damage + ")");
            return true;
        }

        //==============================================================================
        // Processor: built, laid out, set and prepared one at a time (see processorSetupMutex).
        bool prepareProcessor()
        {
            {
                // Held from construction through prepareToPlay; the inner braces release it before
                // the figures are read, and an early return releases it too.
                std::lock_guard<std::mutex> lock (processorSetupMutex());
                processor = std::make_unique<ElocitaProcessor>();

                juce::AudioProcessor::BusesLayout layout;
                const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
                layout.inputBuses.add (set);
                layout.outputBuses.add (set);
                if (! processor->setBusesLayout (layout))
                    return fail (exitFailure, "the processor refused a " + juce::String (channels) + "-channel layout");

                // Settings go in before prepareToPlay, so that preparation already sees them. An
                // error here comes from what the user asked for, hence the usage exit code.
                if (const auto error = applySettings (*processor, options); error.isNotEmpty())
                    return fail (exitUsage, error);

                // The block size is the largest block the processor is told to expect; runChain
                // never sends a longer one.
                processor->prepareToPlay (sampleRate, options.blockSize);
            }
            // Read only after the layout, settings, rate and block size are in place, since
            // latency can depend on them. runChain aligns the output with this one value and does
            // not ask again.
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

            auto stream = output->createStream();
            if (stream == nullptr)
                return fail (exitFailure, "cannot write to '" + files.output.getParentDirectory().getFullPathName() + "'");

            const bool sameFormat = outputFormat->getFormatName() == reader->getFormatName();
            int32Pcm = dynamic_cast<juce::WavAudioFormat*> (outputFormat) != nullptr && ! reader->usesFloatingPointData &&
                       reader->bitsPerSample == 32;
            const int bits = chooseBitDepth (*outputFormat, reader->usesFloatingPointData ? 32 : (int) reader->bitsPerSample);
            const auto qualities = outputFormat->getQualityOptions();
            const int quality = qualities.isEmpty() ? 0 : juce::jmin (qualities.size() - 1, qualities.size() * 2 / 3);

            // Same format in and out: its metadata comes along; a WAV's chunks are copied once the
            // file is written (copyWavMetadata).
            wavOutput = dynamic_cast<juce::WavAudioFormat*> (outputFormat) != nullptr;
            writer.reset (outputFormat->createWriterFor (stream.get(), sampleRate, (unsigned int) channels, bits,
                                                         sameFormat && ! wavOutput ? reader->metadataValues : juce::StringPairArray(),
                                                         quality));
            if (writer == nullptr)
                return fail (exitFailure, "cannot write " + outputFormat->getFormatName() + " with " + juce::String (channels) +
                                              " channels at " + juce::String (sampleRate) + " Hz");
            stream.release(); // the writer owns it now; the SafeOutput still hears of its failures

            stats.floatOutput = writer->isFloatingPoint() && ! int32Pcm;
            sink = std::make_unique<Sink> (Sink { *writer, int32Pcm, stats, nullptr, 0.0f, {} });
            if (options.report)
                inputMeter = std::make_unique<LoudnessMeter> (channels, sampleRate);
            if (options.report || options.loudnessLufs)
                outputMeter = std::make_unique<LoudnessMeter> (channels, sampleRate);
            return true;
        }

        //==============================================================================
        // Chain: the whole plug-in, output aligned with the input: the first latency samples
        // out are the lookahead's silence and are dropped; as many zeros go in after the end.
        juce::String runChain (const Consumer& consume, double share)
        {
            // Each block's new word-map entries are collected; a block never writes a whole ring.
            const auto entrySamples = (juce::int64) stats.hopSize * 4;
            const int feedBlock = (int) std::min<juce::int64> (options.blockSize, entrySamples * (ElocitaProcessor::mapSize / 2));
            mapRead = processor->mapWrite.load();
            maxEntries = (size_t) ((length + entrySamples - 1) / entrySamples);
            stats.map.reserve (maxEntries);

            juce::AudioBuffer<float> buffer (channels, options.blockSize);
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

        void collectMap()
        {
            const int write = processor->mapWrite.load();
            const auto phraseDb = processor->phraseLevelDb.load();
            const auto words = processor->wordsHeard.load();
            constexpr auto relaxed = std::memory_order_relaxed;
            for (; mapRead != write; mapRead = (mapRead + 1) % ElocitaProcessor::mapSize)
            {
                if (stats.map.size() >= maxEntries)
                    continue;
                const auto i = (size_t) mapRead;
                stats.map.push_back ({ processor->mapLevelDb[i].load (relaxed), processor->mapWordGainDb[i].load (relaxed),
                                       processor->mapSDb[i].load (relaxed), processor->mapPDb[i].load (relaxed),
                                       processor->mapFlags[i].load (relaxed), processor->mapMarker[i].load (relaxed),
                                       processor->mapDecision[i].load (relaxed), phraseDb, words });
            }
        }

        // The meter is attached to the sink only on this path; in the loudness pass outputMeter
        // has already measured the audio before it reaches the sink. It is null when no report was
        // asked for.
        bool renderDirect()
        {
            sink->meter = outputMeter.get();
            if (const auto error = runChain ([this] (const float* const* ch, int n) { return sink->write (ch, channels, n); }, 1.0);
                error.isNotEmpty())
                return fail (exitFailure, error);
            return true;
        }

        //==============================================================================
        // Loudness pass: loudness is known only once the whole file has been processed, so the
        // processed audio waits in a temporary file, then goes out with one static gain.
        bool renderWithLoudness()
        {
            constexpr double chainShare = 0.8;
            const auto pendingFailed = "writing a temporary file beside '" + options.outputPath + "' failed (disk full?)";
            // Never committed, so the destructor removes the temporary file on every way out, and
            // nothing is put in place under the ".pass" name. The peaks file below works the same
            // way.
            SafeOutput pending (files.output.getSiblingFile (files.output.getFileName() + ".pass"), true);
            if (! pending.ok())
                return fail (exitFailure, pending.error);
            // The limiter's detector runs once, here, as part of the true-peak meter, and each
            // pass scales what it found; as many frames of silence follow as the limiter delays by.
            SafeOutput pendingPeaks (files.output.getSiblingFile (files.output.getFileName() + ".peaks"), true);
            if (! pendingPeaks.ok())
                return fail (exitFailure, pendingPeaks.error);
            {
                auto raw = pending.createStream();
                auto rawPeaks = pendingPeaks.createStream();
                if (raw == nullptr || rawPeaks == nullptr)
                    return fail (exitFailure, pendingFailed);
                std::vector<float> interleaved, peaks;
                auto error = runChain (
                    [&] (const float* const* ch, int n)
                    {
                        // One peak value per frame, shared by the channels, while the audio takes
                        // one float per channel: stereo frame 3 lands at positions 6 and 7.
                        peaks.resize ((size_t) n);
                        outputMeter->add (ch, channels, n, peaks.data());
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
                    // Brings the peaks file to length plus the limiter's delay, in frames, while
                    // the audio file holds length frames.
                    peaks.resize ((size_t) TruePeakLimiter::latencyFor (limiterSettings (options, channels, sampleRate)));
                    outputMeter->truePeakTail ((int) peaks.size(), peaks.data());
                    if (! rawPeaks->write (peaks.data(), peaks.size() * sizeof (float)))
                        error = pendingFailed;
                }
                // Both streams must be closed before written() is asked, since a failure may first
                // show in the final flush, and before the loudness pass reads the files.
                raw.reset(); // their last bytes
                rawPeaks.reset();
                // A failed write takes precedence over the chain's own error, which would blame
                // the output file instead of the temporary one.
                if (error.isNotEmpty() || ! pending.written() || ! pendingPeaks.written())
                    return fail (exitFailure, pending.written() && pendingPeaks.written() ? error : pendingFailed);
            }

            const LoudnessPass pass { pending.temporary(), pendingPeaks.temporary(), options, channels, sampleRate, length };
            // Maps the pass onto the last fifth of the bar: half done shows as 0.8 + 0.2 x 0.5 =
            // 0.9.
            const Progress passProgress = [this] (double done)
            {
                if (progress)
                    progress (chainShare + (1.0 - chainShare) * done);
            };
            // finalMeter is handed over empty; if it is still empty afterwards, gatherStats
            // derives the output figures from outputMeter and the gain.
            if (const auto error = normaliseLoudness (pass, *outputMeter, *sink, finalMeter, outcome, passProgress); error.isNotEmpty())
                return fail (exitFailure, output->written() ? error : output->writeFailure());
            return true;
        }

        //==============================================================================
        // Finish: the writer closed and every write checked, the figures, the side files, and
        // everything moved into place.
        bool closeWriter()
        {
            // The peak must be read before the sink goes, and the sink goes before the writer it
            // refers to.
            stats.outputPeakDb = dbOf (sink->peak);
            sink.reset();
            writer.reset(); // writes the last bytes (and the header) and closes the stream
            // Runs only after the writer has closed, because closing still writes the header.
            // After a failed write the marking is skipped and counts as done, so the next test
            // reports the actual cause.
            const bool marked = ! int32Pcm || ! output->written() || markWavAsIntegerPcm (*output);
            if (! output->written())
                return fail (exitFailure, output->writeFailure());
            if (! marked)
                return fail (exitFailure, "writing '" + options.outputPath + "' failed");
            if (wavOutput)
                if (const auto error = copyWavMetadata (files.input, output->temporary()); error.isNotEmpty())
                    return fail (exitFailure, "writing '" + options.outputPath + "': " + error);
            return true;
        }

        bool finish()
        {
            gatherStats();
            stats.renderSeconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - startTime).count();
            if (! writeSideFiles() || ! commitAll())
                return false;

            if (progress)
                progress (1.0);
            outcome.message = "wrote " + options.outputPath + " (" + juce::String (length) + " samples, " + juce::String (sampleRate, 0) +
                              " Hz, " + juce::String (channels) + " ch)";
            if (stats.output && options.loudnessLufs)
                outcome.message << ", " << juce::String (stats.output->integratedLufs, 1) << " LUFS, "
                                << juce::String (stats.output->truePeakDb, 1) << " dBTP";
            return true;
        }

        void gatherStats()
        {
            stats.frames = length;
            stats.wordsHeard = processor->wordsHeard.load();

            if (inputMeter != nullptr)
                stats.input =
                    Loudness { inputMeter->integratedLufs(), inputMeter->rangeLu(), inputMeter->truePeakDb(), inputMeter->samplePeakDb() };
            if (finalMeter != nullptr)
                stats.output =
                    Loudness { finalMeter->integratedLufs(), finalMeter->rangeLu(), finalMeter->truePeakDb(), finalMeter->samplePeakDb() };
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
        }

        // Each side file is written whole into its temporary file; a failure leaves no file at all.
        bool writeSideFiles()
        {
            struct Side
            {
                SafeOutput* output;
                const juce::File& file;
                std::function<bool (juce::OutputStream&)> make;
            };
            const Side sides[] = {
                { report.get(), files.report, [this] (juce::OutputStream& out) { return writeText (out, reportJson (stats)); } },
                { labels.get(), files.labels, [this] (juce::OutputStream& out) { return writeText (out, labelTrack (stats)); } },
                { map.get(), files.map, [this] (juce::OutputStream& out) { return writeMapPicture (stats, out); } },
            };
            for (const auto& [side, file, make] : sides)
            {
                if (side == nullptr)
                    continue;
                auto stream = side->createStream();
                const bool made = stream != nullptr && make (*stream);
                stream.reset(); // its last bytes
                if (! side->written())
                    return fail (exitFailure, side->writeFailure() + "; nothing written");
                if (! made)
                    return fail (exitFailure, "cannot write '" + file.getFullPathName() + "'; nothing written");
            }
            return true;
        }

        // Every file on the disk before any is moved into place, so that a failure while writing
        // leaves nothing behind; only a move can fail after the output is in place, and then the
        // message says what was written.
        bool commitAll()
        {
            for (auto* file : { output.get(), report.get(), labels.get(), map.get() })
                if (file != nullptr && ! file->sync())
                    return fail (exitFailure, file->error + (file == output.get() ? "" : "; nothing written"));

            if (! output->commit())
                return fail (exitFailure, output->error);
            audioCommitted = true;

            juce::StringArray wrote { "'" + options.outputPath + "'" };
            const std::pair<const juce::File*, SafeOutput*> sides[] = { { &files.report, report.get() },
                                                                          { &files.labels, labels.get() },
                                                                          { &files.map, map.get() } };
            for (const auto& [file, side] : sides)
            {
                if (side == nullptr)
                    continue;
                if (! side->commit())
                    return fail (exitFailure, "wrote " + wrote.joinIntoString (", ") + ", but " + side->error);
                wrote.add ("'" + file->getFullPathName() + "'");
            }
            return true;
        }

        //==============================================================================
        const Options& options;
        const Progress& progress;
        // Taken at construction, so the reported render time includes the checks and the
        // processor's setup.
        const std::chrono::steady_clock::time_point startTime = std::chrono::steady_clock::now();
        const juce::String& shownIn;

        Outcome outcome;
        // An alias into outcome, which must be declared first. Assigning to outcome in run() keeps
        // it valid, since the object stays where it is.
        RenderStats& stats = outcome.stats;

        struct Files
        {
            juce::File input, output, report, labels, map; // side files empty when not asked for
        } files;
        juce::AudioFormatManager formats;
        juce::AudioFormat* outputFormat = nullptr;

        std::unique_ptr<juce::AudioFormatReader> reader;
        int channels = 0;
        double sampleRate = 0;
        // Frames to render: the reader's length, cut to what decodes. Both input and output are
        // counted against it.
        juce::int64 length = 0;

        std::unique_ptr<ElocitaProcessor> processor;
        juce::int64 latency = 0;
        int mapRead = 0;
        size_t maxEntries = 0;

        // Declared before the writer, so that the writer and its stream go first.
        std::unique_ptr<SafeOutput> output, report, labels, map;
        std::unique_ptr<juce::AudioFormatWriter> writer;
        bool int32Pcm = false, wavOutput = false, audioCommitted = false;
        // Declared after the writer, and so destroyed before it, because it holds a reference to
        // it.
        std::unique_ptr<Sink> sink;
        std::unique_ptr<LoudnessMeter> inputMeter, outputMeter, finalMeter;
    };
} // namespace

Outcome render (const Options& options, const Progress& progress)
{
    return Renderer (options, progress).run();
}

} // namespace cli
